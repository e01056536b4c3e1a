#pragma once
// What the document needs of the program around it. The desktop program
// implements these with its windows; the command-line tool and the tests
// replace them. Every service is optional: a null one does nothing.

#include <string>

enum class EMessageIcon { none, exclamation };

class IRecentFileList {
 public:
  virtual ~IRecentFileList() = default;
  virtual void AddToRecentFileList(const std::string& path) = 0;
};

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void ShowMessage(const std::string& text, EMessageIcon icon) = 0;
};

class IBusyIndicator {
 public:
  virtual ~IBusyIndicator() = default;
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Places text on the clipboard; false when the clipboard cannot be opened.
  virtual bool SetText(const std::string& text) = 0;
};

class ISearchProgress {
 public:
  virtual ~ISearchProgress() = default;
  // Called as a search goes on: directories listed, and files so far (the
  // files found for Locate DLL, the candidates opened for Locate Usage).
  virtual void OnSearchProgress(int directories, int candidates) = 0;
  // Called for each part of the tree a search had to leave out: a directory
  // that could not be read, or an entry whose full path is longer than the
  // path limit. The path is given whole, however long.
  enum class ESkip { unreadableDirectory, pathTooLong };
  virtual void OnSearchSkipped(const std::string& path, ESkip why) { (void)path; (void)why; }
  // Called once when a search ends, however it ends, with its final counts.
  virtual void OnSearchDone(int directories, int candidates) {
    (void)directories;
    (void)candidates;
  }
};

struct CServices {
  IRecentFileList* recentFiles = nullptr;
  IMessageBox* messages = nullptr;
  IBusyIndicator* busy = nullptr;
  IClipboard* clipboard = nullptr;
  ISearchProgress* progress = nullptr;
};

// The process-wide services.
CServices& Services();

// Replaces the services for a scope and puts the old ones back at its end.
class CServicesOverride {
 public:
  explicit CServicesOverride(const CServices& services) : m_saved(Services()) { Services() = services; }
  ~CServicesOverride() { Services() = m_saved; }
  CServicesOverride(const CServicesOverride&) = delete;
  CServicesOverride& operator=(const CServicesOverride&) = delete;

 private:
  CServices m_saved;
};

// Shows the wait cursor (or whatever the program's busy indicator is) for
// the life of the object.
class CHourglass {
 public:
  CHourglass() : CHourglass(Services().busy) {}
  explicit CHourglass(IBusyIndicator* busy) : m_pBusy(busy) {
    if (m_pBusy) m_pBusy->BeginBusy();
  }
  ~CHourglass() {
    if (m_pBusy) m_pBusy->EndBusy();
  }
  CHourglass(const CHourglass&) = delete;
  CHourglass& operator=(const CHourglass&) = delete;

 private:
  IBusyIndicator* m_pBusy;
};
