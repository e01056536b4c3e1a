/*
 * Lets the user edit their own folders inside the list of places the loader searches. The list
 * widget is the only store: LineOf puts the path and two marks into each line's data, and the
 * other methods read those rather than the shown text. Adding and moving keep the user's lines
 * together, and the loader's lines can't be changed. RunSearchFolders opens the dialog on the
 * locator's order and, after OK, passes the result of Folders to the locator and then to the
 * profile; Cancel changes neither.
 */
#include "shell/SearchFoldersDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/Services.h"
#include "search/SearchRoot.h"
#include "shell/QtServices.h"

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kUserRole = Qt::UserRole + 1;
constexpr int kAfterRole = Qt::UserRole + 2;  // a folder searched after the user's
constexpr const char* kMsgNotSaved = "The search folders could not be written to the profile.";

// The label alone decides whether a line is the user's and can be edited.
QListWidgetItem* LineOf(const CLocatorDir& dir) {
  const bool user = dir.label == kLabelProfile;
  auto* item = new QListWidgetItem(ShownText(dir.path) + QStringLiteral("  (") + QString::fromStdString(dir.label) +
                                   QLatin1Char(')'));
  // Kept as bytes beside the shown text, so that Folders returns the path exactly as it came in,
  // however it is displayed.
  item->setData(kPathRole, QByteArray::fromStdString(dir.path));
  item->setData(kUserRole, user);
  // Marks where the user's block must end, which FirstUserRow needs when there is no user folder
  // yet.
  item->setData(kAfterRole, dir.label == "WINEPATH" || dir.origin == EModuleOrigin::toolchain);
  // The loader's own folders are shown for their place only.
  if (!user) item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
  return item;
}

}  // namespace

