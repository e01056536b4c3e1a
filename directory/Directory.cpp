#include "directory/Directory.h"

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DirectoryList.h"
#include "platform/Limits.h"
#include "platform/WorkPool.h"

namespace {

bool HasDrive(std::string_view text) { return text.size() >= 2 && text[1] == ':'; }

// The wildcard a final pattern component stands for: a missing name is "*",
// a missing extension ".*", so "KERNEL32" is "KERNEL32.*" and "" is "*.*".
std::string WildcardOf(std::string_view file) {
  std::string_view name = file;
  std::string_view ext;
  const std::size_t dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    name = file.substr(0, dot);
    ext = file.substr(dot);
  }
  name = name.substr(0, kMaxPartChars);
  ext = ext.substr(0, kMaxPartChars);
  std::string out(name.empty() ? std::string_view("*") : name);
  out += ext.empty() ? std::string_view(".*") : ext;
  return out;
}

// Whether the search path dir + "/" + wildcard fits the path limit.
bool SearchPathFits(const std::string& dir, std::string_view wildcard) {
  return dir.size() + 1 + wildcard.size() <= kMaxPathChars;
}

// The full path of one listed entry of dir (a full path itself). Only "." and
// ".." change under normalisation; other names are appended as they are,
// whatever characters they hold. False when the path is over the limit.
bool EntryPath(const std::string& dir, const std::string& name, std::string& out) {
  if (name == "." || name == "..") {
    out = NormalizeAgainst(dir, name);
  } else {
    out.reserve(dir.size() + 1 + name.size());
    out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
  }
  return out.size() <= kMaxPathChars;
}

// A subdirectory the walk descends into. Links are left out so that a walk
// ends even when links form a cycle or point at "/".
bool IsWalkable(const CDirEntry& entry) {
  return entry.isDir && !entry.isLink && !entry.name.empty() && entry.name.front() != '.';
}

// An entry a search may list. Files and directories alike are listed, but
// nothing else: a device, FIFO or socket (or a link to one, or to nothing)
// named like a module is no candidate, so no search ever opens it.
bool IsListable(const CDirEntry& entry) { return entry.isFile || entry.isDir; }

}  // namespace

CDirectory::CDirectory() { SetToCurrentDir(); }

CDirectory::~CDirectory() = default;

bool CDirectory::SetToCurrentDir() {
  std::string dir;
  if (!GetCurrentDir(dir)) return false;
  m_strDir = CString(std::move(dir));
  return true;
}

bool CDirectory::SetDir(const char* path) {
  std::string full;
  if (path == nullptr || !GetFullPathName(path, full)) return false;
  if (GetFileAttributes(full) != kFileAttributeDirectory) return false;
  m_strDir = CString(std::move(full));
  return true;
}

bool CDirectory::ChangeDir(const char* path) {
  // Entering the directory proves that it exists: one system call where
  // SetDir and then SetCurrentDir would make two. Only when that fails is it
  // asked whether the cursor moves all the same (a directory that exists
  // but cannot be entered).
  std::string full;
  if (path == nullptr || !GetFullPathName(path, full)) return false;
  if (SetCurrentDir(full)) {
    m_strDir = CString(std::move(full));
    return true;
  }
  SetDir(full.c_str());
  return false;
}

std::unique_ptr<CString> CDirectory::FullPathIfExists(const char* name) {
  std::string full;
  if (name == nullptr || !GetFullPathName(name, full)) return nullptr;
  if (GetFileAttributes(full) == kInvalidFileAttributes) return nullptr;
  return std::make_unique<CString>(std::move(full));
}

std::unique_ptr<CString> CDirectory::DirectoryOf(const char* path) {
  std::string full;
  if (path == nullptr || !GetFullPathName(path, full)) return nullptr;
  if (GetFileAttributes(full) == kInvalidFileAttributes) return nullptr;
  return std::make_unique<CString>(DirectoryOfFull(full));
}

CString CDirectory::DirectoryOfFull(const std::string& full) {
  if (full.empty() || full.back() == '/') return CString(full);
  // A component directly under the root keeps the root's separator.
  const std::size_t slash = full.rfind('/');
  return CString(full.substr(0, slash == std::string::npos || slash == 0 ? 1 : slash));
}

