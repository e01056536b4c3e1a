/*
 * Turns a Windows path into the Unix path it names inside a prefix. UnixPathOfWindowsPath strips a
 * device lead, finds the drive's root through dosdevices, resolves the dots as text and then walks
 * down from the root, asking OnDisk for the real spelling of each component.
 */
#include "platform/WinePaths.h"

#include <unistd.h>

#include <cctype>
#include <vector>

#include "platform/DirectoryList.h"
#include "platform/PathOps.h"

namespace {

// The entry of dir whose name equals name without regard to case: the exact
// name first, else the first one listed that folds to it; name itself when
// none does.
std::string OnDisk(const std::string& dir, const std::string& name) {
  if (::access((dir + "/" + name).c_str(), F_OK) == 0) return name;
  std::vector<CDirEntry> entries;
  if (ListDirectory(dir, "*", entries)) {
    for (const CDirEntry& e : entries) {
      if (EqualsNoCase(e.name, name)) return e.name;
    }
  }
  return name;
}

}  // namespace

std::string UnixPathOfWindowsPath(const std::string& prefix, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  for (std::string_view lead : {std::string_view("\\??\\"), std::string_view("\\\\?\\"), std::string_view("\\\\.\\")}) {
    if (path.substr(0, lead.size()) == lead) {
      path.remove_prefix(lead.size());
      break;
    }
  }
  if (prefix.empty() || path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) {
    return {};
  }
  const std::string devices = prefix + "/dosdevices";
  const std::string link = devices + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))) + ":";
  std::string root;
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminator and cuts silently, so a target that fills the buffer is not taken
  // as complete.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    root = NormalizeAgainst(devices, std::string_view(target, static_cast<std::size_t>(n)));
  } else if (GetFileAttributes(link) == kFileAttributeDirectory) {
    root = link;
  } else {
    return {};
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::vector<std::string> parts;
  std::string_view rest = path.substr(2);
  while (!rest.empty()) {
    const std::size_t sep = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Extra ".." at the drive's root are dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  // An empty root avoids a double slash where the drive is "/" itself: Z:\srv\a.dll grows from ""
  // to "/srv" and then "/srv/a.dll".
  std::string out = root == "/" ? std::string() : root;
  for (const std::string& part : parts) {
    // Each lookup uses the folder as already spelled on disk, so the order from the root down
    // matters.
    out = out + "/" + OnDisk(out.empty() ? std::string("/") : out, part);
  }
  return out.empty() ? std::string("/") : out;
}
