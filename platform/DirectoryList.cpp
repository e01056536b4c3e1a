#include "platform/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.dll" and the like, what searches list by: the name's end compared.
  if (!pattern.empty() && pattern.front() == '*' && pattern.find_first_of("*?", 1) == std::string_view::npos) {
    const std::string_view tail = pattern.substr(1);
    if (name.size() < tail.size()) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (Fold(tail[i]) != Fold(end[i])) return false;
    }
    return true;
  }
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
  // The directory is read with the fewest system calls: one open, the
  // entries in large batches, one close, and a status call only for the
  // identity and for entries whose kind the listing does not give.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (identity != nullptr) {
    struct stat self {};
    if (::fstat(fd, &self) != 0) {
      ::close(fd);
      return false;
    }
    identity->dev = static_cast<std::uint64_t>(self.st_dev);
    identity->ino = static_cast<std::uint64_t>(self.st_ino);
  }
  // Entries are appended in place and taken back if the read fails.
  const std::size_t before = out.size();
  constexpr std::size_t kBufferSize = 32 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  // "*" and "*.*" match every name: no need to ask for each.
  const bool everything = pattern == "*" || pattern == "*.*";
  bool ok = true;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.get(), kBufferSize);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (!everything && !WildcardMatch(pattern, name)) continue;
      CDirEntry& entry = out.emplace_back();
      entry.name.assign(name);
      struct stat st {};
      // The kind is taken from the listing where it can be and from the
      // inode otherwise; nothing is ever opened, so a device or FIFO runs no
      // code.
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
    }
  }
  ::close(fd);
  if (!ok) out.resize(before);
  return ok;
}
