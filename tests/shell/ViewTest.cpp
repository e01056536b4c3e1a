// The module view: what it paints, how clicks select, the double-clicks,
// command states, sizing and printing.

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTest>

#include "ShellTest.h"
#include "shell/QtServices.h"
#include "shell/Resources.h"
#include "shell/SearchResultsDialog.h"

namespace shelltest {
namespace {

class ViewTest : public ShellTest {
 protected:
  // app.exe imports LIBA.DLL and LIBB.DLL (both beside it) and GONE.DLL
  // (nowhere).
  void SetUp() override {
    ShellTest::SetUp();
    WritePe(m_tree.Path("LIBA.DLL"), {}, true);
    WritePe(m_tree.Path("LIBB.DLL"), {}, true);
    m_strApp = WritePe(m_tree.Path("app.exe"), {"LIBA.DLL", "GONE.DLL", "LIBB.DLL"});
    Start();
    ASSERT_NE(m_app->OpenDocumentFile(m_strApp.c_str()), nullptr);
    m_pView = ActiveView();
    ASSERT_NE(m_pView, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
  }

  // The table's entries in iteration order.
  std::vector<std::pair<std::string, std::string>> Entries() const {
    std::vector<std::pair<std::string, std::string>> entries;
    m_pView->GetDocument().m_mapModules.ForEach(
        [&](const CString& key, const CString& value) { entries.emplace_back(key.Str(), value.Str()); });
    return entries;
  }
  int IndexOf(const std::string& module) const {
    const auto entries = Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].first == module) return static_cast<int>(i);
    }
    return -1;
  }
  // A point on the module-name line of entry i (i = -1: the title).
  QPoint EntryPoint(int i) const {
    const int lh = m_pView->LineHeight();
    return {3, 2 * lh * (i + 1) + lh / 2};
  }
  void Click(int i) { QTest::mouseClick(m_pView->viewport(), Qt::LeftButton, {}, EntryPoint(i)); }
  QImage Paint() const { return m_pView->viewport()->grab().toImage(); }
  bool RowHas(const QImage& image, int y, const QColor& colour) const {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
    return false;
  }

  std::string m_strApp;
  CVelkinView* m_pView = nullptr;
};

TEST_F(ViewTest, PaintsUnresolvedRedAndSelectionInverse) {
  const int lh = m_pView->LineHeight();
  const int gone = IndexOf("GONE.DLL");
  const int liba = IndexOf("LIBA.DLL");
  ASSERT_GE(gone, 0);
  const QColor red(255, 0, 0);
  const QColor text = m_pView->palette().color(QPalette::Text);
  const QColor window = m_pView->palette().color(QPalette::Base);
  // The rightmost column of a band shows its background; a text row holds
  // the text colour somewhere.
  auto background = [&](const QImage& image, int i) {
    return image.pixelColor(image.width() - 2, 2 * lh * (i + 1) + 1);
  };

  QImage image = Paint();
  EXPECT_EQ(background(image, liba), window);
  EXPECT_TRUE(RowHas(image, EntryPoint(gone).y(), red)) << "unresolved name in red";
  EXPECT_FALSE(RowHas(image, EntryPoint(liba).y(), red));
  EXPECT_TRUE(RowHas(image, lh, text)) << "the rule";

  Click(liba);
  image = Paint();
  EXPECT_EQ(background(image, liba), text) << "selected: inverse";
  EXPECT_EQ(image.pixelColor(image.width() - 2, 2 * lh * (liba + 1) + lh + 1), text) << "both lines";
  EXPECT_EQ(background(image, gone), window);

  Click(gone);
  image = Paint();
  EXPECT_EQ(background(image, gone), red) << "selected unresolved: red band";
  EXPECT_TRUE(RowHas(image, EntryPoint(gone).y(), window)) << "its text in the window colour";
  EXPECT_EQ(background(image, liba), window);
}

