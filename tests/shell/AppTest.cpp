// The application object and the main frame: start-up, the roads into
// OpenDocumentFile, Explode References, menus and command states, the
// recent-file list and failures.

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "ShellTest.h"
#include "core/Messages.h"
#include "platform/ProfileFile.h"
#include "shell/AboutDialog.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/SingleInstance.h"

namespace shelltest {
namespace {

using AppTest = ShellTest;

// Collects the texts as the menu bar holds them now, with "&" before each mnemonic and in bar
// order. A comparison with the result thus checks the order as well, and a second call after a
// document opens or closes sees the bar that replaced the first.
QStringList MenuTitles(CMainFrame& frame) {
  QStringList titles;
  for (QAction* action : frame.menuBar()->actions()) titles << action->text();
  return titles;
}

// The caption with no document open. With one, the tests add " - " and the document's name, in
// brackets when its window is maximized; message boxes carry it bare.
const QString kTitle = QString::fromLatin1(kAppName);

TEST_F(AppTest, StartsWithoutDocumentOnMenuTwo) {
  Start();
  EXPECT_TRUE(Docs().empty());
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&View", "&Help"}));
  EXPECT_EQ(Frame().windowTitle(), kTitle);
  EXPECT_EQ(Frame().MessagePaneText(), QStringLiteral("Ready"));
  for (int id : {ID_FILE_NEW, ID_FILE_SAVE, ID_EDIT_COPY, ID_FILE_PRINT, ID_LOCATE_DLL, ID_LOCATE_USAGE}) {
    EXPECT_FALSE(Frame().Action(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(Frame().Action(ID_FILE_OPEN)->isEnabled());
  EXPECT_FALSE(Frame().Action(ID_EXPLODE_REFERENCES)->isChecked()) << "explode is off at every start";
}

TEST_F(AppTest, CommandLineIsOnePathAndSwitchesToMenuThree) {
  const std::string path = WritePe(m_tree.Path("my tool.exe"), {"NOWHERE.DLL"});
  // The name on the command line is relative, so the working directory has to be set before Start.
  // It belongs to the whole process, not to this application object.
  std::filesystem::current_path(m_tree.Root());
  Start({"my", "tool.exe"});  // relative, split at the blank by the shell
  ASSERT_EQ(DocPaths(), std::vector<std::string>{path});
  EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&Edit", "&View", "&Search", "&Window", "&Help"}));
  EXPECT_EQ(Frame().windowTitle(), kTitle + QStringLiteral(" - my tool.exe"));
  // Always-disabled commands stay so with a document; Copy and Print follow it.
  for (int id : {ID_FILE_NEW, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_UNDO}) {
    EXPECT_FALSE(Frame().Action(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(Frame().Action(ID_EDIT_COPY)->isEnabled());
  EXPECT_TRUE(Frame().Action(ID_FILE_PRINT)->isEnabled());
  EXPECT_TRUE(Frame().Action(ID_LOCATE_USAGE)->isEnabled());

  // Maximizing reaches the frame by a window change, whose refresh would wait for the next pass of
  // the event loop. The direct call to UpdateCommandUI brings the caption up to date before it is
  // read.
  Frame().MdiArea()->currentSubWindow()->showMaximized();
  Frame().UpdateCommandUI();
  EXPECT_EQ(Frame().windowTitle(), kTitle + QStringLiteral(" - [my tool.exe]"));

  Frame().OnCommand(ID_FILE_CLOSE);
  EXPECT_EQ(MenuTitles(Frame()), QStringList({"&File", "&View", "&Help"}));
  EXPECT_EQ(Frame().windowTitle(), kTitle);
}

TEST_F(AppTest, RelativeAbsoluteAndLinkedNamesAreOneDocument) {
  const std::string path = WritePe(m_tree.Path("sub/one.exe"), {});
  m_tree.Link("link.exe", path);
  std::filesystem::current_path(m_tree.Root());
  Start();
  ASSERT_NE(m_app->OpenDocumentFile("sub/./one.exe"), nullptr);
  // File Open with the absolute name, through the dialog the user sees.
  QString caption;
  QStringList filters;
  // The handler must be in place before the command runs, because the dialog holds OnCommand in
  // its own event loop until it is closed. The value behind seen tells afterwards whether a modal
  // window came up at all.
  auto seen = OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    caption = dialog->windowTitle();
    filters = dialog->nameFilters();
    dialog->selectFile(FromPath(path));
    // accept is protected in QFileDialog but public in QDialog, so the call goes through the base
    // class. It is virtual, and the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
  });
  Frame().OnCommand(ID_FILE_OPEN);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(caption, QStringLiteral("File Open"));
  // Every kind of Windows module first, then the template's two filters.
  EXPECT_EQ(filters, QStringList({"Windows modules (*.exe *.dll *.ocx *.sys *.drv *.cpl *.scr *.efi)",
                                  "EXE Files (*.exe)", "All Files (*.*)"}));
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("link.exe").c_str()), nullptr);
  // Three opens went in, by a relative name with a "." in it, by the absolute name and by a link,
  // and they must leave one document and one window under the path of the real file.
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path});
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_TRUE(m_app->IsDocumentOpen("link.exe"));
  EXPECT_FALSE(m_app->IsDocumentOpen("sub/ONE.exe")) << "letter case counts on this platform";
}

// A closure with a cycle (B <-> C) and a shared dependency (C, used by A
// and B), plus one module that is not found.
class ExplodeTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // C also lists itself, so the walk meets a self-reference besides the cycle with B. LOST.DLL
    // is a name in A's table only: it has no entry of its own here, and the loop below writes no
    // file for it.
    m_imports = {{"A.EXE", {"B.DLL", "C.DLL", "LOST.DLL"}},
                 {"B.DLL", {"C.DLL", "D.DLL"}},
                 {"C.DLL", {"B.DLL", "C.DLL"}},
                 {"D.DLL", {}}};
    for (const auto& [name, imports] : m_imports) WritePe(m_tree.Path(name), imports, name != "A.EXE");
  }
  // The order a depth-first walk in each table's own order opens them.
  std::vector<std::string> ExpectedOrder() {
    std::vector<std::string> order;
    // The walk calls itself by name, which is why it is a std::function captured by reference and
    // not a plain auto lambda. Every level keeps its own document, so the table being walked stays
    // alive while deeper ones are read.
    std::function<void(const std::string&)> visit = [&](const std::string& path) {
      // The path is listed before its table is read, so that a reference back to this module,
      // direct as in C or through a cycle, is already found in the list and not followed again.
      order.push_back(path);
      CVelkinDoc doc;
      // These documents serve only to read the tables. Without this they could enter the
      // recent-file list, as one test calls the walk while the application is running.
      doc.m_bAddToRecentFiles = false;
      EXPECT_TRUE(doc.OnOpenDocument(path.c_str()));
      doc.m_mapModules.ForEach([&](const CString&, const CString& value) {
        // An empty value marks a module that was not found, here LOST.DLL. The search in order
        // ends the cycles: if A yields B first and B yields C first, C finds B and itself listed,
        // D follows from B, and A then skips C, giving A, B, C, D.
        if (!value.IsEmpty() && std::find(order.begin(), order.end(), value.Str()) == order.end()) {
          visit(value.Str());
        }
      });
    };
    visit(m_tree.Path("A.EXE"));
    return order;
  }
  std::map<std::string, std::vector<std::string>> m_imports;
};

