#include "core/Explode.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/PathOps.h"

std::string CanonicalDocumentPath(const std::string& path) {
  if (path.empty()) return path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  std::string cwd;
  if (path.front() != '/' && !GetCurrentDir(cwd)) return path;
  return NormalizeAgainst(cwd, path);
}

bool IsSameDocument(const std::string& a, const std::string& b) {
  return a == b || CanonicalDocumentPath(a) == CanonicalDocumentPath(b);
}

void ExplodeReferences(IDocumentHost& host, const CVelkinDoc& doc) {
  // The paths are taken first: the nested opens run while the walk goes on.
  std::vector<std::string> paths;
  doc.m_mapModules.ForEach([&](const CString&, const CString& value) { paths.push_back(value.Str()); });
  for (const std::string& path : paths) {
    if (path.empty() || host.IsDocumentOpen(path.c_str())) continue;
    host.OpenDocumentFile(path.c_str());
  }
}
