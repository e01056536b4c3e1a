#include "platform/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/PathOps.h"

namespace {

// Matches pattern against name with '*' and '?'. A single backtrack point (the
// last '*' seen) is enough: a later '*' can absorb anything an earlier one
// could, so the cost stays O(pattern * name) even for "*a*a*a*b".
bool MatchStars(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (MatchStars(pattern, name)) return true;
  // "NAME.*" also stands for "NAME" without any extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return MatchStars(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool ListDirectory(const std::string& dir, std::string_view pattern, std::vector<CDirEntry>& out) {
  return ListDirectory(dir, pattern, out, nullptr);
}

bool ListDirectory(const std::string& dir, std::string_view pattern, std::vector<CDirEntry>& out,
                   CDirIdentity* identity) {
  if (dir.empty()) return false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  const int fd = ::dirfd(d);
  if (identity != nullptr) {
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
      ::closedir(d);
      return false;
    }
    identity->dev = static_cast<std::uint64_t>(self.st_dev);
    identity->ino = static_cast<std::uint64_t>(self.st_ino);
  }
  std::vector<CDirEntry> found;
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view name = e->d_name;
    if (!WildcardMatch(pattern, name)) continue;
    CDirEntry entry;
    entry.name.assign(name);
    struct stat st {};
    // The kind is taken from the listing where it can be and from the inode
    // otherwise; nothing is ever opened, so a device or FIFO runs no code.
    switch (e->d_type) {
      case DT_DIR:
        entry.isDir = true;
        break;
      case DT_REG:
        entry.isFile = true;
        break;
      case DT_LNK:
        entry.isLink = true;
        if (::fstatat(fd, e->d_name, &st, 0) == 0) {
          entry.isDir = S_ISDIR(st.st_mode);
          entry.isFile = S_ISREG(st.st_mode);
        }
        break;
      case DT_UNKNOWN:
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.isLink = S_ISLNK(st.st_mode);
          if (entry.isLink && ::fstatat(fd, e->d_name, &st, 0) != 0) break;
          entry.isDir = S_ISDIR(st.st_mode);
          entry.isFile = S_ISREG(st.st_mode);
        }
        break;
      default:
        break;
    }
    found.push_back(std::move(entry));
  }
  ::closedir(d);
  if (!ok) return false;
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return true;
}