TEST_F(ExplodeTest, OpensTheClosureOnceEachDepthFirst) {
  const std::vector<std::string> expected = ExpectedOrder();
  // Guards the expected list itself: A, B, C and D, without LOST.DLL. If the walk above found
  // fewer, the comparison below could agree with a result that is too short.
  ASSERT_EQ(expected.size(), 4u);
  Start();
  Frame().OnCommand(ID_EXPLODE_REFERENCES);
  EXPECT_TRUE(Frame().Action(ID_EXPLODE_REFERENCES)->isChecked());
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("A.EXE").c_str()), nullptr);
  EXPECT_EQ(DocPaths(), expected);
  EXPECT_EQ(WindowCount(), 4);

  // Reopening the root walks its table again: a closed direct reference
  // comes back.
  m_app->Template()->CloseDocument(*m_app->Template()->FindOpenDocument(m_tree.Path("C.DLL")));
  ASSERT_EQ(Docs().size(), 3u);
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("A.EXE").c_str()), nullptr);
  // The three documents still open are found again and not doubled; only C is opened anew, so 3 +
  // 1 = 4.
  EXPECT_EQ(Docs().size(), 4u);
}

TEST_F(ExplodeTest, TurningItOnLaterOpensNothingByItself) {
  Start();
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("A.EXE").c_str()), nullptr);
  EXPECT_EQ(Docs().size(), 1u);
  Frame().OnCommand(ID_EXPLODE_REFERENCES);
  EXPECT_EQ(Docs().size(), 1u);
  // Opening D walks D's table only. The references of A, which was opened while the option was
  // off, stay closed, so the count goes from 1 to 2.
  ASSERT_NE(m_app->OpenDocumentFile(m_tree.Path("D.DLL").c_str()), nullptr);
  EXPECT_EQ(Docs().size(), 2u) << "D has no references";
}