TEST_F(ViewTest, ClicksSelectAndCommandStatesFollow) {
  struct SStep {
    int nClickEntry;  // -1: the title band
    int nSelection;
  };
  const SStep steps[] = {
      {1, 1}, {1, -1}, {0, 0}, {2, 2}, {-1, -1}, {7, 7},  // below the last entry: past the end
  };
  for (const SStep& step : steps) {
    Click(step.nClickEntry);
    EXPECT_EQ(m_pView->Selection(), step.nSelection) << "click on " << step.nClickEntry;
    EXPECT_EQ(Frame().GetCommandState(ID_LOCATE_DLL).bEnabled, step.nSelection >= 0);
    EXPECT_EQ(Frame().GetCommandState(ID_LOCATE_USAGE).bEnabled, step.nSelection < 0);
    EXPECT_EQ(Frame().Action(ID_LOCATE_DLL)->isEnabled(), step.nSelection >= 0) << "menu and toolbar follow";
  }
  // Past the end, the lookup gives the last entry in table order.
  CString module, path;
  m_pView->LookupSelectedEntry(module, path);
  EXPECT_EQ(module.Str(), Entries().back().first);
}

TEST_F(ViewTest, AClickInAScrolledViewSelectsTheEntryUnderThePointer) {
  const int lh = m_pView->LineHeight();
  QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(m_pView->parentWidget());
  ASSERT_NE(frame, nullptr);
  frame->resize(frame->width(), frame->height() - m_pView->viewport()->height() + 4 * lh);
  m_pView->verticalScrollBar()->setValue(2 * lh);  // scrolled down by one entry
  ASSERT_EQ(m_pView->verticalScrollBar()->value(), 2 * lh);
  Click(0);
  EXPECT_EQ(m_pView->Selection(), 1);
}

TEST_F(ViewTest, RightDoubleClickOpensResolvedEntryOnly) {
  const int gone = IndexOf("GONE.DLL");
  const int libb = IndexOf("LIBB.DLL");
  DoubleClick(m_pView->viewport(), Qt::RightButton, EntryPoint(gone));
  EXPECT_EQ(m_pView->Selection(), gone);
  EXPECT_EQ(Docs().size(), 1u) << "an empty path opens nothing";

  // Already selected: it stays selected and opens.
  Click(libb);
  DoubleClick(m_pView->viewport(), Qt::RightButton, EntryPoint(libb));
  EXPECT_EQ(m_pView->Selection(), libb);
  ASSERT_EQ(Docs().size(), 2u);
  EXPECT_EQ(Docs()[1]->GetPathName().Str(), m_tree.Path("LIBB.DLL"));

  // On a module already open, its window is activated, not a second one.
  DoubleClick(m_pView->viewport(), Qt::RightButton, EntryPoint(libb));
  EXPECT_EQ(Docs().size(), 2u);
  EXPECT_EQ(WindowCount(), 2);
}

TEST_F(ViewTest, LeftDoubleClickSelectsAndLocatesDll) {
  SearchRoot() = CString(m_tree.Root());
  WritePe(m_tree.Path("other/LIBA.DLL"), {}, true);
  const int liba = IndexOf("LIBA.DLL");

  // In the title band it clears the selection and searches nothing.
  Click(liba);
  auto none = OnNextModal([](QWidget*) {});
  DoubleClick(m_pView->viewport(), Qt::LeftButton, EntryPoint(-1));
  EXPECT_EQ(m_pView->Selection(), -1);
  QTest::qWait(50);
  EXPECT_FALSE(*none);
  none.reset();  // ends that watch

  // On an entry that was already selected it stays selected and searches.
  QStringList lines;
  auto seen = OnNextModal([&](QWidget* modal) {
    if (auto* dialog = qobject_cast<CSearchResultsDlg*>(modal)) lines = dialog->Lines();
  });
  Click(liba);
  DoubleClick(m_pView->viewport(), Qt::LeftButton, EntryPoint(liba));
  EXPECT_TRUE(*seen);
  EXPECT_EQ(m_pView->Selection(), liba);
  EXPECT_EQ(lines, QStringList({FromPath(m_tree.Path("LIBA.DLL")), FromPath(m_tree.Path("other/LIBA.DLL"))}));
}

