/*
 * Searches a temporary tree of small generated PE and NE modules in both directions: from an
 * opened document to the files that could provide an imported library, and from a library to the
 * modules that use it. Each test writes its modules, opens one as a document and compares the
 * paths found. The process-wide search root is shared state that the fixture sets and clears
 * around each test. The last test hands root, progress and open context to the searches directly
 * and checks that the global ones stay untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/Messages.h"
#include "search/SearchRoot.h"
#include "tests/core/Fixtures.h"

namespace {

using ig::NeImage;
using ig::PeImage;

std::vector<std::string> Paths(const CStringArray& list) {
  std::vector<std::string> out;
  for (const CString& p : list) out.push_back(p.Str());
  return out;
}

// The constructor body runs once the members exist, so the tree can supply the root. The
// destructor body runs before they go, so the process-wide root no longer names the tree when the
// tree is destroyed.
class ModuleSearchesTest : public testing::Test {
 protected:
  ModuleSearchesTest() { SearchRoot() = CString(tree.Root()); }
  ~ModuleSearchesTest() override { SearchRoot() = CString(); }

  // Parent directories are created first, so tests can name nested files such as deep/er/prog.exe
  // directly. The path is returned for use in expectations.
  std::string Pe(const std::string& rel, PeImage img) {
    const std::string p = tree.Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ig::WriteFile(p, img.Build());
    return p;
  }
  std::string Ne(const std::string& rel, NeImage img) {
    const std::string p = tree.Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ig::WriteFile(p, img.Build());
    return p;
  }
  // A document opened on path (not through the tree's recent-file list).
  std::unique_ptr<CVelkinDoc> Doc(const std::string& path) {
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    // A failed open is recorded with its path but does not stop the test, and the document is
    // still returned.
    EXPECT_TRUE(doc->OnOpenDocument(path.c_str())) << path;
    return doc;
  }

  CTempTree tree;
  CLocatorDirs locator;
  CRecordingServices services;
  CCwdRestorer cwd;
};

// The file at the root comes before the one two levels down, and both match despite their case.
// The .bak file has a different last extension and is left out.
TEST_F(ModuleSearchesTest, LocateDllMatchesTheFileNameWithoutCaseBreadthFirst) {
  const std::string app = Pe("app.exe", PeImage::Pe32().Import("USER32.dll"));
  tree.File("sub/deeper/user32.DLL");
  tree.File("USER32.DLL");
  tree.File("other/USER32.dll.bak");
  auto doc = Doc(app);
  EXPECT_EQ(Paths(*doc->FindProviders("USER32.dll")),
            (std::vector<std::string>{tree.Path("USER32.DLL"), tree.Path("sub/deeper/user32.DLL")}));
  EXPECT_TRUE(doc->FindProviders("NOPE.dll")->IsEmpty());
}

// An NE module refers to others by bare name, so the kind of the open document decides that ".DLL"
// is added: KERNEL leads to KERNEL.DLL, and KRNL386.EXE is not considered.
TEST_F(ModuleSearchesTest, LocateDllFromAnNeDocumentLooksForDotDll) {
  const std::string app = Ne("OLD.EXE", NeImage().Module("KERNEL"));
  tree.File("KERNEL.DLL");
  tree.File("KRNL386.EXE");
  tree.File("a/x.dll");
  auto doc = Doc(app);
  EXPECT_EQ(Paths(*doc->FindProviders("KERNEL")), std::vector<std::string>{tree.Path("KERNEL.DLL")});
  // The empty name looks for ".DLL": every library of the tree.
  auto all = Paths(*doc->FindProviders(""));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{tree.Path("KERNEL.DLL"), tree.Path("a/x.dll")}));
}

// Only the last component of the requested name is searched for. Both an absolute name and one
// that climbs with ".." end up as "passwd" looked for under the root, so neither can lead outside
// it.
TEST_F(ModuleSearchesTest, LocateDllKeepsADirectoryPartOfTheNameInsideTheRoot) {
  const std::string app = Pe("app.exe", PeImage::Pe32());
  tree.File("in/passwd");
  auto doc = Doc(app);
  EXPECT_EQ(Paths(*doc->FindProviders("/etc/passwd")), std::vector<std::string>{tree.Path("in/passwd")});
  EXPECT_EQ(Paths(*doc->FindProviders("../../passwd")), std::vector<std::string>{tree.Path("in/passwd")});
}

TEST_F(ModuleSearchesTest, LocateUsageListsProgramsBeforeLibrariesWhateverTheirCase) {
  // The document is COMDLG32.DLL; PE users name it with its extension, in any
  // case; NE users by the bare name.
  const std::string target = Pe("sys/COMDLG32.DLL", PeImage::Pe32().Dll().Import("KERNEL32.dll"));
  const std::string lib = Pe("a.dll", PeImage::Pe32().Dll().Import("comdlg32.dll"));
  const std::string prog = Pe("deep/er/prog.exe", PeImage::Pe32Plus().Import("COMDLG32.dll"));
  const std::string ne = Ne("old.exe", NeImage().Module("comdlg32"));
  Pe("unrelated.exe", PeImage::Pe32().Import("USER32.dll"));
  tree.File("notes.exe", "not a module");
  auto doc = Doc(target);
  const auto found = Paths(*doc->LocateUsage());
  ASSERT_EQ(found.size(), 3u);
  // a.dll lies in the root and prog.exe two levels down, so plain breadth-first order would put
  // the library earlier; being last shows that programs are searched first.
  EXPECT_EQ(found[2], lib);
  // The order of the two programs is left open; only their place before the library is checked.
  EXPECT_EQ((std::set<std::string>{found[0], found[1]}), (std::set<std::string>{prog, ne}));
  // notes.exe is a candidate by name but not a module. It is passed over without a message, and
  // opening candidates adds nothing to the recent files.
  EXPECT_TRUE(services.messages.empty());
  EXPECT_TRUE(services.recent.empty());
}

TEST_F(ModuleSearchesTest, LocateUsageKeyIsTheNameBeforeTheLastDot) {
  const std::string target = Ne("LIB.V2.DLL", NeImage().Dll());
  const std::string user = Ne("user.exe", NeImage().Module("LIB.V2"));
  // Would be listed as a user if the key were cut at the first dot, giving LIB and not LIB.V2.
  Ne("other.exe", NeImage().Module("LIB"));
  auto doc = Doc(target);
  EXPECT_EQ(Paths(*doc->LocateUsage()), std::vector<std::string>{user});
}

// A candidate that cannot be read gives one message and the search goes on to the user in z. The
// FIFO guards against a hang: opening one for reading normally waits until a writer appears.
TEST_F(ModuleSearchesTest, UnreadableCandidatesAreReportedAndTheSearchGoesOn) {
  const std::string target = Pe("X.DLL", PeImage::Pe32().Dll());
  const std::string user = Pe("z/user.exe", PeImage::Pe32().Import("x.dll"));
  tree.Dir("BROKEN.EXE");
  // A FIFO is no candidate at all: it is neither listed nor opened.
  ASSERT_EQ(::mkfifo(tree.Path("PIPE.DLL").c_str(), 0600), 0);
  auto doc = Doc(target);
  EXPECT_EQ(Paths(*doc->LocateUsage()), std::vector<std::string>{user});
  // (a folder named like a program is told as a folder, not as a file
  // someone else holds open)
  EXPECT_EQ(services.messages,
            (std::vector<std::string>{tree.Path("BROKEN.EXE") + "\nThis is a directory, not a file; nothing was read."}));
  EXPECT_TRUE(doc->FindProviders("PIPE.DLL")->IsEmpty());
}

TEST_F(ModuleSearchesTest, ARootThatIsNoDirectoryWalksTheWorkingDirectory) {
  const std::string app = Pe("app.exe", PeImage::Pe32());
  tree.File("here/Q.DLL");
  auto doc = Doc(app);
  // Set after the document is open, so nothing the opening does to the working directory can
  // change where the search falls back to.
  std::filesystem::current_path(tree.Path("here"));
  for (const char* root : {"", "/no/such/root", "/etc/hostname"}) {
    SearchRoot() = CString(root);
    EXPECT_EQ(Paths(*doc->FindProviders("Q.DLL")), std::vector<std::string>{tree.Path("here/Q.DLL")}) << root;
  }
}

}  // namespace

namespace {

// Counts the calls and keeps the candidate total of the latest finished search; last stays -1 if
// none has finished.
class CCountingProgress : public ISearchProgress {
 public:
  void OnSearchProgress(int, int) override { ++reports; }
  void OnSearchDone(int, int candidates) override {
    ++done;
    last = candidates;
  }
  int reports = 0;
  int done = 0;
  int last = -1;
};

TEST_F(ModuleSearchesTest, ASearchGoesByTheRootProgressAndContextItIsGiven) {
  const std::string lib = Pe("given/helper.dll", PeImage::Pe32().Dll());
  const std::string user = Pe("given/sub/user.exe", PeImage::Pe32().Import("HELPER.dll"));
  Pe("outside/helper.dll", PeImage::Pe32().Dll());
  Pe("outside/user.exe", PeImage::Pe32().Import("helper.dll"));
  // The process-wide root and progress are there to be ignored.
  CCountingProgress global;
  CServices withProgress = Services();
  withProgress.progress = &global;
  // Puts the counting progress in the global services for the rest of the test, so any report sent
  // there by mistake is counted.
  CServicesOverride scope(withProgress);

  const CString root(tree.Path("given"));
  CCountingProgress given;
  // A search from the tree's root would also find outside/helper.dll. The temporary document lives
  // until the end of the full expression, after Paths has copied the strings.
  EXPECT_EQ(Paths(*Doc(user)->FindProviders("HELPER.dll", root, &given)), std::vector<std::string>{lib});
  EXPECT_EQ(given.done, 1);

  CModuleLocator own;
  own.SetUseDefaults(false);
  COpenContext context;
  context.locator = &own;
  // Users are found by opening candidates, and with this off those openings must leave the working
  // directory alone, which is checked below.
  context.changeWorkingDir = false;
  const std::string before = std::filesystem::current_path().string();
  CCountingProgress usage;
  EXPECT_EQ(Paths(*Doc(lib)->LocateUsage(root, &usage, context)), std::vector<std::string>{user});
  EXPECT_EQ(usage.done, 1);
  EXPECT_EQ(usage.last, 2);  // the program and the library under the root
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  // Neither count can go below zero, so a sum of zero means that both are zero.
  EXPECT_EQ(global.reports + global.done, 0);
}

}  // namespace
