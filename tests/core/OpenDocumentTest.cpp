/*
 * Opens real files laid out in a temporary tree through CVelkinDoc::OnOpenDocument and checks what
 * the user and the caller get: the module table, the messages, the recent-file list, the outcome
 * and its one-line reason. Most tests write their images and modules first, sometimes move the
 * working directory, then open and check that the directory is where it was before. One
 * parameterized test runs a table of names that cannot be opened as modules. Others hold the open
 * to its limits on path length and to how it treats relative paths, links and "..". The last two
 * tests open nothing: they fill m_mapModules by hand and check the text and sizes derived from it.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "core/Messages.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "tests/core/Fixtures.h"
#include "tests/support/Unprivileged.h"

namespace {

using ig::PeImage;

std::string Cwd() {
  std::string cwd;
  GetCurrentDir(cwd);
  return cwd;
}

// Members are destroyed in reverse order, so cwd goes first, while the tree that a test may have
// entered still exists.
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
  // The import says HELPER.dll and the disk says helper.DLL: the match ignores case, the key keeps
  // the import's spelling and the value keeps the disk's.
  EXPECT_EQ(*doc.m_mapModules.Find("HELPER.dll"), CString(tree.Path("sub/helper.DLL")));
  EXPECT_EQ(Cwd(), before);
  EXPECT_EQ(doc.GetTitle(), "app.exe");
  EXPECT_EQ(services.recent, std::vector<std::string>{app});
  EXPECT_FALSE(doc.m_bModified);

  // A failing open has to put the working directory back as well.
  CVelkinDoc missing;
  EXPECT_FALSE(missing.OnOpenDocument(tree.Path("nothing.exe").c_str()));
  EXPECT_EQ(Cwd(), before);
}

struct CFailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing. Each creates what
  // it needs in the tree it is given and returns the path to open.
  std::string (*make)(const CTempTree&);
  const char* message;  // "%1" stands for the path; null: no message
  bool recorded;        // whether the path enters the recent-file list
  const char* reason = nullptr;  // the one-line form, when it is checked
};

// Binding creates the socket's name in the file system, and that name outlives the descriptor. The
// descriptor can therefore be closed before the open is tried.
std::string MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path);
  // copy() writes no NUL. The zeroed address supplies it, because at most size - 1 bytes are
  // overwritten.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  return path;
}

// An entry that leaves out reason gets null there; its one-line form is then checked only for
// being non-empty and free of line breaks.
const CFailureCase kFailureCases[] = {
    {"Missing", [](const CTempTree& t) { return t.Path("gone.exe"); }, kMsgFileNotFound, false},
    {"MissingDirectory", [](const CTempTree& t) { return t.Path("no/such/dir/x.exe"); }, kMsgFileNotFound, false},
    // Names that are no file are told as what they are.
    {"Directory", [](const CTempTree& t) { return t.Dir("X.EXE"); },
     "%1\nThis is a directory, not a file; nothing was read.", false,
     "this is a directory, not a file; nothing was read"},
    {"Fifo",
     [](const CTempTree& t) {
       // Opening a FIFO to read normally blocks until a writer appears, so an open that waited for
       // one would hang here instead of failing.
       const std::string p = t.Path("PIPE.DLL");
       ::mkfifo(p.c_str(), 0600);
       return p;
     },
     "%1\nThis is a FIFO (named pipe), not a file; nothing was read.", false},
    {"Socket", [](const CTempTree& t) { return MakeSocket(t.Path("S.DLL")); },
     "%1\nThis is a socket, not a file; nothing was read.", false},
    {"Device", [](const CTempTree&) { return std::string("/dev/null"); },
     "%1\nThis is a device, not a file; nothing was read.", false, "this is a device, not a file; nothing was read"},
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
    // A file that is no module fails without a message; the reason is left only in m_strOpenError.
    EXPECT_TRUE(services.messages.empty());
  } else {
    std::string expected = GetParam().message;
    // A message without "%1" is compared as it stands.
    if (const auto at = expected.find("%1"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(services.messages, std::vector<std::string>{expected});
  }
  EXPECT_EQ(services.recent.size(), GetParam().recorded ? 1u : 0u);
  // The recorded flag also selects the outcome: a file that was read but is no module enters the
  // recent list, while a name that could not be read as a file does not.
  EXPECT_EQ(doc.m_eOpenOutcome, GetParam().recorded ? EOpenOutcome::notAModule : EOpenOutcome::fileError);
  EXPECT_FALSE(doc.m_strOpenError.empty());
  EXPECT_EQ(doc.m_strOpenError.find('\n'), std::string::npos);
  if (GetParam().reason != nullptr) {
    EXPECT_EQ(doc.m_strOpenError, GetParam().reason);
  }
}

// A file its owner keeps from us is not "opened by someone else": the
// message says that reading it is not permitted.
TEST_F(OpenDocumentTest, UnreadableFileIsToldAsPermission) {
  const std::string app = tree.Path("locked.exe");
  ig::WriteFile(app, PeImage::Pe32().Build());
  // The ordinary user must be able to reach the file through the tree, so that only the file's own
  // mode stands in the way.
  OpenToAll(tree.Root());
  ASSERT_EQ(::chmod(app.c_str(), 0), 0);
  // Mode 0 does not stop root, hence the ordinary user. The result tells which check failed: 1 the
  // open succeeded, 2 the message differed, 3 the one-line reason differed.
  const int result = RunUnprivileged([&] {
    CVelkinDoc doc;
    if (doc.OnOpenDocument(app.c_str())) return 1;
    if (services.messages != std::vector<std::string>{"Unable to read from " + app + ": permission to read it is denied."}) return 2;
    return doc.m_strOpenError == "permission to read this file is denied" ? 0 : 3;
  });
  if (result == -1) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(result, 0);
}

// The test names come from the name field, so a new entry needs a unique one made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, OpenFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OpenDocumentTest, TemporaryDocumentsStayOutOfTheRecentFileList) {
  const std::string app = tree.Path("app.exe");
  ig::WriteFile(app, PeImage::Pe32().Build());
  CVelkinDoc doc;
  // Has to be cleared before the open, since the open is what adds the path to the list.
  doc.m_bAddToRecentFiles = false;
  EXPECT_TRUE(doc.OnOpenDocument(app.c_str()));
  EXPECT_TRUE(services.recent.empty());
}

// A directory under the tree whose full path is longer than the path limit,
// with app.exe (importing HELPER.dll) and helper.dll in it.
std::string LongDirWithApp(const CTempTree& tree) {
  // The three names and their two slashes make 120 + 1 + 120 + 1 + 40 = 282 characters, over the
  // limit of 259 whatever the root's length, while each name alone stays short enough for the file
  // system.
  const std::string dir = tree.Dir(std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c'));
  ig::WriteFile(dir + "/app.exe", PeImage::Pe32().Import("HELPER.dll").Build());
  // File() takes a path relative to the root, so the root and the slash after it are cut off.
  tree.File(dir.substr(tree.Root().size() + 1) + "/helper.dll");
  return dir;
}

TEST_F(OpenDocumentTest, ARelativePathOpensTheFileItNamesFromTheCallersDirectory) {
  tree.Dir("sub");
  ig::WriteFile(tree.Path("sub/app.exe"), PeImage::Pe32().Import("HELPER.dll").Build());
  tree.File("sub/helper.DLL");
  std::filesystem::current_path(tree.Root());
  CVelkinDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument("sub/app.exe")) << testing::PrintToString(services.messages);
  // The name has to be made absolute before the file's directory is entered; from inside sub,
  // "sub/app.exe" would mean sub/sub/app.exe.
  EXPECT_EQ(doc.m_strPath, CString(tree.Path("sub/app.exe")));
  EXPECT_EQ(doc.GetPathName(), CString(tree.Path("sub/app.exe")));
  EXPECT_EQ(*doc.m_mapModules.Find("HELPER.dll"), CString(tree.Path("sub/helper.DLL")));
  EXPECT_EQ(Cwd(), tree.Root());
}

TEST_F(OpenDocumentTest, ModulesBesideAFileInALinkedDirectoryResolveUnderTheLink) {
  // The table names each module by the road the document was opened by, as
  // its title does, not by the directory the link leads to.
  tree.Dir("real");
  ig::WriteFile(tree.Path("real/app.exe"), PeImage::Pe32().Import("HELPER.dll").Build());
  tree.File("real/helper.dll");
  tree.Link("link", tree.Path("real"));
  CVelkinDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(tree.Path("link/app.exe").c_str()));
  EXPECT_EQ(Table(doc), (std::vector<std::pair<std::string, std::string>>{{"HELPER.dll", tree.Path("link/helper.dll")}}));
}

TEST_F(OpenDocumentTest, DotDotAfterALinkIsTheParentOfTheLinksTarget) {
  // a/link -> real/inner: a/link/../x.exe is real/x.exe, not a/x.exe.
  tree.Dir("a");
  tree.Dir("real/inner");
  ig::WriteFile(tree.Path("real/x.exe"), PeImage::Pe32().Import("REAL.dll").Build());
  // Shortening the path as text would lead to this file, which opens just as well; only the path
  // and the table show that the wrong one was read.
  ig::WriteFile(tree.Path("a/x.exe"), PeImage::Pe32().Import("DECOY.dll").Build());
  tree.File("real/real.dll");
  tree.Dir("real/inner");
  tree.Link("a/link", tree.Path("real/inner"));
  CVelkinDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(tree.Path("a/link/../x.exe").c_str()));
  EXPECT_EQ(doc.GetPathName(), CString(tree.Path("real/x.exe")));
  EXPECT_EQ(doc.GetTitle(), "x.exe");
  EXPECT_EQ(Table(doc), (std::vector<std::pair<std::string, std::string>>{{"REAL.dll", tree.Path("real/real.dll")}}));
}

TEST_F(OpenDocumentTest, AWorkingDirectoryOverTheLimitIsRefusedBeforeAnythingIsRead) {
  const std::string dir = LongDirWithApp(tree);
  tree.Dir("short");
  // The document's own path is short and its image is sound, so the refusal can come only from the
  // working directory.
  ig::WriteFile(tree.Path("short/d.exe"), PeImage::Pe32().Import("HELPER.dll").Build());
  std::filesystem::current_path(dir);
  CVelkinDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument(tree.Path("short/d.exe").c_str()));
  EXPECT_EQ(doc.m_eOpenOutcome, EOpenOutcome::workingDir);
  EXPECT_EQ(CurrentDirAnyLength(), dir);
  ASSERT_EQ(services.messages.size(), 1u);
  // rfind with position 0 matches only at the start, so this asks whether the message begins with
  // the path.
  EXPECT_EQ(services.messages[0].rfind(tree.Path("short/d.exe") + "\n", 0), 0u) << services.messages[0];
  EXPECT_NE(services.messages[0].find("working directory"), std::string::npos);
  EXPECT_NE(doc.m_strOpenError.find("259"), std::string::npos);
  EXPECT_EQ(doc.m_mapModules.GetCount(), 0);
  EXPECT_TRUE(services.recent.empty());
}

TEST_F(OpenDocumentTest, ARemovedWorkingDirectoryIsRefusedBeforeAnythingIsRead) {
  ig::WriteFile(tree.Path("app.exe"), PeImage::Pe32().Build());
  // The process enters the directory and then removes it. It still has a working directory, but
  // one without a path to come back to.
  std::filesystem::current_path(tree.Dir("gone"));
  std::filesystem::remove(tree.Path("gone"));
  CVelkinDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument(tree.Path("app.exe").c_str()));
  EXPECT_EQ(doc.m_eOpenOutcome, EOpenOutcome::workingDir);
  EXPECT_NE(doc.m_strOpenError.find("cannot be read"), std::string::npos) << doc.m_strOpenError;
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].rfind(tree.Path("app.exe") + "\n", 0), 0u);
  EXPECT_TRUE(services.recent.empty());
}

TEST_F(OpenDocumentTest, ADocumentPathOverTheLimitIsRefusedNotResolvedInTheCallersDirectory) {
  const std::string dir = LongDirWithApp(tree);
  tree.File("HELPER.DLL");  // what the caller's directory would give
  std::filesystem::current_path(tree.Root());
  CVelkinDoc doc;
  EXPECT_FALSE(doc.OnOpenDocument((dir + "/app.exe").c_str()));
  EXPECT_EQ(doc.m_eOpenOutcome, EOpenOutcome::pathTooLong);
  EXPECT_EQ(doc.m_mapModules.GetCount(), 0);
  EXPECT_EQ(services.messages, std::vector<std::string>{dir + "/app.exe\nThis path is longer than 259 characters "
                                                                "and cannot be opened."});
  EXPECT_EQ(Cwd(), tree.Root());
}

TEST_F(OpenDocumentTest, ADocumentPathOfExactlyTheLimitOpensOneMoreIsRefused) {
  for (const std::size_t length : {kMaxPathChars, kMaxPathChars + 1}) {
    // With a root of 20 characters and a length of 259, the directory name gets 259 - 20 - 1 - 8 =
    // 230 letters, and 20 + 1 + 230 + 8 is 259 again.
    SCOPED_TRACE(length);
    // ROOT/ddd.../app.exe of exactly length characters.
    const std::string dir = tree.Dir(std::string(length - tree.Root().size() - 1 - std::string("/app.exe").size(), 'd'));
    ig::WriteFile(dir + "/app.exe", PeImage::Pe32().Import("H.dll").Build());
    // "/h.dll" is two characters shorter than "/app.exe", so the module's path stays under the
    // limit when the document's path is exactly at it.
    tree.File(dir.substr(tree.Root().size() + 1) + "/h.dll");
    ASSERT_EQ((dir + "/app.exe").size(), length);
    CVelkinDoc doc;
    const bool opened = doc.OnOpenDocument((dir + "/app.exe").c_str());
    if (length == kMaxPathChars) {
      ASSERT_TRUE(opened) << testing::PrintToString(services.messages);
      EXPECT_EQ(Table(doc), (std::vector<std::pair<std::string, std::string>>{{"H.dll", dir + "/h.dll"}}));
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(doc.m_eOpenOutcome, EOpenOutcome::pathTooLong);
    }
  }
}

TEST(ClipboardText, KeyLineThenTabbedPathPerEntryWithLineFeeds) {
  CVelkinDoc empty;
  EXPECT_EQ(empty.GetClipboardText(), "");
  // An unresolved module says so on its path line.
  CVelkinDoc one;
  one.m_mapModules["KERNEL"] = "";
  EXPECT_EQ(one.GetClipboardText(), "KERNEL\n\tnot found\n");
  CVelkinDoc two;
  two.m_mapModules["KERNEL"] = "/w/KERNEL.DLL";
  // GDI is inserted after KERNEL but comes out before it, and its 300-character path is neither
  // cut nor wrapped.
  two.m_mapModules["GDI"] = std::string(300, 'p');
  EXPECT_EQ(two.GetClipboardText(), "GDI\n\t" + std::string(300, 'p') + "\nKERNEL\n\t/w/KERNEL.DLL\n");
}

// The eight are added to the value only. With an empty path the 12 characters of KERNEL32.dll win
// over 0 + 8; with a path of 30, 30 + 8 = 38 wins over 12. The second number is 0 for the empty
// table and 1 for one entry.
TEST(ListExtent, WidestOfKeyAndValuePlusEight) {
  CVelkinDoc doc;
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(0, 0));
  doc.m_mapModules["KERNEL32.dll"] = "";
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(12, 1));
  doc.m_mapModules["KERNEL32.dll"] = std::string(30, 'x');
  EXPECT_EQ(doc.GetListExtent(), std::make_pair(38, 1));
  // A document that has opened nothing reports zero for its version and image type, even with
  // entries in its table.
  EXPECT_EQ(doc.GetVersion(), std::make_pair(0, 0));
  EXPECT_EQ(doc.m_nImageType, 0);
}

}  // namespace