TEST_F(ViewTest, NewWindowsKeepTheirOwnSelectionAndCloseTogether) {
  Frame().OnCommand(ID_WINDOW_NEW);
  ASSERT_EQ(WindowCount(), 2);
  const auto views = m_app->Template()->Views(*Docs().front());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(Frame().MdiArea()->subWindowList().at(1)->windowTitle(), QStringLiteral("app.exe:2"));
  QTest::mouseClick(views[0]->viewport(), Qt::LeftButton, {}, EntryPoint(0));
  QTest::mouseClick(views[1]->viewport(), Qt::LeftButton, {}, EntryPoint(1));
  EXPECT_EQ(views[0]->Selection(), 0);
  EXPECT_EQ(views[1]->Selection(), 1);

  Frame().OnCommand(ID_FILE_CLOSE);
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_TRUE(Docs().empty());
  EXPECT_FALSE(Frame().GetCommandState(ID_EDIT_COPY).bEnabled);
}

TEST_F(ViewTest, SizesToContentAndShrinksItsWindowOnly) {
  const int lh = m_pView->LineHeight();
  EXPECT_EQ(m_pView->TotalSize().height(), 2 * lh * 4);
  // The window was shrunk to the content's height (the content is narrower
  // than the default window too).
  EXPECT_LE(m_pView->viewport()->height(), m_pView->TotalSize().height());

  // An empty table: the title band alone.
  const std::string empty = WritePe(m_tree.Path("empty.exe"), {});
  ASSERT_NE(m_app->OpenDocumentFile(empty.c_str()), nullptr);
  EXPECT_EQ(ActiveView()->TotalSize().height(), 2 * lh);

  // A later update never grows the window.
  QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(m_pView->parentWidget());
  ASSERT_NE(frame, nullptr);
  frame->resize(120, 60);
  m_pView->OnUpdate();
  EXPECT_EQ(frame->size(), QSize(120, 60));
}