TEST_F(ExplodeTest, DroppedFilesOpenInOrderEachWithItsWalk) {
  const std::string bad = m_tree.File("bad.exe", "not a module");
  const std::string solo = WritePe(m_tree.Path("solo.exe"), {});
  Start();
  Frame().OnCommand(ID_EXPLODE_REFERENCES);
  QMimeData mime;
  // solo.exe is dropped twice, first and last. The second time it is already open and must add
  // nothing, so the expected list below names it once, ahead of the closure of A.
  mime.setUrls({QUrl::fromLocalFile(FromPath(solo)), QUrl::fromLocalFile(FromPath(bad)),
                QUrl::fromLocalFile(FromPath(m_tree.Path("A.EXE"))), QUrl::fromLocalFile(FromPath(solo))});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Frame(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Frame(), &drop);

  std::vector<std::string> expected = {solo};
  for (const std::string& path : ExpectedOrder()) expected.push_back(path);
  EXPECT_EQ(DocPaths(), expected) << "a file that is no module is passed over without a message";
}

TEST_F(AppTest, RecentFilesPersistNewestFirstAndReload) {
  std::vector<std::string> paths;
  // Five files for a list that keeps four entries, so the oldest, r1, has to fall off.
  for (const char* name : {"r1.exe", "r2.exe", "r3.exe", "r4.exe", "r5.exe"}) {
    paths.push_back(WritePe(m_tree.Path(name), {}));
  }
  m_tree.Link("again.exe", paths[1]);
  Start();
  QAction* placeholder = nullptr;
  for (QAction* action : Frame().CurrentMenus().front()->actions()) {
    if (action->text() == QStringLiteral("Recent File")) placeholder = action;
  }
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(placeholder->isEnabled()) << "grayed while empty";
  for (const std::string& path : paths) m_app->OpenDocumentFile(path.c_str());
  // Closing them all first makes the next open a real one. With r2 still open, its link would only
  // lead back to that document.
  for (CVelkinDoc* doc : Docs()) m_app->Template()->CloseDocument(*doc);
  // Another name of r2: its entry moves to the top under the new name.
  m_app->OpenDocumentFile(m_tree.Path("again.exe").c_str());
  // After the five opens the list reads r5, r4, r3, r2. Opening again.exe removes the r2 entry and
  // puts the new name first, leaving again, r5, r4, r3, which are paths[4], paths[3] and paths[2]
  // after the link.
  const std::vector<std::string> expected = {m_tree.Path("again.exe"), paths[4], paths[3], paths[2]};
  EXPECT_EQ(m_app->RecentFiles().Entries(), expected);
  EXPECT_FALSE(placeholder->isVisible());
  Stop();

  const std::string profile = ProfileFileName();
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File1", "", profile, 300), expected[0]);
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File4", "", profile, 300), paths[2]);
  // Written between Stop and the next Start, so no running application holds another value and the
  // new one has to take it from the profile.
  WritePrivateProfileString("Settings", "PreviewPages", "2", profile);

  Start();
  EXPECT_EQ(m_app->RecentFiles().Entries(), expected);
  EXPECT_EQ(m_app->PreviewPages(), 2);
  std::vector<QString> texts;
  for (QAction* action : Frame().CurrentMenus().front()->actions()) {
    // Recent entries are told from the other commands by a digit after the ampersand: "&1 " and a
    // path matches, while a command whose mnemonic is a letter does not.
    if (action->isVisible() && action->text().startsWith(QLatin1Char('&')) && action->text()[1].isDigit()) {
      texts.push_back(action->text());
    }
  }
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], QStringLiteral("&1 ") + FromPath(expected[0]));
  // A recent entry opens through the same road.
  Frame().OnCommand(ID_FILE_MRU_FILE1 + 2);
  EXPECT_EQ(DocPaths(), std::vector<std::string>{paths[3]});
}

