#include "core/Explode.h"

#include <climits>
#include <cstdlib>
#include <iterator>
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
  // The paths are taken first: the opens run while the walk goes on. They
  // are stacked last first, so the table's first path comes off first.
  std::vector<std::string> paths;
  doc.m_mapModules.ForEach([&](const CString&, const CString& value) { paths.push_back(value.Str()); });
  if (host.m_pExplodePending != nullptr) {
    // A walk runs on this host already and has just opened doc: its
    // references are what the walk visits next.
    host.m_pExplodePending->insert(host.m_pExplodePending->end(), std::make_move_iterator(paths.rbegin()),
                                   std::make_move_iterator(paths.rend()));
    return;
  }
  std::vector<std::string> pending(std::make_move_iterator(paths.rbegin()), std::make_move_iterator(paths.rend()));
  struct CRunning {
    IDocumentHost& host;
    ~CRunning() { host.m_pExplodePending = nullptr; }
  } running{host};
  host.m_pExplodePending = &pending;
  std::size_t opened = 0;
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    if (path.empty() || host.IsDocumentOpen(path.c_str())) continue;
    if (host.OpenDocumentFile(path.c_str()) != nullptr) ++opened;
    host.OnExplodeProgress(opened, pending.size());
  }
}
