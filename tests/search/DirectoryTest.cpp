/*
 * Checks the directory cursor against real trees on disk: listing one directory with FindFiles,
 * walking a whole tree with SearchTree, moving the cursor, and the static path queries. The
 * fixture starts the cursor at a fresh tree while the process stays in another directory, so a
 * result that leaned on the working directory by mistake would show. Expected paths are built from
 * the tree's root, and order is compared only where it can be known, either from breadth-first
 * depth or from the file system's own listing. An observer records what a walk visits, cannot read
 * or leaves out for length. Cases that need other privileges or a mount run apart from the test
 * body and report by numeric status.
 */
#include "directory/Directory.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace {

// Copies the texts out, so that a result can be compared with, and printed as, a vector of
// std::string.
std::vector<std::string> ToVector(const CStringArray& list) {
  std::vector<std::string> out;
  for (const CString& s : list) out.push_back(s.Str());
  return out;
}

// Takes its argument by value, so the caller's vector keeps its order. Used where the order within
// a directory belongs to the file system and only the set of paths can be stated, duplicates
// included.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Cwd() { return std::filesystem::current_path().string(); }

// Keeps the walk's reports in the order they come, so that tests can check both which directories
// were visited and how often.
class CRecordingObserver : public CWalkObserver {
 public:
  void OnDirectory(const CString& dir, bool readable) override {
    // An unreadable directory goes into both lists: it counts as visited, and its place in the
    // walk can still be checked.
    dirs.push_back(dir.Str());
    if (!readable) unreadable.push_back(dir.Str());
  }
  void OnPathTooLong(const CString& dir, const std::string& name) override { tooLong.push_back(dir.Str() + "/" + name); }
  std::vector<std::string> dirs;
  std::vector<std::string> unreadable;
  std::vector<std::string> tooLong;
};

// A cursor on a temporary tree, with the working directory left elsewhere
// and restored after each test.
class DirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // If the tree were the working directory, a relative path resolved against the wrong one of
    // the two would still give the right answer.
    ASSERT_NE(tree.Root(), Cwd());
    ASSERT_TRUE(cursor.SetDir(tree.Root().c_str()));
  }
  // Members are built in this order and destroyed in reverse, so this one exists before the tree
  // is made and goes last, after the tree.
  CCwdRestorer cwd;
  CTempTree tree;
  CDirectory cursor;
};

// --- FindFiles --------------------------------------------------------------

struct FindCase {
  const char* name;
  const char* pattern;  // "<root>" stands for the tree's root
  // With 0, files, directories and links all match. With the directory flag only real directories
  // do, and the case that adds 1 to the flag expects the same.
  unsigned attributes;
  std::vector<std::string> expected;  // paths under the root, any order
};

// Expectations refer to the tree that FindFilesTest::SetUp makes. A pattern that is only an
// extension matches names with that last extension in either case: ".DLL" takes LIB.V2.DLL but not
// KERNEL32. A pattern without an extension takes the name with or without one, so "KERNEL32" gives
// two entries. ".hidden" is missing from the directories-only result, as are "." and "..", because
// dot names are left out there.
const FindCase kFindCases[] = {
    {"ExtensionOnly", ".EXE", 0, {"notepad.exe"}},
    {"NoExtensionAlsoMatchesBareName", "KERNEL32", 0, {"KERNEL32", "KERNEL32.DLL"}},
    {"DirectoryMatchesLikeFile", ".DLL", 0, {"KERNEL32.DLL", "LIB.V2.DLL", "X.DLL"}},
    {"QuestionMark", "K?RNEL32.dll", 0, {"KERNEL32.DLL"}},
    {"RelativeDirUnderCursor", "sub/*.DLL", 0, {"sub/a.dll"}},
    {"BackslashInDir", "sub\\.dll", 0, {"sub/a.dll"}},
    {"DotDotInDir", "sub/../.EXE", 0, {"notepad.exe"}},
    {"AbsoluteDir", "<root>/sub/A.DLL", 0, {"sub/a.dll"}},
    {"LinkListedAsEntry", "link*", 0, {"linkdir"}},
    {"DirectoriesOnlySkipsLinksAndDotNames", "*.*", kFileAttributeDirectoryFlag, {"X.DLL", "sub"}},
    {"DirectoriesOnlyWithPattern", ".DLL", kFileAttributeDirectoryFlag | 1, {"X.DLL"}},
    {"MissingDir", "missing/*.*", 0, {}},
    {"DriveMatchesNothing", "C:*.*", 0, {}},  // not even the file named "C:x"
    {"NoMatch", "*.ZIP", 0, {}},
};

