#include "shell/QtServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMessageBox>
#include <QStyle>

#include <algorithm>

#include "core/DisplayText.h"
#include "core/Messages.h"

void CWaitCursor::BeginBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }

void CWaitCursor::EndBusy() { QApplication::restoreOverrideCursor(); }

int CaptionWidth(const QString& caption, const QWidget& window) {
  int text = 0;
  for (QFont font : {QFontDatabase::systemFont(QFontDatabase::TitleFont), QApplication::font()}) {
    text = std::max(text, QFontMetrics(font).horizontalAdvance(caption));
    font.setBold(true);
    text = std::max(text, QFontMetrics(font).horizontalAdvance(caption));
  }
  // The icon at the left, three buttons at the right and the padding around
  // each: a title bar's height apiece, and one more for the frame.
  const int bar = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), QFontMetrics(window.font()).height() + 8);
  return text + text / 8 + 5 * bar;
}

void AppMessageBox(QWidget* owner, const QString& text, bool exclamation) {
  QMessageBox box(exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromLatin1(kAppName), text,
                  QMessageBox::Ok, owner);
  // A message box is as wide as its text; a short text would leave the
  // caption cut. A spacer across the box keeps it wide enough for the
  // caption in the title font the platform reports (in its bold form too,
  // which many window managers use) and for the frame's icon and buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int wanted = CaptionWidth(box.windowTitle(), box);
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
