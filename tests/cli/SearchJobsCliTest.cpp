// locate-dll and locate-usage on several threads: on each generated tree,
// the run with --jobs 8 writes byte for byte what the run with --jobs 1
// writes, to stdout and to stderr, and ends with the same status. The runs
// are made as an ordinary user, so that what such a user cannot read is left
// out (and told) as it is on a real machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/Limits.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// What the runs on a tree must show besides being equal.
struct CExpected {
  std::set<std::string> users;      // locate-usage's lines on stdout
  std::set<std::string> providers;  // locate-dll's lines on stdout
  std::vector<std::string> told;    // text the stderr of each run holds
  std::vector<std::string> opened;  // text the stderr of locate-usage holds: candidates it could not read
  std::vector<std::string> closed;  // paths no ordinary user may read or list
  std::string root;                 // where the searches start, under the tree
};

// Builds a tree for the search of TARGET.DLL, whose path is given, and says
// what the searches find in it.
using FBuild = std::function<void(const CTempTree& tree, CExpected& expected)>;

struct SearchCase {
  const char* name;
  FBuild build;
};

std::string Pe(const CTempTree& tree, const std::string& rel, ig::PeImage image) {
  const std::string path = tree.File(rel);
  ig::WriteFile(path, image.Build());
  return path;
}

std::string Ne(const CTempTree& tree, const std::string& rel, ig::NeImage image) {
  const std::string path = tree.File(rel);
  ig::WriteFile(path, image.Build());
  return path;
}

const char* const kImportSpellings[] = {"target.dll", "TARGET.DLL", "Target.Dll", "tArGeT.dLl"};

// Four levels of directories, four wide, each with programs and libraries
// that use the target or not, named in any case; and one level wider than
// the threads' window.
void ManyDirectories(const CTempTree& tree, CExpected& expected) {
  std::vector<std::string> dirs{""};
  for (int depth = 0, first = 0; depth < 3; ++depth) {
    const int last = static_cast<int>(dirs.size());
    for (int d = first; d < last; ++d) {
      for (int k = 0; k < 4; ++k) dirs.push_back(dirs[d] + (dirs[d].empty() ? "" : "/") + "d" + std::to_string(k));
    }
    first = last;
  }
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const std::string at = dirs[i].empty() ? "" : dirs[i] + "/";
    const std::string n = std::to_string(i);
    const char* spelling = kImportSpellings[i % 4];
    expected.users.insert(Pe(tree, at + "prog" + n + (i % 2 ? ".EXE" : ".exe"), ig::PeImage::Pe32().Import(spelling)));
    expected.users.insert(
        Pe(tree, at + "Lib" + n + ".Dll", ig::PeImage::Pe32Plus().Dll().Import("KERNEL32.dll").Import(spelling)));
    Pe(tree, at + "other" + n + ".exe", ig::PeImage::Pe32().Import("OTHER.dll"));
    Pe(tree, at + "other" + n + ".dll", ig::PeImage::Pe32().Dll().Import("targets.dll"));
    tree.File(at + "readme" + n + ".txt", "target.dll");
    if (i % 3 == 0) expected.users.insert(Ne(tree, at + "old" + n + ".exe", ig::NeImage().Module("TARGET")));
    if (i % 5 == 0) {
      const std::string spelled = i % 2 ? "target.DLL" : "Target.dll";
      expected.providers.insert(Pe(tree, at + spelled, ig::PeImage::Pe32().Dll()));
    }
  }
  for (int i = 0; i < 300; ++i) {
    const std::string at = "wide/w" + std::to_string(i) + "/";
    if (i % 2 == 0) expected.users.insert(Pe(tree, at + "u.exe", ig::PeImage::Pe32().Import("target.dll")));
    if (i % 7 == 0) expected.providers.insert(tree.File(at + "TARGET.dll"));
  }
}

