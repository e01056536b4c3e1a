// What a search reports while it runs and when it ends: true counts for
// both searches, an end however the search is left, the status bar's text
// on every road that starts a search, and the normal arrow over the
// dialogs a search shows.

#include <QMessageBox>
#include <QStatusBar>
#include <QTest>

#include <stdexcept>

#include "ShellTest.h"
#include "core/Services.h"
#include "platform/StringArray.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"

namespace shelltest {
namespace {

// Keeps every report; throws from the report numbered throwAt (from 1).
class CRecorder : public ISearchProgress {
 public:
  void OnSearchProgress(int directories, int files) override {
    // The report is stored before the throw, so the one that throws is counted too: with throwAt 2
    // the list ends with two entries.
    reports.emplace_back(directories, files);
    if (static_cast<int>(reports.size()) == throwAt) throw std::runtime_error("stop");
  }
  void OnSearchDone(int directories, int files) override { done.emplace_back(directories, files); }

  std::vector<std::pair<int, int>> reports;
  std::vector<std::pair<int, int>> done;
  // Zero never throws, because the list already holds at least one report when the two are
  // compared.
  int throwAt = 0;
};

// A tree of four directories: ZLIB1.DLL in two of them, users of it in
// three, five modules in all.
class SearchProgressTest : public ShellTest {
 protected:
  // The counts the tests expect come from here. The directories are the root, a, a/b and c; a file
  // added or removed changes the expected pairs (4, 2) and (4, 5).
  void SetUp() override {
    ShellTest::SetUp();
    WritePe(m_tree.Path("ZLIB1.DLL"), {}, true);
    m_strApp = WritePe(m_tree.Path("zeta.exe"), {"ZLIB1.DLL", "GONE.DLL"});
    WritePe(m_tree.Path("a/b/ZLIB1.DLL"), {}, true);
    // The lower-case import makes this a user only if names are matched without regard to case.
    WritePe(m_tree.Path("a/user.exe"), {"zlib1.dll"});
    WritePe(m_tree.Path("c/other.dll"), {"ZLIB1.DLL"}, true);
    SearchRoot() = CString(m_tree.Root());
  }
  // The document is built without an application. A failed open is only an EXPECT, since ASSERT
  // cannot be used in a function that returns a value.
  std::unique_ptr<CVelkinDoc> OpenDoc(const std::string& path) {
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    EXPECT_TRUE(doc->OnOpenDocument(path.c_str()));
    return doc;
  }

