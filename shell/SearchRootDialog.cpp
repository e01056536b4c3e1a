#include "shell/SearchRootDialog.h"

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QAbstractItemView>
#include <QEvent>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <fcntl.h>
#include <unistd.h>

#include "search/SearchRoot.h"
#include "core/Services.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "directory/Directory.h"

namespace {

constexpr const char* kMsgRootTooLong = "%1\nThis directory's path is too long to be the search root.";
constexpr const char* kMsgRootUnusable = "%1\nThis directory cannot be the search root.";
constexpr const char* kMsgNotAFolder = "%1\nThis is not a folder.";

void ShowRefusal(const char* format, const std::string& path) {
  std::string text = format;
  text.replace(text.find("%1"), 2, path);
  if (Services().messages != nullptr) Services().messages->ShowMessage(text, EMessageIcon::exclamation);
}

}  // namespace

CSearchRootDlg::CSearchRootDlg(const char* initialDir, QWidget* parent) : QFileDialog(parent) {
  if (initialDir != nullptr) CDirectory().ChangeDir(initialDir);
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::ShowDirsOnly, true);
  setFileMode(QFileDialog::Directory);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle(tr("Set Search Root"));
  // The working directory by its bytes; Qt's own reading of it would lose
  // any that are not valid text.
  const QByteArray here = QByteArray::fromStdString(CurrentDirAnyLength());
  QString shown = here.isEmpty() ? QDir::currentPath() : QFile::decodeName(here);
  if (!here.isEmpty() && QFile::encodeName(shown) != here) {
    m_fdStandIn = ::open(here.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fdStandIn >= 0) {
      m_strStandIn = QStringLiteral("/proc/self/fd/%1").arg(m_fdStandIn);
      m_standInBytes = here;
      if (QFileInfo(m_strStandIn).isDir()) {
        shown = m_strStandIn;
      } else {
        m_strStandIn.clear();  // no /proc: the dialog can only show the name
      }
    }
  }
  setDirectory(shown);
  m_strShown = directory().absolutePath();
  connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
    if (!dir.isEmpty()) m_strShown = QDir(dir).absolutePath();
  });
  m_bAccepted = false;
  // The field takes the folder selected in the list, or a path typed to go
  // to; it says so.
  setLabelText(QFileDialog::FileName, tr("Folder:"));
  if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    edit->setPlaceholderText(tr("Type a folder and press Enter to go there"));
    // Qt's dialog fills the field with the name of the folder selected in
    // the list, and selects the folder whose name is typed: what the user
    // did last tells a choice from a path to go to.
    connect(edit, &QLineEdit::textEdited, this, [this] { m_bTyped = true; });
  }
  for (const char* name : {"listView", "treeView"}) {
    if (auto* view = findChild<QAbstractItemView*>(QLatin1String(name))) {
      view->viewport()->installEventFilter(this);
      view->installEventFilter(this);
    }
  }
  // Qt's dialog disables its Choose button while the name field holds text
  // that names no directory; here typed text is ignored, so the button
  // stays usable whatever the field holds.
  if (auto* box = findChild<QDialogButtonBox*>()) {
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) button->installEventFilter(this);
    }
  }
}

bool CSearchRootDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) {
    if (watched != nullptr && (watched->objectName() == QLatin1String("listView") ||
                               watched->objectName() == QLatin1String("treeView") ||
                               (watched->parent() != nullptr &&
                                (watched->parent()->objectName() == QLatin1String("listView") ||
                                 watched->parent()->objectName() == QLatin1String("treeView"))))) {
      m_bTyped = false;
    }
  }
  if (event->type() == QEvent::EnabledChange) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button != nullptr && !button->isEnabled()) button->setEnabled(true);
  }
  return QFileDialog::eventFilter(watched, event);
}

CSearchRootDlg::~CSearchRootDlg() {
  if (m_fdStandIn >= 0) ::close(m_fdStandIn);
}

QString CSearchRootDlg::SelectedFolder() const {
  // The list and the detail view share one selection.
  for (const char* name : {"listView", "treeView"}) {
    auto* view = findChild<QAbstractItemView*>(QLatin1String(name));
    if (view == nullptr || view->selectionModel() == nullptr) continue;
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    if (model == nullptr) continue;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
      if (model->isDir(index)) return QDir(model->filePath(index)).absolutePath();
    }
  }
  return {};
}

void CSearchRootDlg::accept() {
  auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QString typed = edit != nullptr ? edit->text().trimmed() : QString();
  const QString selected = SelectedFolder();
  if (!typed.isEmpty() && (m_bTyped || selected.isEmpty() || QFileInfo(selected).fileName() != typed)) {
    // A typed path, from the folder on show: a folder is entered (the dialog
    // stays, showing it), anything else is refused.
    const QString target = QDir::cleanPath(QDir(directory().absolutePath()).absoluteFilePath(typed));
    if (QFileInfo(target).isDir()) {
      setDirectory(target);
      m_strShown = directory().absolutePath();
      edit->clear();
      m_bTyped = false;
    } else {
      ShowRefusal(kMsgNotAFolder, QFile::encodeName(target).toStdString());
    }
    return;
  }
  m_bAccepted = true;
  // The folder selected in the list, else the one on show.
  m_strChosen = selected.isEmpty() ? directory().absolutePath() : selected;
  m_strShown = m_strChosen;
  // Straight to the dialog's end: the file dialog's own accept would look at
  // the name field and might navigate instead of closing.
  QFileDialog::done(QDialog::Accepted);
}

QString CSearchRootDlg::ShownDir() const {
  // A confirmed choice is the folder chosen. Otherwise directory() follows
  // every way the dialog moves (browsing, the path field, setDirectory); the
  // signal copy covers a dialog already torn down.
  if (m_bAccepted && !m_strChosen.isEmpty()) return m_strChosen;
  const QString current = directory().absolutePath();
  return current.isEmpty() ? m_strShown : current;
}

QByteArray CSearchRootDlg::ShownBytes() const {
  const QString shown = ShownDir();
  if (!m_strStandIn.isEmpty() &&
      (shown == m_strStandIn || shown.startsWith(m_strStandIn + QLatin1Char('/')))) {
    return m_standInBytes + QFile::encodeName(shown.mid(m_strStandIn.size()));
  }
  return QFile::encodeName(shown);
}

bool CSearchRootDlg::GetChosenDir(CString& out) {
  out = CString();
  const QByteArray shown = ShownBytes();
  // A cursor that can't stand on the directory would read back whatever the
  // working directory was before: another directory than the one on show.
  if (static_cast<std::size_t>(shown.size()) > kMaxPathChars) return m_bAccepted;
  CDirectory cursor;
  if (!cursor.ChangeDir(shown.constData())) return m_bAccepted;
  // Read back as the working directory, so the result is its full form.
  if (cursor.SetToCurrentDir()) out = cursor.GetDir();
  return m_bAccepted;
}

void RunSetSearchRoot(QWidget* parent) {
  if (parent == nullptr) parent = QApplication::activeWindow();
  CSearchRootDlg dlg(SearchRoot().GetString(), parent);
  dlg.exec();
  CString chosen;
  if (!dlg.GetChosenDir(chosen)) return;
  if (!chosen.IsEmpty()) {
    StoreSearchRoot(chosen);
    return;
  }
  const QByteArray shown = dlg.ShownBytes();
  ShowRefusal(static_cast<std::size_t>(shown.size()) > kMaxPathChars ? kMsgRootTooLong : kMsgRootUnusable,
              shown.toStdString());
}
