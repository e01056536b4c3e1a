/*
 * Ties each document to the MDI windows showing it and lets those windows decide how long the
 * document lives. An open first enters the document in m_entries, then loads it, and only then
 * builds a frame, titles it and shows it. While the template lives, a deleted frame reports
 * through its destroyed signal to OnFrameDestroyed, which drops it from the list and, with the
 * last one, the document. SetMdiArea has to come before the first open, since without an area no
 * window is made.
 */
#include "shell/DocTemplate.h"

#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

#include "core/Explode.h"
#include "core/VelkinDoc.h"
#include "shell/QtServices.h"
#include "shell/VelkinView.h"
#include "shell/WindowPlacement.h"

CDocTemplate::CDocTemplate(IDocumentHost* host) : m_pHost(host) {}

CDocTemplate::~CDocTemplate() {
  // The windows go before the documents they show.
  for (SEntry& entry : m_entries) {
    for (QMdiSubWindow* frame : entry.frames) {
      // Left connected, each delete would call OnFrameDestroyed, which erases from the very
      // vectors these loops walk.
      disconnect(frame, nullptr, this, nullptr);
      delete frame;
    }
  }
}

CDocTemplate::SEntry* CDocTemplate::EntryOf(const CVelkinDoc& doc) {
  for (SEntry& entry : m_entries) {
    if (entry.doc.get() == &doc) return &entry;
  }
  return nullptr;
}

CVelkinDoc* CDocTemplate::FindOpenDocument(const std::string& path) const {
  const std::string canonical = CanonicalDocumentPath(path);
  for (const SEntry& entry : m_entries) {
    if (entry.canonical.empty()) continue;  // still opening
    // The plain comparison still finds a document by the name it was opened under when that name
    // now resolves to another file.
    if (entry.canonical == canonical || entry.doc->GetPathName().Str() == path) return entry.doc.get();
  }
  return nullptr;
}

CVelkinDoc* CDocTemplate::OpenDocumentFile(const std::string& fullPath) {
  if (CVelkinDoc* open = FindOpenDocument(fullPath)) {
    SEntry* entry = EntryOf(*open);
    if (entry != nullptr && !entry->frames.empty() && m_pArea != nullptr) {
      QMdiSubWindow* frame = entry->frames.front();
      if (frame->isMinimized()) frame->showNormal();
      m_pArea->setActiveSubWindow(frame);
      if (QWidget* top = m_pArea->window()) top->activateWindow();
    }
    return open;
  }
  if (m_pArea == nullptr) return nullptr;

  auto doc = std::make_unique<CVelkinDoc>();
  CVelkinDoc* raw = doc.get();
  // Adding may move the entries, so an SEntry pointer held across it goes stale; raw stays good
  // because the document itself is on the heap.
  m_entries.push_back(SEntry{std::move(doc), {}, {}});
  // The window is made only once the document has opened: a failed open
  // leaves the area, its windows and the active one as they were.
  if (!raw->OnOpenDocument(fullPath.c_str())) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [raw](const SEntry& entry) { return entry.doc.get() == raw; });
    if (it != m_entries.end()) m_entries.erase(it);
    return nullptr;
  }
  if (SEntry* entry = EntryOf(*raw)) entry->canonical = CanonicalDocumentPath(raw->GetPathName().Str());
  QMdiSubWindow* frame = CreateFrame(*raw);
  InitialUpdateFrame(frame);
  emit Changed();
  return raw;
}

// Needs the area set and the document already listed; OpenDocumentFile and NewWindow see to both
// before they call.
QMdiSubWindow* CDocTemplate::CreateFrame(CVelkinDoc& doc) {
  auto* view = new CVelkinView(doc, m_pHost);
  auto* frame = new QMdiSubWindow;
  frame->setWidget(view);
  frame->setAttribute(Qt::WA_DeleteOnClose);
  // One icon for every document window, read once.
  static const QIcon icon(QStringLiteral(":/velkin/exehdr.png"));
  frame->setWindowIcon(icon);
  m_pArea->addSubWindow(frame);
  SetUpFrameSystemMenu(*m_pArea, *frame);
  frame->hide();
  connect(frame, &QObject::destroyed, this, &CDocTemplate::OnFrameDestroyed);
  EntryOf(doc)->frames.push_back(frame);
  emit FrameCreated(view);
  return frame;
}

