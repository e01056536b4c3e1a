#pragma once
// The search root: the directory where Locate DLL and Locate Usage begin,
// kept in the profile file that the desktop program and the CLI share.

#include <string>
#include <vector>

#include "platform/CString.h"

inline constexpr const char* kProfileBaseName = "velkin";
inline constexpr const char* kSectionSearch = "Search";
inline constexpr const char* kKeyRoot = "Root";

// The profile file: velkin.INI in the per-user configuration directory;
// empty when no home directory is known.
std::string ProfileFileName();
// Where searches begin when nothing is stored: the default compatibility-layer
// prefix's Windows directory when it exists, else the home directory.
std::string DefaultSearchRoot();

// The stored root, or the default when none is stored.
CString ReadSearchRoot();
// Writes root to the profile; false when it could not be written.
bool WriteSearchRoot(const CString& root);

// The user's search folders (keys Folder1, Folder2, ... of the same
// section), searched for modules after --path and VELKIN_PATH by the window
// and by velkin-cli. Empty and overlong values are skipped.
inline constexpr const char* kKeyFolder = "Folder";
inline constexpr int kMaxSearchFolders = 64;
std::vector<std::string> ReadSearchFolders();
// Writes the folders (up to kMaxSearchFolders) as Folder1..FolderN and
// deletes the keys after them; false when some could not be written.
bool WriteSearchFolders(const std::vector<std::string>& folders);

// The desktop program's search root, read by its searches when they start.
CString& SearchRoot();
// Reads the stored root (or the default) into SearchRoot().
void LoadSearchRoot();
// Sets SearchRoot() and writes it to the profile at once; false when the
// profile could not be written (the new root still holds for this run).
bool StoreSearchRoot(const CString& root);