class FindFilesTest : public DirectoryTest, public testing::WithParamInterface<FindCase> {
 protected:
  void SetUp() override {
    // This override replaces the fixture's SetUp, so the cursor is placed on the tree only because
    // of this call.
    DirectoryTest::SetUp();
    // Each entry serves a case: a name with two dots, a bare name beside the same name with an
    // extension, a directory that begins with a dot, and "C:x", an ordinary file name here that a
    // drive pattern must not pick up.
    for (const char* f : {"notepad.exe", "KERNEL32.DLL", "KERNEL32", "LIB.V2.DLL", "readme.txt",
                          "sub/a.dll", ".hidden/b.dll", "C:x"}) {
      tree.File(f);
    }
    tree.Dir("X.DLL");
    tree.Link("linkdir", tree.Path("sub"));
  }
};

TEST_P(FindFilesTest, ListsMatchesAsFullPaths) {
  const FindCase& c = GetParam();
  std::string pattern = c.pattern;
  // The table is built before any tree exists, so an absolute pattern carries a placeholder that
  // is replaced here; 6 is the length of "<root>".
  if (const std::size_t at = pattern.find("<root>"); at != std::string::npos) {
    pattern.replace(at, 6, tree.Root());
  }
  CStringArray list;
  list.Add("kept");
  cursor.FindFiles(pattern.c_str(), c.attributes, &list);

  std::vector<std::string> expected{"kept"};
  for (const std::string& rel : c.expected) expected.push_back(tree.Path(rel));
  std::vector<std::string> got = ToVector(list);
  // Stops the test here on an empty result, since front() on an empty vector is undefined.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "kept");  // appended, nothing replaced
  EXPECT_EQ(Sorted(got), Sorted(expected));
  // A directory part in the pattern, such as "sub/", applies to this one listing and does not move
  // the cursor.
  EXPECT_EQ(cursor.GetDir(), tree.Root().c_str());
}