void CDirectory::FindFiles(const char* pattern, unsigned attributes, CStringArray* list) {
  if (list == nullptr) return;
  const std::string_view text = pattern != nullptr ? pattern : "";
  // There are no drives here, so a pattern naming one matches nothing.
  if (HasDrive(text)) return;

  const std::size_t sep = text.find_last_of("\\/");
  const std::string_view file = sep == std::string_view::npos ? text : text.substr(sep + 1);
  std::string dirPart(sep == std::string_view::npos ? std::string_view{} : text.substr(0, sep + 1));
  for (char& c : dirPart) {
    if (c == '\\') c = '/';
  }

  std::string dir;
  if (!dirPart.empty() && dirPart.front() == '/') {
    dir = NormalizeAgainst("/", dirPart);
  } else if (m_strDir.IsEmpty()) {
    return;
  } else if (dirPart.empty()) {
    dir = m_strDir.Str();
  } else {
    dir = NormalizeAgainst(m_strDir.View(), dirPart);
  }
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();

  const std::string wildcard = WildcardOf(file);
  if (!SearchPathFits(dir, wildcard)) return;
  std::vector<CDirEntry> entries;
  if (!ListDirectory(dir, wildcard, entries)) return;

  const bool dirsOnly = (attributes & kFileAttributeDirectoryFlag) != 0;
  std::string path;
  for (const CDirEntry& entry : entries) {
    if (dirsOnly ? !IsWalkable(entry) : !IsListable(entry)) continue;
    if (EntryPath(dir, entry.name, path)) list->Add(CString(std::move(path)));
    path.clear();
  }
}

std::unique_ptr<CStringArray> CDirectory::SearchTree(const char* pattern, unsigned attributes,
                                                     const char* root) {
  std::vector<std::unique_ptr<CStringArray>> results =
      SearchTree(std::vector<const char*>{pattern}, attributes, root);
  return std::move(results.front());
}

// A pattern that is a bare wildcard is matched against the one listing of
// each directory; one with a directory part is resolved under each directory
// by FindFiles, as it would be on its own.
struct CDirectory::CPattern {
  const char* text;
  bool bare;
  std::string wildcard;
};

namespace {

// Sorts the entries of one listing of dir: match(i, path) for each entry the
// bare pattern i matches, descend(path) for each subdirectory to walk, in
// listing order, and tooLong[e] set for each entry left out because its path
// is over the limit.
template <class FMatch, class FDescend>
void SortListing(const std::string& dir, const auto& wanted, const std::vector<CDirEntry>& entries,
                 std::vector<bool>& tooLong, FMatch&& match, FDescend&& descend) {
  tooLong.assign(entries.size(), false);
  std::string path;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!wanted[i].bare) continue;
    const bool fits = SearchPathFits(dir, wanted[i].wildcard);
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const CDirEntry& entry = entries[e];
      if (!IsListable(entry) || !WildcardMatch(wanted[i].wildcard, entry.name)) continue;
      if (fits && EntryPath(dir, entry.name, path)) {
        match(i, std::move(path));
      } else {
        tooLong[e] = true;
      }
      path.clear();
    }
  }
  const bool fits = SearchPathFits(dir, "*.*");
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const CDirEntry& entry = entries[e];
    if (!IsWalkable(entry)) continue;
    if (fits && EntryPath(dir, entry.name, path)) {
      descend(std::move(path));
    } else {
      tooLong[e] = true;
    }
    path.clear();
  }
}

// The directories a walk has taken, by identity.
struct CIdentityHash {
  std::size_t operator()(const CDirIdentity& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.ino * 0x9e3779b97f4a7c15ULL ^ id.dev);
  }
};
struct CIdentityEqual {
  bool operator()(const CDirIdentity& a, const CDirIdentity& b) const noexcept {
    return a.dev == b.dev && a.ino == b.ino;
  }
};
using CWalked = std::unordered_set<CDirIdentity, CIdentityHash, CIdentityEqual>;

int CountMatches(const std::vector<std::unique_ptr<CStringArray>>& results) {
  int found = 0;
  for (const auto& result : results) found += result->GetSize();
  return found;
}

}  // namespace

std::vector<std::unique_ptr<CStringArray>> CDirectory::SearchTree(const std::vector<const char*>& patterns,
                                                                  unsigned attributes, const char* root) {
  std::vector<CPattern> wanted;
  CResults results;
  for (const char* p : patterns) {
    const std::string_view text = p != nullptr ? p : "";
    const bool bare = text.find_first_of("\\/") == std::string_view::npos && !HasDrive(text);
    wanted.push_back({p, bare, bare ? WildcardOf(text) : std::string()});
    results.push_back(std::make_unique<CStringArray>());
  }
  const unsigned patternAttributes = attributes & ~kFileAttributeDirectoryFlag;
  // The cursor ends where it began, however the walk ends.
  struct CRestore {
    CDirectory& cursor;
    CString saved;
    ~CRestore() { cursor.m_strDir = std::move(saved); }
  } restore{*this, m_strDir};
  if (m_nJobs <= 1) {
    WalkInOrder(wanted, patternAttributes, results, root);
  } else {
    WalkOnPool(wanted, patternAttributes, results, root);
  }
  return results;
}