// Candidates whose open fails, each told on stderr in walk order: damaged
// images, a directory named like a program, files that cannot be read;
// and a FIFO, which is never listed nor opened.
void CandidatesThatFailToOpen(const CTempTree& tree, CExpected& expected) {
  const ig::Bytes whole = ig::PeImage::Pe32().Import("TARGET.dll").Build();
  for (int i = 0; i < 12; ++i) {
    const std::string at = "part" + std::to_string(i % 4) + "/" + std::to_string(i) + "/";
    expected.users.insert(Pe(tree, at + "good.exe", ig::PeImage::Pe32().Import("TARGET.dll")));
    // Headers that promise more than the file holds.
    ig::WriteFile(tree.File(at + "cut.exe"), ig::Bytes(whole.begin(), whole.begin() + 0x110));
    tree.File(at + "text.dll", "MZ but nothing after it");
    tree.Dir(at + "folder.exe");
    const std::string locked = Pe(tree, at + "locked.dll", ig::PeImage::Pe32().Dll().Import("TARGET.dll"));
    expected.closed.push_back(locked);
    expected.opened.push_back(locked);
    if (i % 2 == 0) {
      ASSERT_EQ(::mkfifo(tree.Path(at + "pipe.dll").c_str(), 0666), 0);
      ASSERT_EQ(::mkfifo(tree.Path(at + "target.dll").c_str(), 0666), 0);
    }
  }
  // A directory named like the module is a match of locate-dll.
  expected.providers.insert(tree.Dir("part1/TARGET.DLL"));
}

// Directories an ordinary user cannot list, at several depths.
void UnreadableDirectories(const CTempTree& tree, CExpected& expected) {
  for (const std::string rel : {"closed", "a/closed", "a/b/c/closed"}) {
    Pe(tree, rel + "/hidden.exe", ig::PeImage::Pe32().Import("TARGET.dll"));
    expected.told.push_back(tree.Path(rel) + ": directory could not be read, not searched");
    expected.closed.push_back(tree.Path(rel));
  }
  for (const std::string rel : {"a", "a/b", "a/b/c", "z"}) {
    expected.users.insert(Pe(tree, rel + "/seen.exe", ig::PeImage::Pe32().Import("TARGET.dll")));
    expected.providers.insert(Pe(tree, rel + "/TARGET.DLL", ig::PeImage::Pe32().Dll()));
  }
}

// Entries whose full paths are over the limit, in two branches.
void PathsOverTheLimit(const CTempTree& tree, CExpected& expected) {
  for (const std::string branch : {"left", "right"}) {
    std::string deep = branch;
    while (tree.Path(deep).size() + 20 <= kMaxPathChars) {
      expected.users.insert(Pe(tree, deep + "/user.exe", ig::PeImage::Pe32().Import("TARGET.dll")));
      expected.providers.insert(Pe(tree, deep + "/target.dll", ig::PeImage::Pe32().Dll()));
      deep += "/" + std::string(30, branch[0]);
    }
    Pe(tree, deep + "/far-away-program-user.exe", ig::PeImage::Pe32().Import("TARGET.dll"));
    Pe(tree, deep + "/" + std::string(30, 'x') + "/far.exe", ig::PeImage::Pe32().Import("TARGET.dll"));
  }
  expected.told.push_back(": path longer than " + std::to_string(kMaxPathChars) + " characters, not searched");
}

// Links: to a directory (never descended, a cycle among them), to a file
// (listed under the link's name), and to nothing (left out).
void LinksToDirectories(const CTempTree& tree, CExpected& expected) {
  const std::string user = Pe(tree, "real/user.exe", ig::PeImage::Pe32().Import("TARGET.dll"));
  expected.users.insert(user);
  expected.providers.insert(Pe(tree, "real/deeper/TARGET.DLL", ig::PeImage::Pe32().Dll()));
  tree.Link("real/deeper/up", tree.Root());
  tree.Link("shortcut", tree.Path("real"));
  tree.Link("real/again", tree.Path("real"));
  expected.users.insert(tree.Link("alias.exe", user));
  tree.Dir("other");
  expected.providers.insert(tree.Link("other/target.dll", tree.Path("real/deeper/TARGET.DLL")));
  tree.Link("other/gone.exe", tree.Path("nothing-here.exe"));
  tree.Link("dirlike.dll", tree.Path("real"));
}

// Nothing under the root uses the target, and nothing provides it.
void NothingFound(const CTempTree& tree, CExpected& expected) {
  for (int i = 0; i < 30; ++i) {
    Pe(tree, "elsewhere/d" + std::to_string(i % 7) + "/x" + std::to_string(i) + ".exe",
       ig::PeImage::Pe32().Import("OTHER.dll"));
  }
  expected.root = "elsewhere";
  expected.told.push_back("No Files Found");
}

