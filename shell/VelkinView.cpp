#include "shell/VelkinView.h"

#include <QFontMetrics>
#include <QHash>
#include <QPaintEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>

#include "core/DisplayText.h"
#include "core/Explode.h"
#include "core/Messages.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/PathOps.h"
#include "platform/StringArray.h"
#include "platform/WorkPool.h"
#include "search/SearchRoot.h"
#include "shell/QtServices.h"
#include "shell/SearchResultsDialog.h"

namespace {

const QColor kRed(255, 0, 0);

// Line height and indent from the metrics of the font in use.
struct SLayout {
  int lineHeight;
  int indent;
  int ascent;
};

// A font may report a negative leading; it counts as 0 here, so a line is never lower than the
// font's own height.
SLayout LayoutOf(const QFontMetrics& fm) {
  return {std::max(0, fm.leading()) + fm.height(), 5 * fm.averageCharWidth(), fm.ascent()};
}

// A name or path as the window shows it: by the display rule, controls
// escaped.
QString Shown(const CString& text) { return ShownText(text.View()); }

// Tells the program that a search and the dialog showing its result are
// under way, for the life of the object.
class CSearchScope {
 public:
  // Both signals go out from the constructor and destructor, so an early return or an exception
  // still sends the closing one. The view must outlive the object.
  explicit CSearchScope(CVelkinView& view) : m_view(view) { emit m_view.SearchStarted(); }
  ~CSearchScope() { emit m_view.SearchEnded(); }
  CSearchScope(const CSearchScope&) = delete;
  CSearchScope& operator=(const CSearchScope&) = delete;

 private:
  CVelkinView& m_view;
};

QString TitleOf(const CVelkinDoc& doc) {
  const auto [major, minor] = doc.GetVersion();
  return Shown(doc.m_strPath) + QString::asprintf(" (v%d.%02d)", major, minor);
}

}  // namespace

CVelkinView::CVelkinView(CVelkinDoc& doc, IDocumentHost* host, QWidget* parent)
    : QAbstractScrollArea(parent), m_doc(doc), m_pHost(host) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  viewport()->setBackgroundRole(QPalette::Base);
  // The keyboard moves the selection: the view takes the focus by click or
  // Tab.
  setFocusPolicy(Qt::StrongFocus);
}

int CVelkinView::LineHeight() const { return LayoutOf(QFontMetrics(font())).lineHeight; }

QSize CVelkinView::TotalSize() const {
  const QFontMetrics fm(font());
  const int lineHeight = LayoutOf(fm).lineHeight;
  const int entries = m_doc.m_mapModules.GetCount();
  return {ContentWidth(), 2 * lineHeight * (entries + 1)};
}

namespace {

// The widths of the names and paths the views draw, kept for the font they
// were measured in: the windows of one closure name the same modules over
// and over, and measuring shapes the text.
int TextWidth(const QFont& font, const QFontMetrics& fm, const QString& text) {
  static QFont cachedFont;
  static QHash<QString, int> widths;
  if (cachedFont != font || widths.size() > 50000) {
    cachedFont = font;
    widths.clear();
  }
  auto it = widths.constFind(text);
  if (it != widths.constEnd()) return *it;
  const int width = fm.horizontalAdvance(text);
  widths.insert(text, width);
  return width;
}

}  // namespace

int CVelkinView::ContentWidth() const {
  // The width of the text as it is drawn: the title, each name, and each
  // path after its indent. Measured once per font; the document never
  // changes after it opens.
  if (m_nContentWidth >= 0 && m_widthFont == font()) return m_nContentWidth;
  const QFontMetrics fm(font());
  const SLayout layout = LayoutOf(fm);
  int width = fm.horizontalAdvance(TitleOf(m_doc));
  const QFont f = font();
  m_doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    width = std::max(width, TextWidth(f, fm, Shown(key)));
    width = std::max(width, layout.indent + TextWidth(f, fm, Shown(value)));
  });
  m_widthFont = font();
  m_nContentWidth = width;
  return width;
}

void CVelkinView::OnUpdate() {
  viewport()->update();
  UpdateScrollBars();
  // Shrink the enclosing sub-window so the view needs no more room than its
  // content; never grow it. A maximised window keeps the whole area.
  auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget());
  if (frame == nullptr || frame->isMaximized()) return;
  const QSize total = TotalSize();
  // The window's title bar and borders, and the view's own frame.
  const QSize overhead = frame->size() - frame->contentsRect().size() + QSize(2 * frameWidth(), 2 * frameWidth());
  // A scroll bar shows where the content does not fit across (or down) and
  // takes its room from the other direction; the fitted area keeps that
  // room, so every line of a small document stays in view.
  const QSize room = frame->size() - overhead;
  const int hBar = horizontalScrollBar()->sizeHint().height();
  const int vBar = verticalScrollBar()->sizeHint().width();
  bool needH = total.width() > room.width();
  bool needV = total.height() > room.height() - (needH ? hBar : 0);
  // The vertical bar may take the width that made the horizontal one unnecessary, so needH is
  // worked out again. needV needs no second look: needH can only turn true here if needV already
  // is. With content 300x200, room 400x190 and bars of 15, only needV holds, and the fitted area
  // is 315x190.
  needH = total.width() > room.width() - (needV ? vBar : 0);
  const QSize wanted = total + QSize(needV ? vBar : 0, needH ? hBar : 0) + overhead;
  const QSize fitted = wanted.boundedTo(frame->size());
  if (fitted != frame->size()) frame->resize(fitted);
  UpdateScrollBars();
}

