#pragma once
// The core's framework services implemented with Qt: the wait cursor, the
// message box and the clipboard.

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <string>
#include <string_view>

#include "core/Services.h"

// The wait cursor as an override cursor; Qt stacks override cursors, so
// nested guards restore in order.
class CWaitCursor : public IBusyIndicator {
 public:
  void BeginBusy() override;
  void EndBusy() override;
};

// The normal arrow for the life of the object when the wait cursor is on:
// a dialog shown from inside a long handler is not busy itself.
class CDialogCursor {
 public:
  CDialogCursor() : m_bPushed(QApplication::overrideCursor() != nullptr) {
    if (m_bPushed) QApplication::setOverrideCursor(Qt::ArrowCursor);
  }
  ~CDialogCursor() {
    if (m_bPushed) QApplication::restoreOverrideCursor();
  }
  CDialogCursor(const CDialogCursor&) = delete;
  CDialogCursor& operator=(const CDialogCursor&) = delete;

 private:
  bool m_bPushed;
};

// A message box with the application's name as caption, owned by the main
// window.
class CMessageService : public IMessageBox {
 public:
  void SetOwner(QWidget* owner) { m_pOwner = owner; }
  void ShowMessage(const std::string& text, EMessageIcon icon) override;

 private:
  QPointer<QWidget> m_pOwner;
};

class CClipboardService : public IClipboard {
 public:
  bool SetText(const std::string& text) override;
};

// How wide a window must be for the window manager to show caption whole in
// its title bar.
int CaptionWidth(const QString& caption, const QWidget& window);

// Shows a message box with the application's name as caption and the given
// text; exclamation selects the warning icon, otherwise there is none. The
// box is wide enough for its whole caption and shows the normal arrow.
void AppMessageBox(QWidget* owner, const QString& text, bool exclamation);

// A name or path (bytes) as the windows show it: by the display rule, with
// controls escaped. Only for showing; a path that goes back to the file
// system stays bytes.
QString ShownText(std::string_view bytes);

// Paths are byte strings; these convert them the way Qt's file functions
// do, for handing a path to a Qt file API (and taking one back).
QString FromPath(const std::string& path);
std::string ToPath(const QString& path);