void CDirectory::WalkInOrder(const std::vector<CPattern>& wanted, unsigned patternAttributes, CResults& results,
                             const char* root) {
  std::deque<std::string> queue;
  queue.emplace_back(root != nullptr ? root : "");
  CWalked walked;
  std::vector<CDirEntry> entries;
  std::vector<bool> tooLong;
  bool first = true;

  while (!queue.empty()) {
    std::string next = std::move(queue.front());
    queue.pop_front();
    if (first) {
      // When the root cannot be taken the cursor stays where it stood and
      // that directory is walked instead.
      SetDir(next.c_str());
      first = false;
    } else {
      // Queued directories come from a listing, in full form, known to be
      // directories: the cursor moves there without asking the disk again.
      // One that has gone since cannot be listed and contributes nothing.
      m_strDir = CString(std::move(next));
    }
    const std::string& dir = m_strDir.Str();

    entries.clear();
    CDirIdentity identity;
    const bool readable = ListDirectory(dir, "*", entries, &identity);
    // Each directory is walked once, however it was reached (a bind mount).
    if (readable && !walked.insert(identity).second) continue;
    if (m_pObserver != nullptr) m_pObserver->OnDirectory(m_strDir, readable);

    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (!wanted[i].bare) FindFiles(wanted[i].text, patternAttributes, results[i].get());
    }
    // Entries left out because their paths are too long are each told once,
    // however many passes wanted them.
    SortListing(
        dir, wanted, entries, tooLong,
        [&](std::size_t i, std::string&& path) { results[i]->Add(CString(std::move(path))); },
        [&](std::string&& path) { queue.push_back(std::move(path)); });
    if (m_pObserver != nullptr) {
      m_pObserver->OnMatches(CountMatches(results));
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (tooLong[e]) m_pObserver->OnPathTooLong(m_strDir, entries[e].name);
      }
    }
  }
}

void CDirectory::WalkOnPool(const std::vector<CPattern>& wanted, unsigned patternAttributes, CResults& results,
                             const char* root) {
  // Breadth-first order is queue order, so the walk goes one level at a
  // time: the directories of a level are listed and sorted on the pool, and
  // their results are taken on this thread in the order the one-thread walk
  // takes them. Only the directories in flight (the pool's window) have
  // their sorted listings in memory.
  struct CListed {
    bool readable = false;
    CDirIdentity identity;
    std::vector<std::vector<std::string>> matches;  // per pattern
    std::vector<std::string> subdirs;
    std::vector<std::string> tooLong;  // names, in listing order
  };
  const std::size_t window = std::size_t{m_nJobs} * 16;
  std::vector<CListed> slots(window);

  // When the root cannot be taken the cursor stays where it stood and that
  // directory is walked instead.
  SetDir(root != nullptr ? root : "");
  std::vector<std::string> level;
  level.push_back(m_strDir.Str());
  std::vector<std::string> below;
  CWalked walked;

  auto list = [&](std::size_t n) {
    CListed& out = slots[n % window];
    out = CListed{};
    out.matches.resize(wanted.size());
    const std::string& dir = level[n];
    std::vector<CDirEntry> entries;
    std::vector<bool> tooLong;
    out.readable = ListDirectory(dir, "*", entries, &out.identity);
    SortListing(
        dir, wanted, entries, tooLong,
        [&](std::size_t i, std::string&& path) { out.matches[i].push_back(std::move(path)); },
        [&](std::string&& path) { out.subdirs.push_back(std::move(path)); });
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (tooLong[e]) out.tooLong.push_back(std::move(entries[e].name));
    }
  };
  auto take = [&](std::size_t n) {
    CListed& in = slots[n % window];
    // Each directory is walked once, however it was reached (a bind mount):
    // the first in walk order is the one taken.
    if (in.readable && !walked.insert(in.identity).second) {
      in = CListed{};
      return;
    }
    m_strDir = CString(std::move(level[n]));
    if (m_pObserver != nullptr) m_pObserver->OnDirectory(m_strDir, in.readable);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (!wanted[i].bare) {
        FindFiles(wanted[i].text, patternAttributes, results[i].get());
        continue;
      }
      for (std::string& path : in.matches[i]) results[i]->Add(CString(std::move(path)));
    }
    for (std::string& path : in.subdirs) below.push_back(std::move(path));
    if (m_pObserver != nullptr) {
      m_pObserver->OnMatches(CountMatches(results));
      for (const std::string& name : in.tooLong) m_pObserver->OnPathTooLong(m_strDir, name);
    }
    in = CListed{};
  };
  // One set of threads for every level.
  CWorkPool pool(m_nJobs);
  while (!level.empty()) {
    below.clear();
    RunInOrder(pool, level.size(), list, take, window);
    level.swap(below);
  }
}

CDirectoryGuard::CDirectoryGuard() : m_strSaved(m_strDir) {}

CDirectoryGuard::~CDirectoryGuard() { ChangeDir(m_strSaved); }
