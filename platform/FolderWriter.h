#pragma once
// Files written into one folder, each whole or none at all. The folder is
// opened once and every name in it is looked at, read and written relative
// to that descriptor, with no symbolic link followed: whatever a link in the
// folder points at is never opened, written or made. Each file is written
// under a temporary name in the folder first; only when every one is whole
// do they take their names, a free name staying free until then and a file
// that is replaced being put back if a later one fails.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFile;

// What a name in the folder is, its link not followed.
struct CFolderEntry {
  enum class EKind { none, file, link, directory, fifo, socket, device };
  EKind kind = EKind::none;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
};

// "a symbolic link", "a directory", "a FIFO"...: what a user is told is there.
const char* FolderEntryKindText(CFolderEntry::EKind kind);

class CFolderWriter {
 public:
  // The write every copy goes through: ::write, unless a caller puts in
  // another (a test's one that fails as a full disk does). Returns what
  // ::write returns and sets errno as it does.
  using FWrite = std::function<long(int fd, const void* data, std::size_t size)>;
  // Called before a staged file takes its name (with that name).
  using FBeforeRename = std::function<void(const std::string& name)>;

  CFolderWriter();
  ~CFolderWriter();  // removes what is staged and not yet in place
  CFolderWriter(const CFolderWriter&) = delete;
  CFolderWriter& operator=(const CFolderWriter&) = delete;

  // Opens the folder; with create, makes it (and its parents) first when it
  // is missing. False with the cause ("No such file or directory", "Not a
  // directory", ...) in error; *missing (optional) tells that it is not there.
  bool Open(const std::string& dir, bool create, std::string& error, bool* missing = nullptr);
  bool IsOpen() const { return m_dir >= 0; }

  // What name holds in the folder. False with the cause when it can't be told.
  bool Examine(const std::string& name, CFolderEntry& entry, std::string& error) const;
  // Whether the regular file Examine found as entry holds exactly what source
  // holds (or is source itself). source is read from its start.
  bool SameContent(const std::string& name, const CFolderEntry& entry, CFile& source, bool& same,
                   std::string& error) const;

  // Writes what source holds, from its start, to a new temporary file in the
  // folder with the permission bits of mode (no setuid, setgid or sticky
  // bit). The file takes name at Commit: a name that must still be free
  // there, or, with replacing (what Examine found there, a regular file),
  // one that still holds a regular file. False with the cause (the
  // temporary file removed).
  bool Stage(const std::string& name, CFile& source, unsigned mode, const CFolderEntry* replacing,
             std::string& error);
  // Gives every staged file its name, in the order staged. When one can't
  // take it (since it was examined, its free name was taken, or the file to
  // replace was replaced by something that is no file) or the system fails, every file put in place is taken out
  // again and every file replaced put back (on a file system that can swap
  // two names in one step; on another a replaced file stays replaced, by a
  // whole copy): false, with the name and the cause. *changed tells a change
  // made by someone else apart from an error of the system's.
  bool Commit(std::string& failedName, std::string& error, bool* changed = nullptr);
  // Removes every staged file not yet in place.
  void Discard() noexcept;
  // Removes what is staged, closes the folder, and removes the folders Open
  // made (when they are empty).
  void RemoveMadeFolders() noexcept;

  FWrite write;
  FBeforeRename beforeRename;

 private:
  struct CStaged {
    std::string name;
    std::string temp;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool replace = false;
    bool placed = false;     // has its name
    bool exchanged = false;  // the replaced file is under temp meanwhile
  };

  int CreateTemp(std::string& temp, std::string& error);
  void Undo(std::size_t count) noexcept;

  int m_dir = -1;
  std::string m_path;
  std::vector<CStaged> m_staged;
  std::vector<std::string> m_made;  // folders Open made, deepest first
  std::uint64_t m_nextTemp = 0;
};