void CVelkinView::UpdateScrollBars() {
  const QSize total = TotalSize();
  const QFontMetrics fm(font());
  const QSize visible = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, std::max(0, total.width() - visible.width()));
  v->setRange(0, std::max(0, total.height() - visible.height()));
  // A page is what is in view, so each thumb shows the visible part of the
  // content; a line is one character or one line.
  h->setPageStep(std::max(1, visible.width()));
  v->setPageStep(std::max(1, visible.height()));
  h->setSingleStep(std::max(1, fm.maxWidth()));
  v->setSingleStep(std::max(1, LayoutOf(fm).lineHeight));
}

void CVelkinView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

// paintEvent reads the scroll positions itself, so the distances are not needed and a repaint is
// enough.
void CVelkinView::scrollContentsBy(int, int) { viewport()->update(); }

void CVelkinView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  // Only the entries in the area being painted are drawn; the others would
  // be clipped away whole.
  OnDraw(painter, viewport()->width(), false, event->rect().translated(0, verticalScrollBar()->value()));
}

void CVelkinView::OnDraw(QPainter& painter, int titleWidth, bool printing, const QRect& area) const {
  const QFontMetrics fm = painter.fontMetrics();
  const SLayout layout = LayoutOf(fm);
  const int lh = layout.lineHeight;
  const QColor text = palette().color(QPalette::Text);
  const QColor window = palette().color(QPalette::Base);

  // Text is drawn on an opaque background of the current background colour.
  auto setColours = [&](const QColor& background, const QColor& foreground) {
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(background);
    painter.setPen(foreground);
  };

  const QRect titleRect(0, 0, titleWidth, lh);
  if (!printing) setColours(window, text);
  painter.save();
  painter.setClipRect(titleRect, Qt::IntersectClip);
  painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, TitleOf(m_doc));
  painter.restore();

  painter.drawLine(0, lh, titleRect.right(), lh);

  int index = 0;
  m_doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    const int top = 2 * lh * (index + 1);
    if (area.isValid() && (top + 2 * lh <= area.top() || top > area.bottom())) {
      ++index;
      return;
    }
    const bool found = !value.IsEmpty();
    QColor background = window;
    QColor foreground = text;
    if (index == m_nSelection) {
      background = found ? text : kRed;
      foreground = window;
    } else if (!found) {
      foreground = kRed;
    }
    if (!printing) {
      setColours(background, foreground);
      painter.fillRect(QRect(0, top, titleWidth, lh), background);
      painter.fillRect(QRect(0, top + lh, titleWidth, lh), background);
    }
    painter.drawText(QPoint(0, top + layout.ascent), Shown(key));
    painter.drawText(QPoint(layout.indent, top + lh + layout.ascent), Shown(value));
    ++index;
  });
}

void CVelkinView::SelectAt(const QPoint& point) {
  const int lh = LineHeight();
  // The inverse of OnDraw's row position. With a line height of 16 and no scrolling, y = 70 gives
  // 70 / 32 - 1 = 1, the second entry, and y below 32, the title area, gives -1. There is no upper
  // bound: a click under the table selects an index past the last entry.
  const int index = (verticalScrollBar()->value() + point.y()) / (2 * lh) - 1;
  // Clicking the selected entry again clears the selection.
  m_nSelection = index == m_nSelection ? -1 : index;
  viewport()->update();
  emit SelectionChanged();
}

void CVelkinView::LookupSelectedEntry(CString& module, CString& path) const {
  module.Empty();
  path.Empty();
  int index = 0;
  // Each step overwrites module and path, so a walk that never meets the index leaves the last
  // entry in them. That happens for an index past the end and also for -1.
  for (POSITION pos = m_doc.m_mapModules.GetStartPosition(); pos != nullptr; ++index) {
    m_doc.m_mapModules.GetNextAssoc(pos, module, path);
    if (index == m_nSelection) break;
  }
}

void CVelkinView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) SelectAt(event->position().toPoint());
}

void CVelkinView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLButtonDblClk(event->position().toPoint());
  } else if (event->button() == Qt::RightButton) {
    OnRButtonDblClk(event->position().toPoint());
  }
}

// Qt delivers the first press of a double-click as an ordinary press, so SelectAt has already run
// once. On an entry that was selected before, that press cleared it, and it is selected again
// here. In the title area the selection stays -1 and nothing is searched.
void CVelkinView::OnLButtonDblClk(const QPoint& point) {
  if (m_nSelection < 0) {
    SelectAt(point);
    if (m_nSelection < 0) return;
  }
  // The search that follows runs before control returns to the event loop, so the new selection is
  // painted at once instead of being queued.
  viewport()->repaint();
  OnLocateDll();
}