CSearchFoldersDlg::CSearchFoldersDlg(QWidget* parent, const std::vector<CLocatorDir>& order) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Search Folders"));
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral("Modules are looked for in these folders, top first. Your folders "
                                         "(profile) come after --path and VELKIN_PATH; files opened from now "
                                         "on use them."),
                          this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* row = new QHBoxLayout;
  m_pList = new QListWidget(this);
  m_pList->setTextElideMode(Qt::ElideMiddle);
  for (const CLocatorDir& dir : order) m_pList->addItem(LineOf(dir));
  row->addWidget(m_pList, 1);
  auto* side = new QVBoxLayout;
  m_pAdd = new QPushButton(QStringLiteral("&Add..."), this);
  m_pRemove = new QPushButton(QStringLiteral("&Remove"), this);
  m_pUp = new QPushButton(QStringLiteral("Move &Up"), this);
  m_pDown = new QPushButton(QStringLiteral("Move &Down"), this);
  for (QPushButton* button : {m_pAdd, m_pRemove, m_pUp, m_pDown}) {
    // Buttons in a dialog are auto-default otherwise, and Enter could then press one of these
    // instead of OK.
    button->setAutoDefault(false);
    side->addWidget(button);
  }
  side->addStretch(1);
  row->addLayout(side);
  layout->addLayout(row, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);

  connect(m_pAdd, &QPushButton::clicked, this, &CSearchFoldersDlg::OnAdd);
  connect(m_pRemove, &QPushButton::clicked, this, &CSearchFoldersDlg::RemoveSelected);
  connect(m_pUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
  connect(m_pDown, &QPushButton::clicked, this, [this] { MoveSelected(+1); });
  connect(m_pList, &QListWidget::currentRowChanged, this, &CSearchFoldersDlg::UpdateButtons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(640, 360);
  // Sets the buttons' first state, as the signal connected above reports only later changes of the
  // current row.
  UpdateButtons();
}

int CSearchFoldersDlg::FirstUserRow() const {
  // The user's folders follow --path and VELKIN_PATH, and come before
  // WINEPATH and the toolchains' folders.
  for (int i = 0; i < m_pList->count(); ++i) {
    // With --path, VELKIN_PATH and WINEPATH as rows 0 to 2 and no user folder, this gives 2, the
    // place where the first one goes.
    if (m_pList->item(i)->data(kUserRole).toBool() || m_pList->item(i)->data(kAfterRole).toBool()) return i;
  }
  // No user folder and nothing that must follow one: a new folder goes at the end.
  return m_pList->count();
}

// List order is search order, so the result can be stored as it is.
std::vector<std::string> CSearchFoldersDlg::Folders() const {
  std::vector<std::string> folders;
  for (int i = 0; i < m_pList->count(); ++i) {
    if (m_pList->item(i)->data(kUserRole).toBool()) folders.push_back(m_pList->item(i)->data(kPathRole).toByteArray().toStdString());
  }
  return folders;
}

void CSearchFoldersDlg::AddFolder(const std::string& dir) {
  if (dir.empty()) return;
  for (int i = 0; i < m_pList->count(); ++i) {
    // Paths are compared byte by byte, so "/a" and "/a/" count as two folders. Only the user's
    // lines are compared: a folder the loader already lists can still be added. A match is made
    // current instead of added.
    if (m_pList->item(i)->data(kUserRole).toBool() && m_pList->item(i)->data(kPathRole).toByteArray().toStdString() == dir) {
      m_pList->setCurrentRow(i);
      return;
    }
  }
  // Starts at the user's block, and the loop below steps past it. With user folders in rows 1 and
  // 2 and WINEPATH in row 3, the new one goes in at 3 and WINEPATH moves down.
  int at = FirstUserRow();
  while (at < m_pList->count() && m_pList->item(at)->data(kUserRole).toBool()) ++at;
  // The profile label makes LineOf mark the new line as the user's.
  m_pList->insertItem(at, LineOf(CLocatorDir{dir, kLabelProfile, EModuleOrigin::user}));
  m_pList->setCurrentRow(at);
  UpdateButtons();
}

void CSearchFoldersDlg::RemoveSelected() {
  const int row = m_pList->currentRow();
  if (row < 0 || !m_pList->item(row)->data(kUserRole).toBool()) return;
  // takeItem hands the item over to the caller, so it must be deleted here.
  delete m_pList->takeItem(row);
  UpdateButtons();
}

void CSearchFoldersDlg::MoveSelected(int by) {
  const int row = m_pList->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= m_pList->count()) return;
  // Both the line and its neighbour must be the user's, which keeps a folder from leaving the
  // block: moving the last one down would aim at a loader's line and does nothing.
  if (!m_pList->item(row)->data(kUserRole).toBool() || !m_pList->item(to)->data(kUserRole).toBool()) return;
  QListWidgetItem* item = m_pList->takeItem(row);
  m_pList->insertItem(to, item);
  // Taking the item out made another line current; setting it again lets repeated clicks move the
  // same folder.
  m_pList->setCurrentRow(to);
  UpdateButtons();
}

// Enables a button just when RemoveSelected or MoveSelected would act on the current line, so the
// conditions here and there must change together.
void CSearchFoldersDlg::UpdateButtons() {
  const int row = m_pList->currentRow();
  const bool user = row >= 0 && m_pList->item(row)->data(kUserRole).toBool();
  auto userAt = [this](int r) { return r >= 0 && r < m_pList->count() && m_pList->item(r)->data(kUserRole).toBool(); };
  m_pRemove->setEnabled(user);
  m_pUp->setEnabled(user && userAt(row - 1));
  m_pDown->setEnabled(user && userAt(row + 1));
}

void CSearchFoldersDlg::OnAdd() {
  const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Add Search Folder"), QString(),
                                                        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // The picker returns an empty string when cancelled. encodeName turns the name into the bytes
  // the file system uses, the form in which paths are kept here.
  if (!dir.isEmpty()) AddFolder(QFile::encodeName(dir).toStdString());
}

void RunSearchFolders(QWidget* parent, EImageMachine machine, const std::string& appDir) {
  CModuleLocator& locator = CModuleLocator::Instance();
  CSearchFoldersDlg dialog(parent, locator.SearchPath(machine, appDir));
  if (dialog.exec() != QDialog::Accepted) return;
  const std::vector<std::string> folders = dialog.Folders();
  // The locator gets the folders before they are written, so a failed write is reported but does
  // not take them back from this session.
  locator.SetProfileDirs(folders);
  if (!WriteSearchFolders(folders) && Services().messages != nullptr) {
    Services().messages->ShowMessage(kMsgNotSaved, EMessageIcon::exclamation);
  }
}
