#pragma once
// The one document type: it knows the open documents and their windows,
// opens a document in a new MDI window, activates the window of a document
// that is already open instead of opening it twice, and makes no window for
// a document that failed to open. A document goes when its last
// window closes.

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class CVelkinDoc;
class CVelkinView;
class IDocumentHost;
class QMdiArea;
class QMdiSubWindow;

class CDocTemplate : public QObject {
  Q_OBJECT

 public:
  explicit CDocTemplate(IDocumentHost* host);
  ~CDocTemplate() override;

  void SetMdiArea(QMdiArea* area) { m_pArea = area; }

  // Opens fullPath, or activates the document already open on the same
  // file; null when the file could not be opened.
  CVelkinDoc* OpenDocumentFile(const std::string& fullPath);
  // The open document naming the same file as path, or null. Each document
  // is compared by the canonical path it had when it opened, so a look-up
  // resolves only path, however many documents are open.
  CVelkinDoc* FindOpenDocument(const std::string& path) const;

  // Another window on an open document.
  QMdiSubWindow* NewWindow(CVelkinDoc& doc);
  // Closes every window of the document (and so the document).
  void CloseDocument(CVelkinDoc& doc);

  std::vector<CVelkinDoc*> Documents() const;
  std::vector<CVelkinView*> Views(const CVelkinDoc& doc) const;
  CVelkinDoc* DocumentOf(const QMdiSubWindow* frame) const;

 signals:
  // A document or a window came or went.
  void Changed();
  // A window was made for a document; its view is there, not yet shown.
  void FrameCreated(CVelkinView* view);

 private:
  struct SEntry {
    std::unique_ptr<CVelkinDoc> doc;
    std::vector<QMdiSubWindow*> frames;
    // The document's canonical path, once it has opened; empty before.
    std::string canonical;
  };
  QMdiSubWindow* CreateFrame(CVelkinDoc& doc);
  void InitialUpdateFrame(QMdiSubWindow* frame);
  void OnFrameDestroyed(QObject* frame);
  void UpdateTitles(SEntry& entry);
  SEntry* EntryOf(const CVelkinDoc& doc);

  IDocumentHost* m_pHost;
  QMdiArea* m_pArea = nullptr;
  std::vector<SEntry> m_entries;
};