void CDocTemplate::InitialUpdateFrame(QMdiSubWindow* frame) {
  // Retitles all the document's windows, not just the new one: a second window turns the first
  // one's "LIBA.dll" into "LIBA.dll:1".
  if (SEntry* entry = EntryOf(*DocumentOf(frame))) UpdateTitles(*entry);
  ShowNewFrame(*m_pArea, *frame);
}

QMdiSubWindow* CDocTemplate::NewWindow(CVelkinDoc& doc) {
  if (m_pArea == nullptr || EntryOf(doc) == nullptr) return nullptr;
  QMdiSubWindow* frame = CreateFrame(doc);
  InitialUpdateFrame(frame);
  emit Changed();
  return frame;
}

void CDocTemplate::CloseDocument(CVelkinDoc& doc) {
  SEntry* entry = EntryOf(doc);
  if (entry == nullptr) return;
  // A copy, because each delete runs OnFrameDestroyed at once and shrinks entry->frames; the last
  // one removes the entry and the document, so neither entry nor doc may be used after the loop.
  const std::vector<QMdiSubWindow*> frames = entry->frames;
  for (QMdiSubWindow* frame : frames) delete frame;
}

void CDocTemplate::OnFrameDestroyed(QObject* frame) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    auto& frames = it->frames;
    // Only the address is compared, as the object is no longer a QMdiSubWindow.
    auto found = std::find(frames.begin(), frames.end(), frame);
    if (found == frames.end()) continue;
    frames.erase(found);
    if (frames.empty()) {
      // The frame has already deleted its child view, so nothing in it still refers to the
      // document destroyed here.
      m_entries.erase(it);
    } else {
      UpdateTitles(*it);
    }
    // The frame is half destroyed here (only its QObject part is left), and
    // the MDI area still names it as the current window until it is gone:
    // tell the listeners once the destruction has finished.
    QMetaObject::invokeMethod(this, [this] { emit Changed(); }, Qt::QueuedConnection);
    return;
  }
}

void CDocTemplate::UpdateTitles(SEntry& entry) {
  const QString title = ShownText(entry.doc->GetTitle().View());
  if (entry.frames.size() == 1) {
    entry.frames.front()->setWindowTitle(title);
    return;
  }
  // Numbers follow the position in the list, so they close up: when "LIBA.dll:2" of three goes,
  // the third window takes its number.
  for (std::size_t i = 0; i < entry.frames.size(); ++i) {
    entry.frames[i]->setWindowTitle(title + QLatin1Char(':') + QString::number(i + 1));
  }
}

std::vector<CVelkinDoc*> CDocTemplate::Documents() const {
  std::vector<CVelkinDoc*> docs;
  for (const SEntry& entry : m_entries) docs.push_back(entry.doc.get());
  return docs;
}

std::vector<CVelkinView*> CDocTemplate::Views(const CVelkinDoc& doc) const {
  std::vector<CVelkinView*> views;
  for (const SEntry& entry : m_entries) {
    if (entry.doc.get() != &doc) continue;
    for (QMdiSubWindow* frame : entry.frames) {
      if (auto* view = qobject_cast<CVelkinView*>(frame->widget())) views.push_back(view);
    }
  }
  return views;
}

// Gives null for a window that is not listed here, such as a process window in the same area.
CVelkinDoc* CDocTemplate::DocumentOf(const QMdiSubWindow* frame) const {
  for (const SEntry& entry : m_entries) {
    if (std::find(entry.frames.begin(), entry.frames.end(), frame) != entry.frames.end()) return entry.doc.get();
  }
  return nullptr;
}
