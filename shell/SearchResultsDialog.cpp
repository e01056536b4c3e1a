#include "shell/SearchResultsDialog.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

#include "core/Explode.h"
#include "core/Services.h"
#include "platform/StringArray.h"
#include "shell/DialogUnits.h"
#include "shell/QtServices.h"

CSearchResultsDlg::CSearchResultsDlg(QWidget* parent, const CStringArray* results)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_pResults(results) {
  setWindowTitle(QStringLiteral("DLL Search Results"));
  const CDialogUnits du(*this);
  setFixedSize(du.Size(279, 102));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(223, 6, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(du.Rect(223, 23, 50, 14));
  m_pCopy = new QPushButton(QStringLiteral("&Copy"), this);
  m_pCopy->setGeometry(du.Rect(223, 40, 50, 14));
  m_pCopy->setAutoDefault(false);
  m_pCopy->setToolTip(QStringLiteral("Copy the selected paths to the Clipboard"));
  m_listResults = new QListWidget(this);
  m_listResults->setGeometry(du.Rect(5, 5, 213, 93));
  m_listResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_listResults->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A path wider than the list keeps its start and its file name.
  m_listResults->setTextElideMode(Qt::ElideMiddle);
  m_listResults->setWordWrap(false);
  m_listResults->setUniformItemSizes(true);
  m_listResults->setSelectionMode(QAbstractItemView::ExtendedSelection);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_pCopy, &QPushButton::clicked, this, &CSearchResultsDlg::OnCopy);
  auto* copyKey = new QShortcut(QKeySequence::Copy, this);
  connect(copyKey, &QShortcut::activated, this, &CSearchResultsDlg::OnCopy);
  // The list would copy its current line's text itself.
  m_listResults->installEventFilter(this);
  connect(m_listResults, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { OnOpenLine(m_listResults->row(item)); });
  setTabOrder(ok, cancel);
  setTabOrder(cancel, m_pCopy);
  setTabOrder(m_pCopy, m_listResults);

  if (m_pResults != nullptr) Fill(*m_pResults);
  ok->setFocus();
  PlaceInOwner(*this, parent, 0, 0);
}

void CSearchResultsDlg::Fill(const CStringArray& results) {
  // A sorted list box, comparing without regard to case: a line goes after
  // every line that does not sort after it, so lines equal but for case keep
  // the search's order. One stable sort gives that order; the list takes
  // all lines at once. Each line keeps the path it shows, for opening and
  // copying it as the bytes it is.
  struct SLine {
    QString text;
    QString key;  // the text case-folded, as a case-blind comparison sees it
    const CString* path;
  };
  std::vector<SLine> lines;
  lines.reserve(static_cast<std::size_t>(results.GetSize()));
  for (const CString& path : results) {
    QString text = ShownText(path.View());
    QString key = text.toCaseFolded();
    lines.push_back({std::move(text), std::move(key), &path});
  }
  // Comparing the folded texts orders as a case-blind comparison of the
  // texts does, without folding each character again at every comparison.
  std::stable_sort(lines.begin(), lines.end(), [](const SLine& a, const SLine& b) { return a.key < b.key; });
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(lines.size()));
  m_paths.reserve(lines.size());
  for (const SLine& line : lines) {
    texts << line.text;
    m_paths.push_back(line.path->Str());
  }
  m_listResults->addItems(texts);
}

bool CSearchResultsDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_listResults && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    OnCopy();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

QStringList CSearchResultsDlg::Lines() const {
  QStringList lines;
  for (int row = 0; row < m_listResults->count(); ++row) lines << m_listResults->item(row)->text();
  return lines;
}

std::vector<std::string> CSearchResultsDlg::SelectedPaths() const {
  std::vector<std::string> paths;
  for (int row = 0; row < m_listResults->count(); ++row) {
    if (m_listResults->item(row)->isSelected() && static_cast<std::size_t>(row) < m_paths.size()) {
      paths.push_back(m_paths[static_cast<std::size_t>(row)]);
    }
  }
  return paths;
}

void CSearchResultsDlg::OnCopy() const {
  const std::vector<std::string> paths = SelectedPaths();
  if (paths.empty() || Services().clipboard == nullptr) return;
  std::string text;
  for (const std::string& path : paths) text += path + '\n';
  Services().clipboard->SetText(text);
}

void CSearchResultsDlg::OnOpenLine(int row) {
  if (m_pHost == nullptr || row < 0 || static_cast<std::size_t>(row) >= m_paths.size()) return;
  // The file opens in a window of its own behind the dialog, through the
  // program's one open operation; the dialog stays for the other lines.
  m_pHost->OpenDocumentFile(m_paths[static_cast<std::size_t>(row)].c_str());
}