TEST_F(ViewTest, EditCopyPlacesTheListOnTheClipboard) {
  QGuiApplication::clipboard()->clear();
  Frame().Action(ID_EDIT_COPY)->trigger();
  std::string expected;
  for (const auto& [module, path] : Entries()) expected += module + "\n\t" + (path.empty() ? "not found" : path) + "\n";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(ViewTest, PrintsOnePageWithTitleAndEveryEntry) {
#ifndef VELKIN_PDFTOTEXT
  GTEST_SKIP() << "pdftotext is not installed";
#else
  const QString pdf = FromPath(m_tree.Path("out.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  m_pView->PrintPage(printer);

  QProcess process;
  process.start(QStringLiteral(VELKIN_PDFTOTEXT), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(process.waitForFinished(10000));
  // The font draws "fi", "fl", "ff" as one ligature glyph, which comes back
  // as U+FB01 and its kin; compatibility folding turns each into its letters
  // (the folder's random name holds such a pair now and then).
  const QString text =
      QString::fromLocal8Bit(process.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
  EXPECT_TRUE(text.contains(FromPath(m_strApp) + QStringLiteral(" (v4.00)"))) << text.toStdString();
  for (const auto& [module, path] : Entries()) {
    EXPECT_TRUE(text.contains(FromPath(module))) << module;
    if (!path.empty()) {
      EXPECT_TRUE(text.contains(FromPath(path))) << path;
    }
  }
  EXPECT_EQ(text.count(QLatin1Char('\f')), 1) << "one page";
#endif
}

// Names and paths as the window draws them: a document holding the bytes
// paints exactly as one holding the text the display rule shows for them.
struct SDrawnCase {
  const char* name;
  std::string bytes;
  std::string shown;  // plain UTF-8 that draws as the bytes should
};

void PrintTo(const SDrawnCase& c, std::ostream* os) { *os << c.name; }

const SDrawnCase kDrawnCases[] = {
    {"Latin1Byte", "CAF\xC9.DLL", "CAF\xC3\x89.DLL"},
    {"Windows1252Sign", "\x80\x84.DLL", "\xE2\x82\xAC\xE2\x80\x9E.DLL"},
    {"ControlInValidUtf8", "R\xC3\x89\x7F.DLL", "R\xC3\x89\\x7F.DLL"},
    {"UndefinedByte", "A\x81.DLL", "A\\x81.DLL"},
    {"Escape", "A\x1B[2J.DLL", "A\\x1B[2J.DLL"},
    {"BidiOverride", "A\xE2\x80\xAELLD.EXE", "A\\xE2\\x80\\xAELLD.EXE"},
    {"LineSeparator", "A\xE2\x80\xA8" "B.DLL", "A\\xE2\\x80\\xA8" "B.DLL"},
    {"ZeroWidthSpace", "A\xE2\x80\x8B" "B.DLL", "A\\xE2\\x80\\x8B" "B.DLL"},
};

class ViewDrawsBytesTest : public testing::TestWithParam<SDrawnCase> {
 protected:
  // The title, the rule and one resolved entry, all named by text.
  static QImage Draw(const std::string& text) {
    CVelkinDoc doc;
    doc.m_strPath = CString("/d/" + text);
    doc.m_mapModules.SetAt(text, CString("/d/" + text));
    CVelkinView view(doc, nullptr);
    QImage image(600, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(view.font());
    view.OnDraw(painter, image.width(), false);
    return image;
  }
};

TEST_P(ViewDrawsBytesTest, DrawsByTheDisplayRule) {
  EXPECT_TRUE(Draw(GetParam().bytes) == Draw(GetParam().shown));
}

TEST_F(ViewDrawsBytesTest, DifferentTextDrawsDifferently) {
  EXPECT_FALSE(Draw("CAF\xC3\x89.DLL") == Draw("CAFE.DLL")) << "the comparison sees the text";
}

INSTANTIATE_TEST_SUITE_P(Names, ViewDrawsBytesTest, testing::ValuesIn(kDrawnCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ClipboardService, DecodesEachNameAndPathByTheDisplayRule) {
  // Lines as Edit Copy writes them; the first name is Windows-1252, the
  // second UTF-8 with a control in it, its path Windows-1252 again.
  const std::string text = "CAF\xC9.DLL\r\n\t\r\nR\xC3\x89SUM\xC3\x89\x1B.DLL\r\n\t/r\xE9p/X.DLL\r\n";
  CClipboardService clipboard;
  ASSERT_TRUE(clipboard.SetText(text));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromUtf8("CAF\xC3\x89.DLL\r\n\t\r\nR\xC3\x89SUM\xC3\x89\x1B.DLL\r\n\t/r\xC3\xA9p/X.DLL\r\n"));
}

// The keyboard moves the selection as a table of key presses, each with the
// entry selected after it.
TEST_F(ViewTest, KeysMoveTheSelectionWithinTheTable) {
  m_pView->setFocus();
  struct Step {
    Qt::Key key;
    int selected;
  };
  const int last = static_cast<int>(Entries().size()) - 1;
  const Step steps[] = {
      {Qt::Key_Down, 0},  {Qt::Key_Down, 1},     {Qt::Key_Up, 0},   {Qt::Key_Up, 0},
      {Qt::Key_End, last}, {Qt::Key_Down, last}, {Qt::Key_Home, 0}, {Qt::Key_PageDown, last},
      {Qt::Key_PageUp, 0},
  };
  for (const Step& step : steps) {
    QTest::keyClick(m_pView, step.key);
    EXPECT_EQ(m_pView->Selection(), step.selected) << "after key " << step.key;
  }
  // With nothing selected Up starts from the last entry; an index past the
  // end (a click below the table) moves as the last entry does.
  Click(0);
  ASSERT_EQ(m_pView->Selection(), -1);
  QTest::keyClick(m_pView, Qt::Key_Up);
  EXPECT_EQ(m_pView->Selection(), last);
  Click(last + 3);
  ASSERT_EQ(m_pView->Selection(), last + 3);
  QTest::keyClick(m_pView, Qt::Key_Up);
  EXPECT_EQ(m_pView->Selection(), last - 1);
  // The state of the search commands follows.
  EXPECT_TRUE(Frame().GetCommandState(ID_LOCATE_DLL).bEnabled);
  EXPECT_FALSE(Frame().GetCommandState(ID_LOCATE_USAGE).bEnabled);
}

TEST_F(ViewTest, PageKeysMoveByAPageAndKeepTheSelectionInView) {
  std::vector<std::string> imports;
  for (int i = 0; i < 60; ++i) imports.push_back("M" + std::to_string(100 + i) + ".DLL");
  const std::string many = WritePe(m_tree.Path("many.exe"), imports);
  ASSERT_NE(m_app->OpenDocumentFile(many.c_str()), nullptr);
  CVelkinView* view = ActiveView();
  auto* frame = qobject_cast<QMdiSubWindow*>(view->parentWidget());
  frame->resize(300, 200);
  view->setFocus();
  const int band = 2 * view->LineHeight();
  const int page = view->viewport()->height() / band;
  ASSERT_GT(page, 0);
  auto inView = [&] {
    const int top = band * (view->Selection() + 1) - view->verticalScrollBar()->value();
    return top >= 0 && top + band <= view->viewport()->height();
  };
  QTest::keyClick(view, Qt::Key_PageDown);
  EXPECT_EQ(view->Selection(), page - 1);
  QTest::keyClick(view, Qt::Key_PageDown);
  EXPECT_EQ(view->Selection(), 2 * page - 1);
  EXPECT_TRUE(inView());
  QTest::keyClick(view, Qt::Key_End);
  EXPECT_EQ(view->Selection(), 59);
  EXPECT_TRUE(inView());
  QTest::keyClick(view, Qt::Key_PageUp);
  EXPECT_EQ(view->Selection(), 59 - page);
  EXPECT_TRUE(inView());
  QTest::keyClick(view, Qt::Key_Home);
  EXPECT_EQ(view->Selection(), 0);
  EXPECT_TRUE(inView());
  // with the title above it
  EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

TEST_F(ViewTest, EnterLocatesAndShiftEnterOpensTheSelectedModule) {
  SearchRoot() = CString(m_tree.Root());
  m_pView->setFocus();
  // Nothing selected: Enter does nothing.
  auto none = OnNextModal([](QWidget*) {});
  QTest::keyClick(m_pView, Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_FALSE(*none);
  none.reset();

  const int liba = IndexOf("LIBA.DLL");
  Click(liba);
  QStringList lines;
  auto seen = OnNextModal([&](QWidget* modal) {
    if (auto* dialog = qobject_cast<CSearchResultsDlg*>(modal)) lines = dialog->Lines();
  });
  QTest::keyClick(m_pView, Qt::Key_Return);
  EXPECT_TRUE(*seen);
  EXPECT_EQ(lines, QStringList({FromPath(m_tree.Path("LIBA.DLL"))}));
  EXPECT_EQ(m_pView->Selection(), liba);
  seen.reset();

  // Shift+Enter opens it; on an entry not found nothing opens.
  QTest::keyClick(m_pView, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(DocPaths(), (std::vector<std::string>{m_strApp, m_tree.Path("LIBA.DLL")}));
  m_pView->SelectEntry(IndexOf("GONE.DLL"));
  QTest::keyClick(m_pView, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
  EXPECT_EQ(Docs().size(), 2u);
}

}  // namespace
}  // namespace shelltest
