/*
 * Gives document windows names that can be told apart and lets the user pick one from a filtered
 * list. DistinctWindowNames groups windows by title and, where a title is shared, adds folders
 * that FoldersOf cuts from the path and Tail joins again. The dialog takes names and paths as
 * lists parallel to the windows and keeps each window's index in its line. ApplyFilter hides lines
 * without removing them, so Selected can still turn the current line back into a window by that
 * index.
 */
#include "shell/WindowList.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "shell/QtServices.h"

namespace {

// The folders of a path, outermost first ("/a/b/c.dll" gives "a", "b").
std::vector<std::string> FoldersOf(const std::string& path) {
  std::vector<std::string> folders;
  std::size_t at = 0;
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos) return folders;
  while (at < last) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos || next > last) next = last;
    // The leading slash, or a doubled one, leaves an empty piece between at and next, which is no
    // folder.
    if (next > at) folders.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return folders;
}

// The last count folders of folders, joined, with "…/" (or "/" when they
// are all of them) before.
std::string Tail(const std::vector<std::string>& folders, std::size_t count) {
  count = std::min(count, folders.size());
  std::string out = count < folders.size() ? "\xE2\x80\xA6/" : "/";
  for (std::size_t i = folders.size() - count; i < folders.size(); ++i) {
    out += folders[i];
    if (i + 1 < folders.size()) out += '/';
  }
  return out;
}

}  // namespace

// The result is parallel to windows: the map is ordered by title, but it holds indexes, so each
// name is written back to its window's own place. A title that occurs once stays as it is.
std::vector<QString> DistinctWindowNames(const std::vector<SWindowName>& windows) {
  std::vector<QString> names;
  names.reserve(windows.size());
  std::map<QString, std::vector<std::size_t>> byTitle;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    names.push_back(windows[i].title);
    byTitle[windows[i].title].push_back(i);
  }
  for (const auto& [title, group] : byTitle) {
    if (group.size() < 2) continue;
    std::vector<std::vector<std::string>> folders;
    std::size_t deepest = 0;
    for (std::size_t i : group) {
      folders.push_back(FoldersOf(windows[i].path));
      deepest = std::max(deepest, folders.back().size());
    }
    // As few folders as make every tail of the group differ, by the folders
    // themselves: "/lib" and ".../usr/lib" would show one "lib" twice.
    std::size_t count = 1;
    // For /x/a/c.dll and /y/a/c.dll one folder gives "a" twice, so count goes on to 2, the
    // deepest, and the loop ends without a test: the names become "c.dll (/x/a)" and "c.dll
    // (/y/a)". Windows of one and the same path also end at the deepest count.
    for (; count < deepest; ++count) {
      std::vector<std::vector<std::string>> tails;
      // A path with fewer than count folders gives all it has; without the min the iterator would
      // go before begin().
      for (const auto& f : folders) tails.emplace_back(f.end() - static_cast<std::ptrdiff_t>(std::min(count, f.size())), f.end());
      // Sorting brings equal tails side by side, the only place adjacent_find looks.
      std::sort(tails.begin(), tails.end());
      if (std::adjacent_find(tails.begin(), tails.end()) == tails.end()) break;
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
      names[group[k]] = title + QStringLiteral(" (") + ShownText(Tail(folders[k], count)) + QLatin1Char(')');
    }
  }
  return names;
}

CMoreWindowsDlg::CMoreWindowsDlg(QWidget* parent, const std::vector<QMdiSubWindow*>& windows,
                                 const std::vector<QString>& names, const std::vector<std::string>& paths,
                                 QMdiSubWindow* current)
    : QDialog(parent), m_windows(windows) {
  setWindowTitle(QStringLiteral("Select Window"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("&Filter:"), this);
  m_pFilter = new QLineEdit(this);
  m_pFilter->setPlaceholderText(QStringLiteral("Part of a name or path"));
  m_pFilter->setClearButtonEnabled(true);
  label->setBuddy(m_pFilter);
  layout->addWidget(label);
  layout->addWidget(m_pFilter);
  m_pList = new QTreeWidget(this);
  m_pList->setHeaderLabels({QStringLiteral("Window"), QStringLiteral("Path")});
  m_pList->setRootIsDecorated(false);
  m_pList->setUniformRowHeights(true);
  m_pList->setAllColumnsShowFocus(true);
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  // A path too long for its column keeps its file name.
  m_pList->setTextElideMode(Qt::ElideMiddle);
  layout->addWidget(m_pList, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);

  QList<QTreeWidgetItem*> items;
  QTreeWidgetItem* currentItem = nullptr;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto* item = new QTreeWidgetItem({i < names.size() ? names[i] : QString(),
                                      i < paths.size() ? ShownText(paths[i]) : QString()});
    // The index into m_windows, which Selected reads back.
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    items << item;
    if (windows[i] == current) currentItem = item;
  }
  m_pList->addTopLevelItems(items);
  m_pList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // When current is null or not in the list, the first line is selected, so OK has a window to
  // return unless the list is empty.
  if (currentItem == nullptr && !items.isEmpty()) currentItem = items.front();
  if (currentItem != nullptr) m_pList->setCurrentItem(currentItem);

  connect(m_pFilter, &QLineEdit::textChanged, this, &CMoreWindowsDlg::ApplyFilter);
  connect(m_pList, &QTreeWidget::itemActivated, this, [this] { accept(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(640, 400);
  m_pFilter->setFocus();
}

void CMoreWindowsDlg::ApplyFilter(const QString& text) {
  QTreeWidgetItem* firstShown = nullptr;
  for (int row = 0; row < m_pList->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = m_pList->topLevelItem(row);
    const bool keep = text.isEmpty() || item->text(0).contains(text, Qt::CaseInsensitive) ||
                      item->text(1).contains(text, Qt::CaseInsensitive);
    item->setHidden(!keep);
    if (keep && firstShown == nullptr) firstShown = item;
  }
  // The selection stays on a line that is shown.
  QTreeWidgetItem* current = m_pList->currentItem();
  // With no line kept, firstShown is null and Selected returns null; the next text that matches
  // something selects its first line.
  if (current == nullptr || current->isHidden()) m_pList->setCurrentItem(firstShown);
}

// A hidden line counts as no selection, so OK can't return a window the filter has taken out of
// sight.
QMdiSubWindow* CMoreWindowsDlg::Selected() const {
  QTreeWidgetItem* item = m_pList->currentItem();
  if (item == nullptr || item->isHidden()) return nullptr;
  const auto index = item->data(0, Qt::UserRole).toULongLong();
  return index < m_windows.size() ? m_windows[index] : nullptr;
}

QStringList CMoreWindowsDlg::VisibleNames() const {
  QStringList names;
  for (int row = 0; row < m_pList->topLevelItemCount(); ++row) {
    if (!m_pList->topLevelItem(row)->isHidden()) names << m_pList->topLevelItem(row)->text(0);
  }
  return names;
}
