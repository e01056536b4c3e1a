#include "shell/SearchRootDialog.h"

#include <QApplication>
#include <QFile>

#include "core/SearchRoot.h"
#include "search/Directory.h"

CSearchRootDlg::CSearchRootDlg(const char* initialDir, QWidget* parent) : QFileDialog(parent) {
  if (initialDir != nullptr) CDirectory().ChangeDir(initialDir);
  setOption(QFileDialog::DontUseNativeDialog, true);
  setOption(QFileDialog::ShowDirsOnly, true);
  setFileMode(QFileDialog::Directory);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle(tr("Set Search Root"));
  setDirectory(QDir::currentPath());
  m_strShown = directory().absolutePath();
  connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
    if (!dir.isEmpty()) m_strShown = QDir(dir).absolutePath();
  });
  m_bAccepted = false;
}

CSearchRootDlg::~CSearchRootDlg() = default;

void CSearchRootDlg::accept() {
  m_bAccepted = true;
  m_strShown = directory().absolutePath();
  // Straight to the dialog's end: the file dialog's own accept would look at
  // the name field and might navigate instead of closing.
  QFileDialog::done(QDialog::Accepted);
}

bool CSearchRootDlg::GetChosenDir(CString& out) {
  // directory() follows every way the dialog moves (browsing, the path
  // field, setDirectory); the signal copy covers a dialog already torn down.
  const QString current = directory().absolutePath();
  const QString shown = current.isEmpty() ? m_strShown : current;
  CDirectory cursor;
  cursor.ChangeDir(QFile::encodeName(shown).constData());
  // Read back as the working directory, so the result is its full form.
  cursor.SetToCurrentDir();
  out = cursor.GetDir();
  return m_bAccepted;
}

void RunSetSearchRoot(QWidget* parent) {
  if (parent == nullptr) parent = QApplication::activeWindow();
  CSearchRootDlg dlg(SearchRoot().GetString(), parent);
  dlg.exec();
  CString chosen;
  if (dlg.GetChosenDir(chosen)) StoreSearchRoot(chosen);
}