  std::string m_strApp;
};

TEST_F(SearchProgressTest, BothSearchesReportTrueCountsAndEndOnce) {
  CRecorder recorder;
  // The services hold the recorder's address, so it is declared first and outlives them.
  const CServicesOverride services(CServices{.progress = &recorder});
  {
    SCOPED_TRACE("Locate DLL: the files are the providers found");
    const auto found = OpenDoc(m_strApp)->FindProviders("ZLIB1.DLL");
    ASSERT_EQ(found->GetSize(), 2);
    ASSERT_FALSE(recorder.reports.empty());
    // Only the last report is compared, so a search may report as often as it likes on the way.
    EXPECT_EQ(recorder.reports.back(), std::make_pair(4, 2));
    EXPECT_EQ(recorder.done, (std::vector<std::pair<int, int>>{{4, 2}}));
  }
  // Assigned in place, not replaced by a new object: the address held by the services stays good
  // and both lists start empty.
  recorder = CRecorder();
  {
    SCOPED_TRACE("Locate Usage: the files are the modules looked at");
    const auto users = OpenDoc(m_tree.Path("ZLIB1.DLL"))->LocateUsage();
    EXPECT_EQ(users->GetSize(), 3);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.back(), std::make_pair(4, 5));
    EXPECT_EQ(recorder.done, (std::vector<std::pair<int, int>>{{4, 5}}));
  }
}

TEST_F(SearchProgressTest, SearchLeftByAnExceptionStillEndsAndLeavesNothingBehind) {
  const auto doc = OpenDoc(m_tree.Path("ZLIB1.DLL"));
  CRecorder recorder;
  recorder.throwAt = 2;
  {
    const CServicesOverride services(CServices{.progress = &recorder});
    EXPECT_THROW(doc->LocateUsage(), std::runtime_error);
  }
  // The end was reported although the exception cut the search short; its counts are left open.
  EXPECT_EQ(recorder.done.size(), 1u);
  // Candidates looked at outside a search report to nobody.
  CStringArray candidates;
  candidates.Add(CString(m_tree.Path("a/user.exe")));
  CStringArray results;
  CVelkinDoc::CollectUsers(&candidates, &results, "ZLIB1", "ZLIB1.DLL");
  EXPECT_EQ(results.GetSize(), 1);
  EXPECT_EQ(recorder.reports.size(), 2u);
}

TEST_F(SearchProgressTest, StatusBarShowsTheLatestCountsThenReady) {
  Start();
  Frame().OnSearchProgress(1, 0);
  // A second report with other numbers shows that the text is replaced, not kept from the first.
  Frame().OnSearchProgress(3, 7);
  EXPECT_EQ(Frame().MessagePaneText(), QStringLiteral("Searching: 3 directories, 7 files"));
  Frame().OnSearchDone(3, 7);
  EXPECT_EQ(Frame().MessagePaneText(), QStringLiteral("Ready"));
}

// Every road that starts a search: the double-click, the menu command.
struct SRoad {
  const char* name;
  bool doubleClick;
  const char* module;  // the entry searched for; null: Locate Usage
  bool found;
};

void PrintTo(const SRoad& road, std::ostream* os) { *os << road.name; }

// The fixture already derives from the test base class, so only the parameter interface is added.
class SearchRoadTest : public SearchProgressTest, public ::testing::WithParamInterface<SRoad> {};

TEST_P(SearchRoadTest, DialogShowsTheArrowAndTheStatusBarEndsReady) {
  const SRoad& road = GetParam();
  Start();
  SearchRoot() = CString(m_tree.Root());  // after the profile was read
  ASSERT_NE(m_app->OpenDocumentFile(m_strApp.c_str()), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
  CVelkinView* view = ActiveView();
  ASSERT_NE(view, nullptr);

  // The row is the entry's place in the table's iteration order; it stays -1 for Locate Usage,
  // which clicks nothing.
  int index = -1, i = 0;
  view->GetDocument().m_mapModules.ForEach([&](const CString& key, const CString&) {
    if (road.module != nullptr && key == road.module) index = i;
    ++i;
  });
  const int lh = view->LineHeight();
  // The title band and each entry are two lines high. With lh 16, entry 0 gives y = 40, the middle
  // of its name line.
  const QPoint point(3, 2 * lh * (index + 1) + lh / 2);

  bool results = false;
  bool box = false;
  std::optional<Qt::CursorShape> cursor;
  // Set up before the command, which returns only after its dialog has closed. Keep the returned
  // pointer: dropping it ends the watch.
  auto seen = OnNextModal([&](QWidget* modal) {
    results = qobject_cast<CSearchResultsDlg*>(modal) != nullptr;
    box = qobject_cast<QMessageBox*>(modal) != nullptr;
    if (const QCursor* over = QApplication::overrideCursor()) cursor = over->shape();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
  });
  if (road.doubleClick) {
    DoubleClick(view->viewport(), Qt::LeftButton, point);
  } else if (road.module != nullptr) {
    // Locate DLL works on the selected entry, so one click selects it first.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    Frame().OnCommand(ID_LOCATE_DLL);
  } else {
    Frame().OnCommand(ID_LOCATE_USAGE);
  }
  ASSERT_TRUE(*seen);
  EXPECT_EQ(results, road.found);
  EXPECT_EQ(box, !road.found);
  if (cursor) {
    EXPECT_EQ(*cursor, Qt::ArrowCursor) << "no wait cursor over the dialog";
  }
  // Null means that no override cursor is left once the search is over.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Frame().MessagePaneText(), QStringLiteral("Ready"));
}

// The last road finds nothing because the open document is zeta.exe, which no module in the tree
// imports.
INSTANTIATE_TEST_SUITE_P(Roads, SearchRoadTest,
                         ::testing::Values(SRoad{"DoubleClickFound", true, "ZLIB1.DLL", true},
                                           SRoad{"DoubleClickNothing", true, "GONE.DLL", false},
                                           SRoad{"MenuLocateDll", false, "ZLIB1.DLL", true},
                                           SRoad{"MenuLocateUsage", false, nullptr, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace shelltest
