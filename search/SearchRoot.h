#pragma once
// The search root: the directory where Locate DLL and Locate Usage begin,
// kept in the profile file that the desktop program and the CLI share.

#include <string>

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

// The desktop program's search root, read by its searches when they start.
CString& SearchRoot();
// Reads the stored root (or the default) into SearchRoot().
void LoadSearchRoot();
// Sets SearchRoot() and writes it to the profile at once; false when the
// profile could not be written (the new root still holds for this run).
bool StoreSearchRoot(const CString& root);
