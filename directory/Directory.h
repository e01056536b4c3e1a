#pragma once
// A directory cursor: stands on one existing directory, lists the entries of
// a directory that match a pattern, and walks a tree breadth-first. Only
// ChangeDir (and a guard's destructor) touches the process working directory.

#include <memory>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/PathOps.h"
#include "platform/StringArray.h"

// The one attribute flag FindFiles looks at: list only subdirectories.
inline constexpr unsigned kFileAttributeDirectoryFlag = kFileAttributeDirectory;

// Told about each directory a walk lists, for progress display and for
// reporting what the walk had to leave out.
struct CWalkObserver {
  virtual ~CWalkObserver() = default;
  // Each directory the walk reaches; readable is false when it could not be
  // listed, so nothing in or below it was searched.
  virtual void OnDirectory(const CString& dir, bool readable) { (void)dir; (void)readable; }
  // An entry the walk would have listed or descended into, left out because
  // its full path (dir, '/', name) is longer than the path limit.
  virtual void OnPathTooLong(const CString& dir, const std::string& name) { (void)dir; (void)name; }
  // After each directory's entries were matched: the matches so far, over
  // all patterns.
  virtual void OnMatches(int found) { (void)found; }
};

class CDirectory {
 public:
  // Starts on the process working directory (empty if it cannot be read).
  CDirectory();
  virtual ~CDirectory();

  CDirectory(const CDirectory&) = default;
  CDirectory& operator=(const CDirectory&) = default;

  // Takes the process working directory; false, cursor unchanged, on failure.
  bool SetToCurrentDir();
  // Moves to the full form of path (relative to the process working
  // directory) when a directory exists there; false and no change otherwise.
  bool SetDir(const char* path);
  // SetDir, then makes the new directory the process working directory.
  // False when either step fails; the cursor may have moved even then.
  bool ChangeDir(const char* path);
  CString GetDir() const { return m_strDir; }

  // The full path of name when something exists there, otherwise null.
  static std::unique_ptr<CString> FullPathIfExists(const char* name);
  // The directory holding an existing path ("/" for "/x.exe", "/dir" for
  // "/dir/x.exe"); a path ending in a separator gives its own full form;
  // null when nothing exists there.
  static std::unique_ptr<CString> DirectoryOf(const char* path);
  // The same for a path already in its full form and known to exist, from
  // its text alone.
  static CString DirectoryOfFull(const std::string& full);

  // Appends to list the full path of every entry of one directory that
  // matches pattern. A relative directory in the pattern is taken under the
  // cursor's directory; the final component is a wildcard ("KERNEL32" means
  // "KERNEL32.*", ".EXE" means "*.EXE", "" means "*.*"). With
  // kFileAttributeDirectoryFlag set, only real subdirectories (no links)
  // whose names do not begin with '.' are listed. Only files and
  // directories are ever listed: a device, FIFO or socket, a link to one
  // and a link to nothing are left out, so no search opens them.
  void FindFiles(const char* pattern, unsigned attributes, CStringArray* list);

  // Every entry that matches pattern in root and in every directory below it,
  // breadth-first, as a new list (never null). A root that is not a directory
  // walks the cursor's directory instead. Links to directories and
  // directories whose names begin with '.' are not descended, and each
  // directory is walked once. The cursor ends where it began.
  std::unique_ptr<CStringArray> SearchTree(const char* pattern, unsigned attributes, const char* root);
  // Several patterns in one walk: one list per pattern, each exactly what
  // SearchTree would give for that pattern alone.
  std::vector<std::unique_ptr<CStringArray>> SearchTree(const std::vector<const char*>& patterns,
                                                        unsigned attributes, const char* root);

  // Observer for SearchTree, or null; not owned.
  void SetObserver(CWalkObserver* observer) { m_pObserver = observer; }

  // How many threads SearchTree may list directories on (1, the default:
  // only the calling thread). The lists, the observer's calls and their
  // order are the same for every number; the observer is only ever called
  // on the calling thread.
  void SetJobs(unsigned jobs) { m_nJobs = jobs; }

 protected:
  CString m_strDir;

 private:
  struct CPattern;
  using CResults = std::vector<std::unique_ptr<CStringArray>>;
  void WalkInOrder(const std::vector<CPattern>& wanted, unsigned patternAttributes, CResults& results,
                   const char* root);
  void WalkOnPool(const std::vector<CPattern>& wanted, unsigned patternAttributes, CResults& results,
                   const char* root);

  CWalkObserver* m_pObserver = nullptr;
  unsigned m_nJobs = 1;
};

// A cursor that restores, when destroyed, the process working directory of
// its construction, however its owner's scope is left.
class CDirectoryGuard : public CDirectory {
 public:
  CDirectoryGuard();
  ~CDirectoryGuard() override;

  CDirectoryGuard(const CDirectoryGuard&) = delete;
  CDirectoryGuard& operator=(const CDirectoryGuard&) = delete;

 private:
  CString m_strSaved;
};
