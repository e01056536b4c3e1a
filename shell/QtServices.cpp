#include "shell/QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>

#include <algorithm>

#include "core/DisplayText.h"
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
  // Each line holds one name or one path: each is decoded by the display
  // rule on its own, so one name that is not UTF-8 leaves the others alone.
  // Controls stay as they are; the text is data for other programs.
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    decoded += DisplayText(std::string_view(text).substr(at, end - at), EControls::keep);
    at = end;
  }
  clipboard->setText(QString::fromStdString(decoded));
  return true;
}

QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