TEST_F(AppTest, FileThatCannotBeOpenedShowsMessageAndProgramGoesOn) {
  Start();
  QString caption, text;
  // Starts as NoIcon so that the check for Warning fails if the handler never meets a message box.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  auto seen = OnNextModal([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
    }
  });
  EXPECT_EQ(m_app->OpenDocumentFile(m_tree.Path("missing.exe").c_str()), nullptr);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(caption, kTitle);
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_TRUE(text.contains(QStringLiteral("Cannot find this file."))) << text.toStdString();
  EXPECT_EQ(WindowCount(), 0) << "the new window was thrown away";
  EXPECT_TRUE(Frame().isVisible());
  const std::string good = WritePe(m_tree.Path("good.exe"), {});
  EXPECT_NE(m_app->OpenDocumentFile(good.c_str()), nullptr);
}

TEST_F(AppTest, BarsToggleWithCheckMarksAndPanesAreThere) {
  Start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
  for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
    // The two bars have different pointer types, which a conditional expression cannot join.
    // Casting one to QWidget lets the other convert to it.
    QWidget* bar = id == ID_VIEW_TOOLBAR ? static_cast<QWidget*>(Frame().ToolBar()) : Frame().statusBar();
    EXPECT_TRUE(Frame().Action(id)->isChecked());
    Frame().OnCommand(id);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(Frame().Action(id)->isChecked());
    Frame().OnCommand(id);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(Frame().Action(id)->isChecked());
  }
  // 10 buttons and 3 gaps, in the table's order; then a gap and the
  // process window's button.
  std::vector<int> buttons;
  // A gap is recorded as 0 and compared with ID_SEPARATOR from the table, so the comparison relies
  // on that constant being 0.
  for (QAction* action : Frame().ToolBar()->actions()) buttons.push_back(action->isSeparator() ? 0 : action->data().toInt());
  std::vector<int> expected(ToolbarButtons().begin(), ToolbarButtons().end());
  expected.insert(expected.end(), {ID_SEPARATOR, ID_PROCESS});
  EXPECT_EQ(buttons, expected);
  for (QAction* action : Frame().ToolBar()->actions()) {
    EXPECT_TRUE(action->isSeparator() || !action->icon().isNull()) << "toolbar image of " << action->data().toInt();
  }
  for (int i = 0; i < 3; ++i) ASSERT_NE(Frame().IndicatorPane(i), nullptr);
  EXPECT_EQ(Frame().Action(ID_LOCATE_DLL)->statusTip(), QStringLiteral("Search for files providing this DLL module"));
  EXPECT_EQ(Frame().Action(ID_EDIT_UNDO)->shortcuts(),
            QList<QKeySequence>({QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}));
}