// gtest needs unique names made of letters, digits and underscores, which is why each case carries
// a name of its own and is not labelled by its pattern.
INSTANTIATE_TEST_SUITE_P(Directory, FindFilesTest, testing::ValuesIn(kFindCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The empty pattern takes the dot entries too, but as resolved paths: "." becomes the root itself
// and ".." its parent. With one file and one directory that makes four paths.
TEST_F(DirectoryTest, EmptyPatternListsEverythingWithDotEntriesInFullForm) {
  tree.File("f.bin");
  tree.Dir("d");
  CStringArray list;
  cursor.FindFiles("", 0, &list);
  const std::string parent = std::filesystem::path(tree.Root()).parent_path().string();
  EXPECT_EQ(Sorted(ToVector(list)), Sorted({tree.Root(), parent, tree.Path("d"), tree.Path("f.bin")}));
}

TEST_F(DirectoryTest, FindFilesKeepsListingOrderAndDiskSpelling) {
  // The backslash is an ordinary character in a file name on disk, so the third entry is one file
  // in the root and must come back with its name unchanged. The mixed case checks that matching
  // ignores case without rewriting the name.
  for (const char* f : {"b.DLL", "A.dll", "c\\d.dll", "e.Dll"}) tree.File(f);
  CStringArray list;
  cursor.FindFiles(".DLL", 0, &list);
  std::vector<std::string> expected;
  // Every entry of the root matches the pattern, so the raw listing is the whole expectation,
  // order included.
  for (const std::string& name : CTempTree::ListingOrder(tree.Root())) expected.push_back(tree.Path(name));
  EXPECT_EQ(ToVector(list), expected);
}

// The long name and its separator take 251 characters, which leaves 8 for the directory; a root of
// nine or more characters puts the path over the limit.
TEST_F(DirectoryTest, FindFilesLeavesOutPathsOverTheLimit) {
  // The name is legal on disk, but with the directory in front it is over
  // the 259-character limit.
  tree.File(std::string(250, 'n'));
  tree.File("short");
  CStringArray list;
  cursor.FindFiles("*.*", 0, &list);
  for (const CString& path : list) EXPECT_LE(path.GetLength(), 259);
  // The entry that fits is still listed, so an overlong neighbour neither ends the listing nor
  // spoils it.
  EXPECT_EQ(std::count(list.begin(), list.end(), CString(tree.Path("short"))), 1);
  EXPECT_EQ(list.GetSize(), 3);  // ".", ".." and short
}

// --- SearchTree -------------------------------------------------------------

TEST_F(DirectoryTest, SearchTreeIsBreadthFirstInListingOrder) {
  // Two files at the top, one in each subdirectory and one a level further down make the walk
  // order visible: depth first would give S1/U/F.EXE before S2/D.EXE when S1 is listed first.
  tree.File("A.EXE");
  tree.File("B.EXE");
  tree.File("notes.txt");
  tree.File("S1/C.EXE");
  tree.File("S1/U/F.EXE");
  tree.File("S2/D.EXE");
  tree.File("S2/T/E.EXE");

  // Within a directory the order is the file system's, so build the
  // expectation from the listing: level by level, subdirectories in order.
  std::vector<std::string> expected;
  std::vector<std::string> subdirs;
  for (const std::string& name : CTempTree::ListingOrder(tree.Root())) {
    if (name == "A.EXE" || name == "B.EXE") expected.push_back(tree.Path(name));
    if (name == "S1" || name == "S2") subdirs.push_back(name);
  }
  // The second level in full, then the third. Both loops use the same subdirectory order, because
  // directories found earlier are walked earlier at each depth.
  for (const std::string& s : subdirs) expected.push_back(tree.Path(s == "S1" ? "S1/C.EXE" : "S2/D.EXE"));
  for (const std::string& s : subdirs) expected.push_back(tree.Path(s == "S1" ? "S1/U/F.EXE" : "S2/T/E.EXE"));

  // The walk passes through other directories, so the cursor and the process's working directory
  // are both recorded and must be the same afterwards.
  const std::string before = cursor.GetDir().Str();
  const std::string cwdBefore = Cwd();
  const auto result = cursor.SearchTree(".EXE", 1, tree.Root().c_str());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ToVector(*result), expected);
  EXPECT_EQ(cursor.GetDir(), before.c_str());
  EXPECT_EQ(Cwd(), cwdBefore);
}

// The dot rule applies to directories that would be walked, not to files: nothing under .cache is
// found at any depth, while .h.EXE in an ordinary directory is.
TEST_F(DirectoryTest, SearchTreeSkipsDotDirectoriesButListsDotFiles) {
  tree.File(".cache/IN.EXE");
  tree.File(".cache/deeper/IN2.EXE");
  tree.File("sub/.h.EXE");
  const auto result = cursor.SearchTree(".EXE", 1, tree.Root().c_str());
  EXPECT_EQ(ToVector(*result), std::vector<std::string>{tree.Path("sub/.h.EXE")});
}

TEST_F(DirectoryTest, SearchTreeWithEmptyPatternListsEveryEntryOfEveryDirectory) {
  tree.File("d/f");
  // Two directories are listed with three entries each: the root gives itself, its parent and d; d
  // gives itself, the root and d/f. So d and the root each appear twice and the result has six
  // paths.
  const auto result = cursor.SearchTree("", 0, tree.Root().c_str());
  const std::string parent = std::filesystem::path(tree.Root()).parent_path().string();
  // Each directory's "." and ".." come in full form; the root itself appears
  // only as its own "." entry and as ".." of d.
  EXPECT_EQ(Sorted(ToVector(*result)),
            Sorted({tree.Root(), parent, tree.Path("d"), tree.Path("d"), tree.Root(), tree.Path("d/f")}));
}

TEST_F(DirectoryTest, SearchTreeWithDirectoryInPatternLooksUnderEachDirectory) {
  tree.File("lib/a.dll");
  tree.File("x/lib/b.dll");
  tree.File("x/c.dll");
  const auto result = cursor.SearchTree("lib/.DLL", 1, tree.Root().c_str());
  EXPECT_EQ(ToVector(*result), (std::vector<std::string>{tree.Path("lib/a.dll"), tree.Path("x/lib/b.dll")}));
}

TEST_F(DirectoryTest, SearchTreeWithBadRootWalksTheCursorsDirectory) {
  // Lies above the cursor's directory, so it would turn up if the fallback went to the tree's root
  // and not to the cursor.
  tree.File("top.EXE");
  tree.File("sub/in.EXE");
  tree.File("sub/deep/more.EXE");
  const std::string file = tree.Path("top.EXE");
  const std::string sub = tree.Path("sub");
  // A missing path, an empty one, a file and null are all treated alike. The cast gives the braced
  // list a single element type, which a bare nullptr would prevent.
  for (const char* root : {"/velkin-no-such-dir/at-all", "", file.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(root != nullptr ? root : "(null)");
    ASSERT_TRUE(cursor.SetDir(sub.c_str()));
    const auto result = cursor.SearchTree(".EXE", 1, root);
    EXPECT_EQ(ToVector(*result), (std::vector<std::string>{tree.Path("sub/in.EXE"), tree.Path("sub/deep/more.EXE")}));
    EXPECT_EQ(cursor.GetDir(), sub.c_str());
  }
}

// One link leads back to its own ancestor, which would make the walk endless, and the other to the
// root of the file system, which would make it huge.
TEST_F(DirectoryTest, SearchTreeDoesNotFollowDirectoryLinks) {
  tree.File("a/1.EXE");
  tree.File("a/b/2.EXE");
  tree.Link("a/b/loop", tree.Path("a"));
  tree.Link("up", "/");
  CRecordingObserver observer;
  cursor.SetObserver(&observer);

  const auto start = std::chrono::steady_clock::now();
  const auto exes = cursor.SearchTree(".EXE", 1, tree.Root().c_str());
  // A generous bound for three small directories, meant to catch a walk that wandered off through
  // "up" even if its result happened to look right.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ToVector(*exes), (std::vector<std::string>{tree.Path("a/1.EXE"), tree.Path("a/b/2.EXE")}));
  // Neither link is reported as a visited directory, so they were not entered at all, as opposed
  // to entered and filtered out later.
  EXPECT_EQ(observer.dirs, (std::vector<std::string>{tree.Root(), tree.Path("a"), tree.Path("a/b")}));

  // The links themselves are entries like any other.
  const auto links = cursor.SearchTree("loop", 1, tree.Root().c_str());
  EXPECT_EQ(ToVector(*links), std::vector<std::string>{tree.Path("a/b/loop")});
}

// A link named as the root is followed, unlike one met during the walk. Paths keep the spelling
// the caller gave, alias and not real.
TEST_F(DirectoryTest, SearchTreeThroughLinkedRootWalksItOnce) {
  tree.File("real/x.EXE");
  tree.Link("alias", tree.Path("real"));
  CRecordingObserver observer;
  cursor.SetObserver(&observer);
  const auto result = cursor.SearchTree(".EXE", 1, tree.Path("alias").c_str());
  EXPECT_EQ(ToVector(*result), std::vector<std::string>{tree.Path("alias/x.EXE")});
  EXPECT_EQ(observer.dirs, std::vector<std::string>{tree.Path("alias")});
}

TEST_F(DirectoryTest, SearchTreeReportsUnreadableDirectories) {
  tree.File("locked/x.EXE");
  tree.File("open/y.EXE");
  OpenToAll(tree.Root());
  // Mode 0 removes every permission bit, so an ordinary user can see the directory's name in its
  // parent but cannot list it.
  const CScopedMode locked(tree.Path("locked"), 0);
  ASSERT_TRUE(locked.Set());
  // Root reads every directory: the walk runs as an ordinary user.
  const int status = RunUnprivileged([&] {
    // The callback uses a cursor and observer of its own and answers with a distinct number for
    // each failed check, which the message at the end explains.
    CDirectory walker;
    if (!walker.SetDir(tree.Root().c_str())) return 10;
    CRecordingObserver observer;
    walker.SetObserver(&observer);
    const auto result = walker.SearchTree(".EXE", 1, tree.Root().c_str());
    if (ToVector(*result) != std::vector<std::string>{tree.Path("open/y.EXE")}) return 11;
    // The locked directory is told to the observer, and the walk goes on to find the file in its
    // readable sibling.
    if (observer.unreadable != std::vector<std::string>{tree.Path("locked")}) return 12;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(status, 0) << "10: cursor, 11: result, 12: unreadable directories";
}

TEST_F(DirectoryTest, SearchTreeWalksADirectoryBoundInsideItselfOnce) {
  // a is bind-mounted on a/inner, in a mount namespace of a child process
  // of its own: a/inner is a again, and only the walk-once rule keeps its
  // files from being listed twice.
  tree.File("a/x.EXE");
  tree.Dir("a/inner");
  // Runs the check in a child and turns its end into one number: 0 is a pass, -1 means mounting is
  // not possible here and skips the test, and any other value is a failure.
  const int status = [&] {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    // The child leaves by _exit on each path, so no fixture destructor or gtest shutdown runs a
    // second time in the copied process.
    if (pid == 0) {
      const bool root = ::geteuid() == 0;
      // Root needs only a mount namespace. Another user must also enter a new user namespace,
      // where it gains the right to mount.
      if (::unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(100);
      // Makes the mounts private, recursively, so that the bind mount below does not propagate
      // back to the namespace the test came from.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(100);
      if (::mount(tree.Path("a").c_str(), tree.Path("a/inner").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(100);
      struct stat outer {}, inner {};
      // Equal inode numbers show that the bind mount took effect; without this check the walk
      // could pass with nothing to detect.
      if (::stat(tree.Path("a").c_str(), &outer) != 0 || ::stat(tree.Path("a/inner").c_str(), &inner) != 0 ||
          outer.st_ino != inner.st_ino) {
        ::_exit(10);
      }
      // On one thread and on several: the rule is kept where the listings
      // are taken in, in walk order.
      for (const unsigned jobs : {1u, 8u}) {
        CDirectory walker;
        walker.SetJobs(jobs);
        CRecordingObserver observer;
        walker.SetObserver(&observer);
        const auto result = walker.SearchTree(".EXE", 1, tree.Path("a").c_str());
        if (ToVector(*result) != std::vector<std::string>{tree.Path("a/x.EXE")}) ::_exit(11);
        if (observer.dirs != std::vector<std::string>{tree.Path("a")}) ::_exit(12);
      }
      ::_exit(0);
    }
    int st = 0;
    // A child that was killed, or could not be waited for, gives -2, which is neither a pass nor a
    // skip.
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -2;
    return WEXITSTATUS(st) == 100 ? -1 : WEXITSTATUS(st);
  }();
  if (status == -1) GTEST_SKIP() << "no mount namespace available";
  EXPECT_EQ(status, 0) << "10: bind mount, 11: result, 12: directories walked";
}

TEST_F(DirectoryTest, SearchTreeStopsAtThePathLimit) {
  std::string rel;
  std::vector<std::string> all;
  // Each round goes 41 characters deeper and leaves a file there. With a root of 20 characters the
  // fifth directory has 225 and its file 231, the sixth directory has 266 and is already too long,
  // and the seventh, at 307, ends the loop.
  while (tree.Path(rel).size() < 300) {
    rel += (rel.empty() ? "" : "/") + std::string(40, 'd');
    all.push_back(tree.File(rel + "/F.EXE"));
  }
  CRecordingObserver observer;
  cursor.SetObserver(&observer);
  const auto result = cursor.SearchTree(".EXE", 1, tree.Root().c_str());
  ASSERT_FALSE(result->IsEmpty());
  EXPECT_EQ(result->GetAt(0), CString(tree.Path(std::string(40, 'd') + "/F.EXE")));
  for (const CString& path : *result) EXPECT_LE(path.GetLength(), 259);
  // What is left out is said, each once: every file is either found, or
  // told as too long, or lies under a directory told as too long.
  ASSERT_FALSE(observer.tooLong.empty());
  for (const std::string& path : observer.tooLong) {
    EXPECT_GT(path.size(), 259u) << path;
    EXPECT_EQ(std::count(observer.tooLong.begin(), observer.tooLong.end(), path), 1) << path;
  }
  const std::vector<std::string> found = ToVector(*result);
  for (const std::string& file : all) {
    const bool told = std::any_of(observer.tooLong.begin(), observer.tooLong.end(), [&](const std::string& p) {
      // The added separator keeps a path that merely shares its first characters from counting as
      // lying underneath.
      return file == p || file.starts_with(p + "/");
    });
    const bool listed = std::find(found.begin(), found.end(), file) != found.end();
    // Exactly one of the two must hold: a file both found and reported is as wrong as one that
    // vanished without a word.
    EXPECT_NE(told, listed) << file;
  }
}

// --- Cursor moves -----------------------------------------------------------

TEST_F(DirectoryTest, SetDirRefusesWhatIsNotADirectory) {
  const std::string file = tree.File("f.txt");
  // A file, a missing path, an empty one and null are refused, and after each refusal the cursor
  // still has its old directory.
  for (const char* path : {file.c_str(), "/velkin-no-such-dir", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(cursor.SetDir(path));
    EXPECT_EQ(cursor.GetDir(), tree.Root().c_str());
  }
}

// The cursor is first moved to "elsewhere", which has no "sub" in it. The relative move that
// follows can therefore succeed only if the name is resolved against the working directory and not
// against the cursor.
TEST_F(DirectoryTest, SetDirResolvesRelativeAgainstWorkingDirectory) {
  tree.Dir("sub");
  const std::string elsewhere = tree.Dir("elsewhere");
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
  ASSERT_TRUE(cursor.SetDir(elsewhere.c_str()));
  ASSERT_TRUE(cursor.SetDir("sub"));
  EXPECT_EQ(cursor.GetDir(), tree.Path("sub").c_str());
  // A trailing separator is kept; "." and ".." are resolved.
  ASSERT_TRUE(cursor.SetDir("./elsewhere/../sub/"));
  EXPECT_EQ(cursor.GetDir(), (tree.Path("sub") + "/").c_str());
  EXPECT_EQ(Cwd(), tree.Root());
}

TEST_F(DirectoryTest, ChangeDirMovesWorkingDirectoryOnlyOnSuccess) {
  const std::string sub = tree.Dir("sub");
  const std::string before = Cwd();
  EXPECT_FALSE(cursor.ChangeDir("/velkin-no-such-dir"));
  EXPECT_EQ(Cwd(), before);
  EXPECT_TRUE(cursor.ChangeDir(sub.c_str()));
  EXPECT_EQ(Cwd(), sub);
  EXPECT_EQ(cursor.GetDir(), sub.c_str());

  // A new cursor begins at the working directory. It is then moved away, so that SetToCurrentDir
  // has something to undo and the last check is not met by chance.
  CDirectory fresh;
  EXPECT_EQ(fresh.GetDir(), sub.c_str());
  ASSERT_TRUE(fresh.SetDir(tree.Root().c_str()));
  ASSERT_TRUE(fresh.SetToCurrentDir());
  EXPECT_EQ(fresh.GetDir(), sub.c_str());
}

TEST_F(DirectoryTest, GuardRestoresWorkingDirectoryOnEveryWayOut) {
  const std::string sub = tree.Dir("sub");
  const std::string before = Cwd();
  {
    CDirectoryGuard guard;
    ASSERT_TRUE(guard.ChangeDir(sub.c_str()));
    EXPECT_EQ(Cwd(), sub);
  }
  EXPECT_EQ(Cwd(), before);

  // The exception unwinds the inner scope, so only the guard's destructor can have put the working
  // directory back.
  EXPECT_THROW(
      {
        CDirectoryGuard guard;
        guard.ChangeDir(sub.c_str());
        throw std::runtime_error("early exit");
      },
      std::runtime_error);
  EXPECT_EQ(Cwd(), before);
}

// --- Static path queries ----------------------------------------------------

TEST_F(DirectoryTest, DirectoryOf) {
  tree.File("x.exe");
  tree.File("dir/y.exe");
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
  // No expected value means that a null pointer must come back, as for a missing or empty path.
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  const std::string dir = tree.Path("dir");
  // The answer depends on the trailing separator: "dir" is taken as an entry and gives its parent,
  // while "dir/" names the directory itself and comes back with the separator kept.
  const Case cases[] = {
      {tree.Path("x.exe"), tree.Root()},
      {tree.Path("dir/y.exe"), dir},
      {"dir/y.exe", dir},
      {"dir/../x.exe", tree.Root()},
      {dir, tree.Root()},
      {dir + "/", dir + "/"},
      {"/", "/"},
      {tree.Path("missing.exe"), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = CDirectory::DirectoryOf(c.path.c_str());
    if (!c.expected) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->Str(), *c.expected);
    }
  }
  // Checked outside the table, whose std::string paths cannot hold null.
  EXPECT_EQ(CDirectory::DirectoryOf(nullptr), nullptr);
}

TEST(DirectoryOfRoot, EntryDirectlyUnderRootKeepsTheSeparator) {
  // Takes a name from the real listing, so the entry is known to exist on whatever system runs the
  // test. Cutting the path at its only separator must leave "/", not an empty string.
  const std::vector<std::string> names = CTempTree::ListingOrder("/");
  ASSERT_FALSE(names.empty());
  const auto got = CDirectory::DirectoryOf(("/" + names.front()).c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, "/");
}

// Files and directories both count as existing, relative names are resolved against the working
// directory, and a missing, empty or null name gives null.
TEST_F(DirectoryTest, FullPathIfExists) {
  tree.File("f.txt");
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
  const auto rel = CDirectory::FullPathIfExists("f.txt");
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(*rel, tree.Path("f.txt").c_str());
  const auto dir = CDirectory::FullPathIfExists(".");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(*dir, tree.Root().c_str());
  EXPECT_EQ(CDirectory::FullPathIfExists("missing"), nullptr);
  EXPECT_EQ(CDirectory::FullPathIfExists(""), nullptr);
  EXPECT_EQ(CDirectory::FullPathIfExists(nullptr), nullptr);
}

}  // namespace