const SearchCase kSearchCases[] = {
    {"ManyDirectories", ManyDirectories},
    {"CandidatesThatFailToOpen", CandidatesThatFailToOpen},
    {"UnreadableDirectories", UnreadableDirectories},
    {"PathsOverTheLimit", PathsOverTheLimit},
    {"LinksToDirectories", LinksToDirectories},
    {"NothingFound", NothingFound},
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SearchJobsCliTest : public testing::TestWithParam<SearchCase> {
 protected:
  SearchJobsCliTest() : env("XDG_CONFIG_HOME", config.Root()) {}

  // Runs velkin-cli with args as an ordinary user; what it wrote is passed
  // back through files in scratch. False when no such user can be taken.
  bool RunAsUser(const std::vector<std::string>& args, CRun& run) {
    const std::string base = scratch.Path(std::to_string(runs++));
    const int status = RunUnprivileged([&] {
      const CRun r = RunVelkin(args);
      std::ofstream(base + ".out", std::ios::binary) << r.out;
      std::ofstream(base + ".err", std::ios::binary) << r.err;
      return r.status;
    });
    if (status == -1) return false;
    run.status = status;
    run.out = ReadAll(base + ".out");
    run.err = ReadAll(base + ".err");
    return true;
  }

  CTempTree tree;
  CTempTree config;
  CTempTree scratch;
  CScopedEnv env;
  int runs = 0;
};

TEST_P(SearchJobsCliTest, EightThreadsWriteWhatOneWrites) {
  const std::string target = Pe(tree, "sys/TARGET.DLL", ig::PeImage::Pe32().Dll().Import("KERNEL32.dll"));
  const std::string program = Pe(tree, "sys/start.exe", ig::PeImage::Pe32().Import("TARGET.dll"));
  CExpected expected;
  GetParam().build(tree, expected);
  if (testing::Test::HasFatalFailure()) return;
  OpenToAll(tree.Root());
  OpenToAll(config.Root());
  for (const std::string& path : expected.closed) ASSERT_EQ(::chmod(path.c_str(), 0), 0) << path;
  ::chmod(scratch.Root().c_str(), 0777);
  // The target and the program that names it are in every tree, outside
  // the searched part for some.
  const std::string root = tree.Path(expected.root);
  if (expected.root.empty()) {
    expected.providers.insert(target);
    expected.users.insert(program);
  }

  struct CVerb {
    const char* name;
    std::vector<std::string> args;
    const std::set<std::string>* found;
  };
  const CVerb verbs[] = {
      {"locate-usage", {"locate-usage", "--root", root, "--no-default-path", target}, &expected.users},
      {"locate-dll", {"locate-dll", "--root", root, "--no-default-path", program, "target.dll"}, &expected.providers},
  };
  for (const CVerb& verb : verbs) {
    SCOPED_TRACE(verb.name);
    std::vector<std::string> one = verb.args;
    one.insert(one.begin() + 1, {"--jobs", "1"});
    std::vector<std::string> eight = verb.args;
    eight.insert(eight.begin() + 1, {"--jobs", "8"});
    CRun alone, many;
    if (!RunAsUser(one, alone) || !RunAsUser(eight, many)) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(many.status, alone.status);
    EXPECT_EQ(many.out, alone.out);
    EXPECT_EQ(many.err, alone.err);

    const std::vector<std::string> out = Lines(alone.out);
    EXPECT_EQ(std::set<std::string>(out.begin(), out.end()), *verb.found);
    EXPECT_EQ(out.size(), verb.found->size()) << "each path once";
    EXPECT_EQ(alone.status, verb.found->empty() ? kExitUnresolved : kExitOk) << alone.err;
    for (const std::string& told : expected.told) {
      EXPECT_NE(alone.err.find(told), std::string::npos) << told << "\nin:\n" << alone.err;
    }
    // What locate-dll does not open it does not report.
    const bool opens = verb.found == &expected.users;
    for (const std::string& path : expected.opened) {
      EXPECT_EQ(alone.err.find(path) != std::string::npos, opens) << path << "\nin:\n" << alone.err;
    }
  }
  for (const std::string& path : expected.closed) ::chmod(path.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Trees, SearchJobsCliTest, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& param) { return std::string(param.param.name); });

}  // namespace