// Runs work on another thread (a second start blocks on its socket) while
// this thread serves events, then delivers what the answer left queued.
template <typename F>
auto FromSecondStart(F work) {
  // The async policy is needed: with the default one the work may be put off until get() and then
  // run on this thread, which could no longer answer the socket.
  auto future = std::async(std::launch::async, work);
  QElapsedTimer timer;
  timer.start();
  // Waiting zero milliseconds only polls, leaving the time to processEvents. The five seconds
  // limit the serving of events, not the work: get() below still blocks until the thread is done.
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  auto result = future.get();
  QCoreApplication::sendPostedEvents();
  return result;
}

// A file that can't be opened, handed over by a second start: its message
// box runs an event loop in which the request's connection ends. The program
// shows the box and goes on serving.
TEST_F(AppTest, ShellOpenRequestsArriveThroughTheSocket) {
  const std::string good = WritePe(m_tree.Path("asked.exe"), {});
  const QString socket = FromPath(m_config.Path("velkin.socket"));
  Start({}, SAppOptions{socket, nullptr});
  ASSERT_NE(m_app->SingleInstance(), nullptr);
  EXPECT_TRUE(m_app->SingleInstance()->IsListening());

  QString text;
  auto seen = OnNextModal([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
  });
  // True means that the request was handed over, not that the file opened: this one fails in the
  // running program and still counts as delivered.
  EXPECT_TRUE(FromSecondStart([&] { return CSingleInstance::ForwardToRunning("/nonexistent/x.exe", socket); }));
  EXPECT_TRUE(*seen);
  EXPECT_TRUE(text.contains(QStringLiteral("/nonexistent/x.exe"))) << text.toStdString();
  EXPECT_EQ(WindowCount(), 0);

  EXPECT_TRUE(FromSecondStart([&] {
    return CSingleInstance::ForwardToRunning(QByteArray::fromStdString(good), socket);
  }));
  EXPECT_EQ(DocPaths(), std::vector<std::string>{good});
}

// A request that arrives while an open is under way (here while its message
// box is up) waits for that open to end, then opens.
TEST_F(AppTest, ShellOpenRequestWaitsForTheOpenUnderWay) {
  const std::string good = WritePe(m_tree.Path("later.exe"), {});
  Start({}, SAppOptions{FromPath(m_config.Path("velkin.socket")), nullptr});
  // Starts as true so that the test fails if the handler never runs and the flag is never set.
  bool openedInsideTheBox = true;
  auto seen = OnNextModal([&](QWidget*) {
    // Emitting the signal directly stands in for a second start, and puts the request exactly
    // inside the event loop of the message box.
    emit m_app->SingleInstance()->OpenRequested(QByteArray::fromStdString(good));
    const std::vector<std::string> paths = DocPaths();
    openedInsideTheBox = std::find(paths.begin(), paths.end(), good) != paths.end();
  });
  EXPECT_EQ(m_app->OpenDocumentFile(m_tree.Path("missing.exe").c_str()), nullptr);
  EXPECT_TRUE(*seen);
  EXPECT_FALSE(openedInsideTheBox);
  // The waiting request is delivered only here, after the outer call has returned. Checking the
  // documents before this line would find none.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(DocPaths(), std::vector<std::string>{good});
}

