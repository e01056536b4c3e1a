#include "shell/QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>

#include "core/Messages.h"

void CWaitCursor::BeginBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CWaitCursor::EndBusy() { QApplication::restoreOverrideCursor(); }

void AppMessageBox(QWidget* owner, const QString& text, bool exclamation) {
  QMessageBox box(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromLatin1(kAppName), text,
                  QMessageBox::Ok, owner);
  box.exec();
}

void CMessageService::ShowMessage(const std::string& text, EMessageIcon icon) {
  QWidget* owner = m_pOwner ? m_pOwner.data() : QApplication::activeWindow();
  AppMessageBox(owner, FromPath(text), icon == EMessageIcon::exclamation);
}

bool CClipboardService::SetText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(FromPath(text));
  return true;
}

QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
