#pragma once
// The window showing one open module: the title line (path and version),
// a rule, and the module table as two-line entries (name, then the resolved
// path indented), unresolved entries in red and the selected entry in
// inverse colours. Clicks select entries; a left double-click runs Locate
// DLL, a right double-click opens the entry's module. From the keyboard the
// arrows, Home, End and the page keys move the selection, Enter runs Locate
// DLL and Shift+Enter opens the entry's module.

#include <QAbstractScrollArea>
#include <QFont>
#include <QRect>
#include <QSize>

#include <memory>

#include "platform/CString.h"

class CVelkinDoc;
class CStringArray;
class IDocumentHost;
class QPainter;
class QPrinter;

class CVelkinView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  CVelkinView(CVelkinDoc& doc, IDocumentHost* host, QWidget* parent = nullptr);

  CVelkinDoc& GetDocument() const { return m_doc; }
  int Selection() const { return m_nSelection; }

  // Sizes the scroll area to the document and shrinks the enclosing window
  // so that the view is no larger than its content and the scroll bars it
  // then needs; it never grows, and a maximised window is left alone.
  void OnUpdate();
  // The size the content needs: the scroll sizes. Across, the widest text
  // as it is drawn (title, names, indented paths).
  QSize TotalSize() const;
  int LineHeight() const;

  // Draws the title, the rule and the entries. On screen the palette's
  // colours, red and the selection apply; when printing no colours are set.
  // area: the part being painted, in content coordinates (vertically);
  // entries wholly outside it are not drawn. Invalid: all of them.
  void OnDraw(QPainter& painter, int titleWidth, bool printing, const QRect& area = QRect()) const;

  // The click-selection rule at a point in viewport coordinates.
  void SelectAt(const QPoint& point);
  // Moves the selection to entry index (clamped to the table) and scrolls
  // so that its band is in view.
  void SelectEntry(int index);
  // Scrolls the least distance that brings the selected entry's band into
  // view.
  void EnsureSelectionVisible();
  // The entry at the selection index (the last one when the index lies past
  // the end; empty strings for an empty table).
  void LookupSelectedEntry(CString& module, CString& path) const;

  bool IsLocateDllEnabled() const { return m_nSelection >= 0; }
  bool IsLocateUsageEnabled() const { return m_nSelection < 0; }
  void OnLocateDll();
  void OnLocateUsage();
  // Shows a search's result: the results dialog, or "No Files Found".
  void ShowPathList(std::unique_ptr<CStringArray> list);

  // The Print dialog, then the page; false when cancelled.
  bool OnFilePrint(QPrinter& printer);
  void OnFilePrintPreview(QPrinter& printer);
  // Prints the one page on the printer as it is set up.
  void PrintPage(QPrinter& printer) const;

 signals:
  void SelectionChanged();
  // A search (Locate DLL or Locate Usage) begins, and ends once the dialog
  // that shows its result has closed; they pair up however the search ends.
  void SearchStarted();
  void SearchEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void UpdateScrollBars();
  int ContentWidth() const;
  void OnLButtonDblClk(const QPoint& point);
  void OnRButtonDblClk(const QPoint& point);
  // The right double-click's end: the selected entry's module opens.
  void OpenSelectedEntry();
  int EntryCount() const;

  CVelkinDoc& m_doc;
  IDocumentHost* m_pHost;
  int m_nSelection = -1;
  // ContentWidth, kept for the font it was measured with (-1: not yet).
  mutable int m_nContentWidth = -1;
  mutable QFont m_widthFont;
};