// A file name that is not UTF-8 (a Latin-1 byte) opens by every road, and
// the document, the recent-file entry and the handed-over request all keep
// its bytes.
TEST_F(AppTest, NameThatIsNotUtf8OpensByEveryRoad) {
  const std::string path = WritePe(m_tree.Path("caf\xE9 1.exe"), {});
  std::filesystem::current_path(m_tree.Root());
  const QString socket = FromPath(m_config.Path("velkin.socket"));
  m_app = std::make_unique<CVelkinApp>(SAppOptions{socket, nullptr});
  // The arguments go in as byte arrays, since the lone byte E9 is not valid UTF-8 and text decoded
  // as such would lose it. The two parts are joined by a blank, as for any split name.
  ASSERT_TRUE(m_app->InitInstance(QByteArrayList{"caf\xE9", "1.exe"}));
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path}) << "from the command line";
  ASSERT_FALSE(m_app->RecentFiles().Entries().empty());
  EXPECT_EQ(m_app->RecentFiles().Entries().front(), path);

  // Each road has to start with nothing open, or the document left by the one before would satisfy
  // the next check. The ASSERT inside leaves only the lambda, not the test.
  auto closeAll = [&] {
    for (CVelkinDoc* doc : Docs()) m_app->Template()->CloseDocument(*doc);
    ASSERT_TRUE(Docs().empty());
  };
  closeAll();
  Frame().OnCommand(ID_FILE_MRU_FILE1);
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path}) << "from the recent-file list";

  closeAll();
  QMimeData mime;
  // As a file manager puts it: the path's bytes percent-encoded.
  mime.setData(QStringLiteral("text/uri-list"),
               "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n");
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Frame(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Frame(), &drop);
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path}) << "from a drop";

  closeAll();
  EXPECT_TRUE(FromSecondStart([&] { return CSingleInstance::ForwardToRunning(QByteArray::fromStdString(path), socket); }));
  EXPECT_EQ(DocPaths(), std::vector<std::string>{path}) << "handed over by a second start";
}

// An open document is known by the file it opened: a link that later points
// elsewhere neither hides it nor stands for the new target.
TEST_F(AppTest, DocumentIsKnownByTheFileItOpened) {
  const std::string first = WritePe(m_tree.Path("first.exe"), {"ONE.DLL"});
  const std::string second = WritePe(m_tree.Path("second.exe"), {"TWO.DLL"});
  const std::string link = m_tree.Link("current.exe", first);
  Start();
  CVelkinDoc* viaLink = m_app->OpenDocumentFile(link.c_str());
  ASSERT_NE(viaLink, nullptr);
  // The old link must go first, since create_symlink fails on a name that exists. The document
  // stays open meanwhile, so only what the name points to has changed.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second, link);
  EXPECT_EQ(m_app->OpenDocumentFile(first.c_str()), viaLink) << "the document read first.exe";
  // The link now leads to second.exe. Were open documents compared by resolving the name they were
  // opened with, this call would wrongly return viaLink.
  CVelkinDoc* other = m_app->OpenDocumentFile(second.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, viaLink) << "second.exe is not open yet";
  EXPECT_EQ(Docs().size(), 2u);
}

TEST_F(AppTest, AboutBoxHasItsTexts) {
  Start();
  QString caption;
  QStringList labels;
  QColor background;
  auto seen = OnNextModal([&](QWidget* modal) {
    caption = modal->windowTitle();
    background = modal->palette().color(QPalette::Window);
    for (QLabel* label : modal->findChildren<QLabel*>()) labels << label->text();
  });
  Frame().OnCommand(ID_APP_ABOUT);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(caption, QStringLiteral("About VELKIN"));
  // The width of this build, not the width of the original one.
  const QString width = sizeof(void*) == 8 ? QStringLiteral("64") : QStringLiteral("32");
  EXPECT_TRUE(labels.contains(QStringLiteral("VELKIN Version 1.9 (%1-Bit)").arg(width))) << labels.join(u'|').toStdString();
  EXPECT_EQ(background, QColor(192, 192, 192));
}

}  // namespace
}  // namespace shelltest