void CVelkinView::OnRButtonDblClk(const QPoint& point) {
  CHourglass hourglass;
  SelectAt(point);
  if (m_nSelection < 0) SelectAt(point);
  if (m_nSelection < 0) return;
  OpenSelectedEntry();
}

void CVelkinView::OpenSelectedEntry() {
  viewport()->repaint();
  CString module, path;
  LookupSelectedEntry(module, path);
  if (!path.IsEmpty() && m_pHost != nullptr) m_pHost->OpenDocumentFile(path);
}

int CVelkinView::EntryCount() const { return m_doc.GetListExtent().second; }

void CVelkinView::SelectEntry(int index) {
  const int count = EntryCount();
  if (count <= 0) return;
  index = std::clamp(index, 0, count - 1);
  if (index != m_nSelection) {
    m_nSelection = index;
    viewport()->update();
    emit SelectionChanged();
  }
  EnsureSelectionVisible();
}

void CVelkinView::EnsureSelectionVisible() {
  if (m_nSelection < 0 || m_nSelection >= EntryCount()) return;
  const int lh = LineHeight();
  const int bottom = 2 * lh * (m_nSelection + 2);
  // The first entry brings the title band into view with it.
  const int top = m_nSelection == 0 ? 0 : bottom - 2 * lh;
  QScrollBar* v = verticalScrollBar();
  const int height = viewport()->height();
  // The band's top comes first when the view is lower than one band.
  if (bottom > v->value() + height) v->setValue(bottom - height);
  if (top < v->value()) v->setValue(top);
}

void CVelkinView::keyPressEvent(QKeyEvent* event) {
  const int count = EntryCount();
  // An index past the end (a click below the last entry) moves as the last
  // entry would.
  const int current = std::min(m_nSelection, count - 1);
  const int page = std::max(1, viewport()->height() / std::max(1, 2 * LineHeight()));
  switch (event->key()) {
    case Qt::Key_Down:
      SelectEntry(current < 0 ? 0 : current + 1);
      break;
    case Qt::Key_Up:
      SelectEntry(current < 0 ? count - 1 : current - 1);
      break;
    case Qt::Key_Home:
      SelectEntry(0);
      break;
    case Qt::Key_End:
      SelectEntry(count - 1);
      break;
    case Qt::Key_PageDown:
      SelectEntry(current < 0 ? page - 1 : current + page);
      break;
    case Qt::Key_PageUp:
      SelectEntry(current < 0 ? 0 : current - page);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // As the double-clicks on the selected entry: Enter locates it,
      // Shift+Enter opens its module. Without a selection nothing happens,
      // as with a double-click in the title band.
      if (m_nSelection < 0) break;
      if (event->modifiers() & Qt::ShiftModifier) {
        CHourglass hourglass;
        OpenSelectedEntry();
      } else {
        viewport()->repaint();
        OnLocateDll();
      }
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void CVelkinView::OnLocateDll() {
  const CSearchScope search(*this);
  CHourglass hourglass;
  CString module, path;
  LookupSelectedEntry(module, path);
  // The directories are listed on every processor, as velkin-cli does; the
  // results and the progress come out on this thread in the walk's order.
  ShowPathList(m_doc.FindProviders(module, SearchRoot(), Services().progress, ProcessorCount()));
}

void CVelkinView::OnLocateUsage() {
  const CSearchScope search(*this);
  CHourglass hourglass;
  // A candidate is judged by the names in its table alone, so its open need
  // not enter its directory: the candidates are read on every processor,
  // their messages, the results and the progress told on this thread in the
  // order one thread gives.
  const std::string workingDir = CurrentDirAnyLength();
  COpenContext context;
  context.changeWorkingDir = false;
  context.workingDir = &workingDir;
  ShowPathList(m_doc.LocateUsage(SearchRoot(), Services().progress, context, ProcessorCount()));
}

void CVelkinView::ShowPathList(std::unique_ptr<CStringArray> list) {
  if (list && !list->IsEmpty()) {
    CSearchResultsDlg dialog(this, list.get());
    dialog.SetHost(m_pHost);
    const CDialogCursor arrow;
    dialog.exec();
  } else {
    AppMessageBox(this, QString::fromLatin1(kMsgNoFilesFound), false);
  }
}

bool CVelkinView::OnFilePrint(QPrinter& printer) {
  printer.setFromTo(1, 1);
  QPrintDialog dialog(&printer, this);
  dialog.setMinMax(1, 1);
  if (dialog.exec() != QDialog::Accepted) return false;
  PrintPage(printer);
  return true;
}

void CVelkinView::OnFilePrintPreview(QPrinter& printer) {
  QPrintPreviewDialog preview(&printer, this);
  // Qt asks for the page again whenever the preview's settings change, so PrintPage may run
  // several times and must leave the view unchanged.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintPage(*p); });
  preview.exec();
}

void CVelkinView::PrintPage(QPrinter& printer) const {
  QPainter painter;
  if (!painter.begin(&printer)) return;
  // The title is centred over the printable width of the page.
  OnDraw(painter, painter.viewport().width(), true);
  painter.end();
}
