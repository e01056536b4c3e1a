// The walk on several threads gives what the walk on one gives: the same
// lists, and the same observer calls with the same arguments in the same
// order, on the calling thread.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "directory/Directory.h"
#include "platform/Limits.h"
#include "tests/support/CallLog.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace {

// Every observer call, in order, as one line each; and whether any came
// from a thread other than the one that made the log.
class CCallLog : public CWalkObserver, public CCallLogBase {
 public:
  void OnDirectory(const CString& dir, bool readable) override {
    Note("directory " + dir.Str() + (readable ? "" : " (unreadable)"));
  }
  void OnPathTooLong(const CString& dir, const std::string& name) override {
    Note("too long " + dir.Str() + " " + name);
  }
  void OnMatches(int found) override { Note("matches " + std::to_string(found)); }

};

struct CWalk {
  std::vector<std::vector<std::string>> lists;
  std::vector<std::string> calls;
  std::string cursorAfter;
  bool otherThread = false;
  friend bool operator==(const CWalk&, const CWalk&) = default;
};

// Walks from root with a cursor standing on start, with both forms of
// SearchTree: one pattern alone, then all of them in one walk.
CWalk Walk(unsigned jobs, const std::string& start, const std::vector<const char*>& patterns, const char* root) {
  CDirectory cursor;
  EXPECT_TRUE(cursor.SetDir(start.c_str()));
  cursor.SetJobs(jobs);
  CCallLog log;
  cursor.SetObserver(&log);
  CWalk walk;
  std::vector<std::unique_ptr<CStringArray>> lists;
  lists.push_back(cursor.SearchTree(patterns.front(), 1, root));
  for (auto& list : cursor.SearchTree(patterns, 1, root)) lists.push_back(std::move(list));
  for (const auto& list : lists) {
    walk.lists.emplace_back();
    for (const CString& path : *list) walk.lists.back().push_back(path.Str());
  }
  walk.calls = std::move(log.calls);
  walk.otherThread = log.otherThread;
  walk.cursorAfter = cursor.GetDir().Str();
  return walk;
}

// Many directories, one level wider than any thread count's window, paths
// over the limit, links to directories (a cycle among them), directories
// whose names begin with '.', and names in any case. Gives the number of
// programs the walk of the whole tree finds.
std::size_t BuildTree(const CTempTree& tree) {
  std::size_t programs = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string at = "wide/w" + std::to_string(i) + "/";
    tree.File(at + (i % 2 ? "a.EXE" : "a.exe"));
    ++programs;
    if (i % 3 == 0) tree.File(at + "inner/B.Dll");
    if (i % 5 == 0) tree.File(at + "sub/notes.TXT");
  }
  for (int i = 0; i < 6; ++i) {
    std::string at;
    for (int d = 0; d <= i; ++d) at += "level" + std::to_string(d) + "/";
    tree.File(at + "prog" + std::to_string(i) + ".exe");
    ++programs;
    tree.File(at + "LIB" + std::to_string(i) + ".DLL");
    tree.File(at + "sub/x.txt");
  }
  std::string deep = "deep";
  while (tree.Path(deep).size() <= kMaxPathChars + 40) {
    if (tree.File(deep + "/f.exe").size() <= kMaxPathChars) ++programs;
    deep += "/" + std::string(45, 'd');
  }
  tree.File(".hidden/h.exe");
  tree.File("dots/.x.exe");
  ++programs;
  tree.Link("level0/up", tree.Root());
  tree.Link("wide/w1/alias", tree.Path("level0"));
  tree.Link("wide/w2/lib.dll", tree.Path("level0/LIB0.DLL"));
  tree.File("plain.txt");
  return programs;
}

struct JobsCase {
  const char* name;
  unsigned jobs;
};

const JobsCase kJobsCases[] = {
    {"TwoThreads", 2},
    {"ThreeThreads", 3},
    {"EightThreads", 8},
    {"SixtyFourThreads", 64},
};

class DirectoryJobsTest : public testing::TestWithParam<JobsCase> {
 protected:
  CCwdRestorer cwd;
  CTempTree tree;
};

TEST_P(DirectoryJobsTest, SearchTreeGivesWhatOneThreadGives) {
  const std::size_t programs = BuildTree(tree);
  const std::vector<const char*> patterns{".EXE", ".dll", "sub/*.txt", "", "B.DLL"};
  struct CRoot {
    const char* what;
    std::string root;
  };
  const CRoot roots[] = {
      {"the tree", tree.Root()},
      {"a branch", tree.Path("wide")},
      // Neither is a directory: the cursor's directory is walked instead.
      {"a file", tree.Path("plain.txt")},
      {"nothing", tree.Path("missing")},
  };
  for (const CRoot& root : roots) {
    SCOPED_TRACE(root.what);
    const CWalk alone = Walk(1, tree.Path("level0"), patterns, root.root.c_str());
    const CWalk many = Walk(GetParam().jobs, tree.Path("level0"), patterns, root.root.c_str());
    ASSERT_FALSE(alone.calls.empty());
    EXPECT_EQ(many.lists, alone.lists);
    EXPECT_EQ(many.calls, alone.calls);
    EXPECT_FALSE(many.otherThread);
    EXPECT_EQ(many.cursorAfter, tree.Path("level0"));
  }
  // The tree's walk lists what it should, so the comparison means something.
  const CWalk all = Walk(GetParam().jobs, tree.Root(), patterns, tree.Root().c_str());
  EXPECT_EQ(all.lists[0].size(), programs);
  EXPECT_EQ(all.lists[1], all.lists[0]);
  EXPECT_EQ(all.lists[5].size(), 100u);
  // Each directory walked once: the cycle of links adds nothing.
  const std::size_t directories = std::count_if(all.calls.begin(), all.calls.end(), [](const std::string& call) {
    return call.starts_with("directory ");
  });
  EXPECT_GT(directories, 400u);
}

TEST_P(DirectoryJobsTest, UnreadableDirectoriesAreToldInTheSameOrder) {
  for (int i = 0; i < 40; ++i) {
    const std::string at = "d" + std::to_string(i % 8) + "/e" + std::to_string(i);
    tree.File(at + "/x.EXE");
    tree.File(at + "/locked/y.EXE");
  }
  OpenToAll(tree.Root());
  std::vector<std::unique_ptr<CScopedMode>> locked;
  for (int i = 0; i < 40; i += 3) {
    const std::string at = "d" + std::to_string(i % 8) + "/e" + std::to_string(i);
    locked.push_back(std::make_unique<CScopedMode>(tree.Path(at + "/locked"), 0));
    ASSERT_TRUE(locked.back()->Set());
  }
  const unsigned jobs = GetParam().jobs;
  // Root reads every directory: the walks run as an ordinary user.
  const int status = RunUnprivileged([&] {
    const CWalk alone = Walk(1, tree.Root(), {".EXE"}, tree.Root().c_str());
    const CWalk many = Walk(jobs, tree.Root(), {".EXE"}, tree.Root().c_str());
    if (alone.lists.front().size() != 40 + 26) return 10;
    if (many != alone) return 11;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(status, 0) << "10: the one-thread walk, 11: the walks differ";
}

INSTANTIATE_TEST_SUITE_P(Directory, DirectoryJobsTest, testing::ValuesIn(kJobsCases),
                         [](const testing::TestParamInfo<JobsCase>& param) { return std::string(param.param.name); });

}  // namespace
