#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/Messages.h"
#include "platform/PathOps.h"
#include "tests/core/Fixtures.h"

namespace {

using ig::PeImage;

std::string Cwd() {
  std::string cwd;
  GetCurrentDir(cwd);
  return cwd;
}

class OpenDocumentTest : public testing::Test {
 protected:
  CTempTree tree;
  CLocatorDirs locator;
  CRecordingServices services;
  CCwdRestorer cwd;
};

TEST_F(OpenDocumentTest, WorkingDirectoryIsTheFilesDuringTheReadAndRestoredAfter) {
  const std::string app = tree.Path("sub/app.exe");
  tree.Dir("sub");
  ig::WriteFile(app, PeImage::Pe32().Import("HELPER.dll").Build());
  tree.File("sub/helper.DLL");
  const std::string before = Cwd();
  CVelkinDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(app.c_str()));
  EXPECT_EQ(*doc.m_mapModules.Find("HELPER.dll"), CString(tree.Path("sub/helper.DLL")));
  EXPECT_EQ(Cwd(), before);
  EXPECT_EQ(doc.GetTitle(), "app.exe");
  EXPECT_EQ(services.recent, std::vector<std::string>{app});
  EXPECT_FALSE(doc.m_bModified);

  CVelkinDoc missing;
  EXPECT_FALSE(missing.OnOpenDocument(tree.Path("nothing.exe").c_str()));
  EXPECT_EQ(Cwd(), before);
}

struct CFailureCase {
  const char* name;
  std::string (*make)(const CTempTree&);
  const char* message;  // "%1" stands for the path; null: no message
  bool recorded;        // whether the path enters the recent-file list
};

const CFailureCase kFailureCases[] = {
    {"Missing", [](const CTempTree& t) { return t.Path("gone.exe"); }, kMsgFileNotFound, false},
    {"MissingDirectory", [](const CTempTree& t) { return t.Path("no/such/dir/x.exe"); }, kMsgFileNotFound, false},
    {"Directory", [](const CTempTree& t) { return t.Dir("X.EXE"); }, kMsgAccessDenied, false},
    {"Fifo",
     [](const CTempTree& t) {
       const std::string p = t.Path("PIPE.DLL");
       ::mkfifo(p.c_str(), 0600);
       return p;
     },
     kMsgUnexpectedError, false},
    {"PlainText", [](const CTempTree& t) { return t.File("readme.exe", "hello, world"); }, nullptr, true},
    {"Empty", [](const CTempTree& t) { return t.File("empty.dll"); }, nullptr, true},
};

class OpenFailureTest : public OpenDocumentTest, public testing::WithParamInterface<CFailureCase> {};

TEST_P(OpenFailureTest, ReportsAsTheUserIsToldAndRestoresTheWorkingDirectory) {
  const std::string path = GetParam().make(tree);
  const std::string before = Cwd();
  CVelkinDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument(path.c_str()));
  EXPECT_EQ(Cwd(), before);
  if (GetParam().message == nullptr) {
    EXPECT_TRUE(services.messages.empty());
  } else {
    std::string expected = GetParam().message;
    if (const auto at = expected.find("%1"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(services.messages, std::vector<std::string>{expected});
  }
  EXPECT_EQ(services.recent.size(), GetParam().recorded ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, OpenFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OpenDocumentTest, TemporaryDocumentsStayOutOfTheRecentFileList) {
  const std::string app = tree.Path("app.exe");
  ig::WriteFile(app, PeImage::Pe32().Build());
  CVelkinDoc doc;
  doc.m_bAddToRecentFiles = false;
  EXPECT_TRUE(doc.OnOpenDocument(app.c_str()));
  EXPECT_TRUE(services.recent.empty());
}

TEST(ClipboardText, KeyLineThenTabbedPathPerEntry) {
  CVelkinDoc empty;
  EXPECT_EQ(empty.GetClipboardText(), "");
  CVelkinDoc one;
  one.m_mapModules["KERNEL"] = "";
  EXPECT_EQ(one.GetClipboardText(), "KERNEL\r\n\t\r\n");
  CVelkinDoc two;
  two.m_mapModules["KERNEL"] = "/w/KERNEL.DLL";
  two.m_mapModules["GDI"] = std::string(300, 'p');
  EXPECT_EQ(two.GetClipboardText(), "GDI\r\n\t" + std::string(300, 'p') + "\r\nKERNEL\r\n\t/w/KERNEL.DLL\r\n");
}

TEST(ListExtent, WidestOfKeyAndValuePlusEight) {
  CVelkinDoc doc;
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(0, 0));
  doc.m_mapModules["KERNEL32.dll"] = "";
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(12, 1));
  doc.m_mapModules["KERNEL32.dll"] = std::string(30, 'x');
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(38, 1));
  EXPECT_EQ(doc.GetVersion(), std::make_pair(0, 0));
  EXPECT_EQ(doc.m_nImageType, 0);
}

}  // namespace
