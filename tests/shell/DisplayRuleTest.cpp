// Names and paths that are not UTF-8, as every part of the desktop program
// shows them: by the display rule (here a Windows-1252 byte, 0xE9, shows as
// U+00E9), never as U+FFFD.

#include <QMenu>
#include <QMessageBox>

#include <string>

#include "ShellTest.h"
#include "core/Messages.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"

namespace shelltest {
namespace {

// Opens a PE file whose directory and file name both hold the byte 0xE9, then checks each place
// that shows the name or path: the window titles, the Window and File menus, the Locate DLL
// results and a message box. The checks share one running frame and depend on their order, since
// the document opened first is what the menus list and where Locate DLL starts. Modal windows are
// read by callbacks that are armed before the step that opens them.
const QString kE = QString(QChar(0xE9));
const QChar kReplacement(0xFFFD);

QStringList VisibleTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (action->isVisible() && !action->isSeparator()) texts << action->text();
  }
  return texts;
}

// Gives null when no menu has this title, so the caller asserts before it reads the menu.
QMenu* MenuTitled(CMainFrame& frame, const QString& title) {
  for (QMenu* menu : frame.CurrentMenus()) {
    if (menu->title() == title) return menu;
  }
  return nullptr;
}

TEST_F(ShellTest, NamesThatAreNotUtf8ShowByTheDisplayRule) {
  // The DLL lies in the 0xE9 directory as well, so the path that the search finds carries the byte
  // too.
  WritePe(m_tree.Path("d\xE9/ZLIB1.DLL"), {}, true);
  const std::string app = WritePe(m_tree.Path("d\xE9/caf\xE9.exe"), {"ZLIB1.DLL"});
  Start();
  SearchRoot() = CString(m_tree.Root());
  ASSERT_NE(m_app->OpenDocumentFile(app.c_str()), nullptr);
  const QString name = QStringLiteral("caf") + kE + QStringLiteral(".exe");

  EXPECT_EQ(Frame().MdiArea()->currentSubWindow()->windowTitle(), name);
  EXPECT_EQ(Frame().windowTitle(), QString::fromLatin1(kAppName) + QStringLiteral(" - ") + name);
  QMenu* window = MenuTitled(Frame(), QStringLiteral("&Window"));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(VisibleTexts(window).contains(QStringLiteral("&1 ") + name)) << VisibleTexts(window).join('|').toStdString();
  const QStringList file = VisibleTexts(Frame().CurrentMenus().front());
  bool recent = false;
  // Only the start and the end of the entry are compared, because the menu may shorten a path in
  // its middle.
  for (const QString& text : file) recent = recent || (text.startsWith(QStringLiteral("&1 ")) && text.endsWith(name));
  EXPECT_TRUE(recent) << file.join('|').toStdString();

  // The results dialog of Locate DLL on ZLIB1.DLL.
  QStringList lines;
  auto seen = OnNextModal([&](QWidget* modal) {
    if (auto* dialog = qobject_cast<CSearchResultsDlg*>(modal)) lines = dialog->Lines();
  });
  CVelkinView* view = ActiveView();
  ASSERT_NE(view, nullptr);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(3, 2 * view->LineHeight() + 2));
  Frame().OnCommand(ID_LOCATE_DLL);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(lines, QStringList({QString::fromStdString(m_tree.Root()) + QStringLiteral("/d") + kE +
                                QStringLiteral("/ZLIB1.DLL")}));

  // A message box, with its own line breaks kept.
  QString text;
  seen = OnNextModal([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
  });
  // No such file was made, so the open fails and its message names the path.
  EXPECT_EQ(m_app->OpenDocumentFile(m_tree.Path("gone\xE9.exe").c_str()), nullptr);
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(text.startsWith(QString::fromStdString(m_tree.Root()) + QStringLiteral("/gone") + kE +
                              QStringLiteral(".exe\nCannot find this file.")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(kReplacement));
}

}  // namespace
}  // namespace shelltest
