#pragma once
// Opening a module's whole dependency closure, shared by the desktop program
// and the CLI: after a document opens, every referenced module that resolved
// to a path and is not open yet is opened too, through the same open
// operation, depth-first in table order.

#include <string>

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
};

// Walks doc's table in iteration order: an empty path is skipped, a path
// already open is skipped, any other path goes to host.OpenDocumentFile.
void ExplodeReferences(IDocumentHost& host, const CVelkinDoc& doc);
