/*
 * Works on a path's text alone, so "C:\dir\a.b.exe" splits into "C:", "\dir\", "a.b" and ".exe",
 * and joining adds back only the punctuation that the parts lack.
 */
#include "directory/PathRules.h"

#include "platform/Limits.h"

namespace {

std::string CutPart(std::string_view part) {
  return std::string(part.substr(0, kMaxPartChars));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

CPathParts SplitPath(std::string_view path) {
  CPathParts parts;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive.assign(path.substr(0, 2));
    rest = path.substr(2);
  }
  std::string_view file = rest;
  const std::size_t sep = rest.find_last_of("\\/");
  if (sep != std::string_view::npos) {
    // Cutting an overlong directory can drop its final separator; JoinPath then supplies a '/'.
    parts.dir = CutPart(rest.substr(0, sep + 1));
    file = rest.substr(sep + 1);
  }
  // Searching only the file part keeps "a.b/c" free of an extension: its name is "c".
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) {
    parts.name = CutPart(file);
  } else {
    parts.name = CutPart(file.substr(0, dot));
    parts.ext = CutPart(file.substr(dot));
  }
  return parts;
}

std::string JoinPath(const CPathParts& parts) {
  std::string out;
  if (!parts.drive.empty()) {
    out += parts.drive.front();
    out += ':';
  }
  out += parts.dir;
  if (!parts.dir.empty() && !IsSeparator(parts.dir.back())) out += '/';
  out += parts.name;
  if (!parts.ext.empty() && parts.ext.front() != '.') out += '.';
  out += parts.ext;
  return out;
}
