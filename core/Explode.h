#pragma once
// Opening a module's whole dependency closure, shared by the desktop program
// and the CLI: after a document opens, every referenced module that resolved
// to a path and is not open yet is opened too, through the same open
// operation, depth-first in table order.

#include <cstddef>
#include <string>
#include <vector>

#include "core/VelkinDoc.h"

// The name two paths are compared by: the canonical path (relative parts and
// links resolved); for a path that does not exist, its absolute, normalised
// form. Letter case counts: on this platform two names that differ only in
// case are two files.
std::string CanonicalDocumentPath(const std::string& path);
bool IsSameDocument(const std::string& a, const std::string& b);

class IDocumentHost {
 public:
  virtual ~IDocumentHost() = default;
  // The one operation through which a document is opened by path (it runs
  // the explode walk itself when exploding is on); null when nothing opened.
  virtual CVelkinDoc* OpenDocumentFile(const char* path) = 0;
  // Whether a document naming the same file is open.
  virtual bool IsDocumentOpen(const char* path) const = 0;
  // Told by a walk after each path it has looked at: the documents it has
  // opened so far and the paths it has still to look at.
  virtual void OnExplodeProgress(std::size_t opened, std::size_t pending) {
    (void)opened;
    (void)pending;
  }

 private:
  friend void ExplodeReferences(IDocumentHost& host, const CVelkinDoc& doc);
  // While a walk runs on this host: the paths it has still to visit, the
  // next one last. Null when no walk runs.
  std::vector<std::string>* m_pExplodePending = nullptr;
};

// Walks doc's table in iteration order: an empty path is skipped, a path
// already open is skipped, any other path goes to host.OpenDocumentFile.
// The walk is depth-first in pre-order: the references of a document that
// the walk opens are visited before the rest of the table that named it.
// It keeps its own list of paths to visit instead of recursing, so a chain
// of any length takes no stack: when the host's open calls this again for
// the document just opened (as both programs' hosts do), that document's
// references join the running walk and the call returns at once.
void ExplodeReferences(IDocumentHost& host, const CVelkinDoc& doc);
