// A search runs to its end: while it keeps the window painted, a path
// handed over by a later start waits (its failure box comes after the
// search), and so does a request to close a window.

#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <string>
#include <vector>

#include "ShellTest.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"
#include "shell/SingleInstance.h"

namespace shelltest {
namespace {

// Each modal window that comes up, in order, closed as soon as it is seen.
class CModalLog {
 public:
  CModalLog() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
  }
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == m_pLast) return;
    m_pLast = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << QStringLiteral("box:") + box->text().section(QLatin1Char('\n'), 0, 0);
    } else if (qobject_cast<CSearchResultsDlg*>(modal) != nullptr) {
      seen << QStringLiteral("results");
    } else {
      seen << QStringLiteral("other");
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Accepted);
  }
  QStringList seen;

 private:
  QTimer m_timer;
  QWidget* m_pLast = nullptr;
};

class SearchRunsToItsEndTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    m_strLib = WritePe(m_tree.Path("ZLIB1.DLL"), {}, true);
    WritePe(m_tree.Path("a/user.exe"), {"zlib1.dll"});
    WritePe(m_tree.Path("b/c/other.dll"), {"ZLIB1.DLL"}, true);
    m_strAsked = WritePe(m_tree.Path("asked.exe"), {});
    m_bQuitOnLast = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    Start({}, SAppOptions{FromPath(m_config.Path("velkin.socket")), nullptr});
    SearchRoot() = CString(m_tree.Root());
    ASSERT_NE(m_app->OpenDocumentFile(m_strLib.c_str()), nullptr);
  }
  void TearDown() override {
    ShellTest::TearDown();
    QApplication::setQuitOnLastWindowClosed(m_bQuitOnLast);
  }
  // Runs Locate Usage; during is called from the search's own event
  // processing (the first progress report serves the events waiting), and
  // must say whether the search was still on when it ran.
  void RunSearch(const std::function<void()>& during) {
    m_bRanDuringSearch = false;
    QTimer::singleShot(0, [this, during] {
      m_bRanDuringSearch = m_app->IsSearching() && Frame().MessagePaneText().startsWith(QStringLiteral("Searching"));
      during();
    });
    Frame().OnCommand(ID_LOCATE_USAGE);
    ASSERT_TRUE(m_bRanDuringSearch) << "the search served no events";
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  std::string m_strLib;
  std::string m_strAsked;
  bool m_bQuitOnLast = true;
  bool m_bRanDuringSearch = false;
};

TEST_F(SearchRunsToItsEndTest, HandedOverPathsWaitForTheSearch) {
  CModalLog modals;
  const std::string missing = m_tree.Path("missing.exe");
  std::vector<std::string> docsDuring;
  QWidget* activeDuring = nullptr;
  RunSearch([&] {
    emit m_app->SingleInstance()->OpenRequested(QByteArray::fromStdString(missing));
    emit m_app->SingleInstance()->OpenRequested(QByteArray::fromStdString(m_strAsked));
    docsDuring = DocPaths();
    activeDuring = Frame().MdiArea()->activeSubWindow();
  });
  EXPECT_EQ(docsDuring, std::vector<std::string>{m_strLib}) << "nothing opened inside the search";
  EXPECT_EQ(modals.seen, QStringList({"results"})) << "no failure box inside the search";
  EXPECT_EQ(DocPaths(), std::vector<std::string>{m_strLib}) << "nor while its results were up";
  EXPECT_EQ(Frame().MdiArea()->activeSubWindow(), activeDuring);

  // After the search, in the order they came: the failure box, then the open.
  Settle();
  EXPECT_EQ(modals.seen, QStringList({"results", QStringLiteral("box:") + QString::fromStdString(missing)}));
  EXPECT_EQ(DocPaths(), (std::vector<std::string>{m_strLib, m_strAsked}));
  EXPECT_EQ(Frame().MessagePaneText(), QStringLiteral("Ready"));
}

struct SCloseCase {
  const char* name;
  bool mainWindow;
};

void PrintTo(const SCloseCase& c, std::ostream* os) { *os << c.name; }

class SearchCloseTest : public SearchRunsToItsEndTest, public ::testing::WithParamInterface<SCloseCase> {};

TEST_P(SearchCloseTest, CloseAskedDuringTheSearchHappensAfterIt) {
  CModalLog modals;
  QMdiSubWindow* window = Frame().MdiArea()->currentSubWindow();
  ASSERT_NE(window, nullptr);
  bool openDuring = false;
  RunSearch([&] {
    if (GetParam().mainWindow) {
      Frame().close();
    } else {
      window->close();
    }
    openDuring = Frame().isVisible() && window->isVisible() && WindowCount() == 1;
  });
  EXPECT_TRUE(openDuring) << "the search's window stays while it runs";
  EXPECT_EQ(modals.seen, QStringList({"results"}));
  EXPECT_EQ(Docs().size(), 1u);

  Settle();
  EXPECT_TRUE(Docs().empty()) << "the close was kept, not dropped";
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(Frame().isVisible(), !GetParam().mainWindow);
}

INSTANTIATE_TEST_SUITE_P(Windows, SearchCloseTest,
                         ::testing::Values(SCloseCase{"DocumentWindow", false}, SCloseCase{"MainWindow", true}),
                         [](const ::testing::TestParamInfo<SCloseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace shelltest
