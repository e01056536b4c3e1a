#include "shell/QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGridLayout>
#include <QMessageBox>
#include <QStyle>

#include <algorithm>

#include "core/DisplayText.h"
#include "core/Messages.h"

void CWaitCursor::BeginBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CWaitCursor::EndBusy() { QApplication::restoreOverrideCursor(); }

void AppMessageBox(QWidget* owner, const QString& text, bool exclamation) {
  QMessageBox box(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromLatin1(kAppName), text,
                  QMessageBox::Ok, owner);
  // A message box is as wide as its text; a short text would leave the
  // caption cut. A spacer across the box keeps it wide enough for the
  // caption and the title bar's buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int buttons = 3 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Title bars often use a bold face: measure the caption in one.
    QFont font = QApplication::font();
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + buttons;
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(wanted - margins.left() - margins.right(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  const CDialogCursor arrow;
  box.exec();
}

void CMessageService::ShowMessage(const std::string& text, EMessageIcon icon) {
  QWidget* owner = m_pOwner ? m_pOwner.data() : QApplication::activeWindow();
  // A message names paths and modules as bytes; it is shown by the display
  // rule, keeping its own line breaks.
  AppMessageBox(owner, QString::fromStdString(DisplayText(text, EControls::keepNewlines)),
                icon == EMessageIcon::exclamation);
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

QString ShownText(std::string_view bytes) { return QString::fromStdString(DisplayText(bytes)); }

QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
