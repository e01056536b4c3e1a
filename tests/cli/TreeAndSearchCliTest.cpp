// velkin-cli tree and the searches on trees built for one case each: a deep
// chain, names that reach one file through a link, one program name in two
// directories, and parts of a tree a search has to leave out.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "cli/Cli.h"
#include "platform/Limits.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// The same on a thread with a 256 KiB stack: a walk that takes stack for each
// level of a chain runs out of it within two thousand levels.
CRun RunVelkinOnSmallStack(const std::vector<std::string>& args) {
  struct CCall {
    const std::vector<std::string>* args;
    CRun result;
  } call{&args, {}};
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* c = static_cast<CCall*>(p);
    c->result = RunVelkin(*c->args);
    return nullptr;
  };
  const bool started = ::pthread_create(&thread, &attr, body, &call) == 0;
  ::pthread_attr_destroy(&attr);
  if (started) ::pthread_join(thread, nullptr);
  return call.result;
}

class TreeAndSearchCliTest : public testing::Test {
 protected:
  TreeAndSearchCliTest() { ::setenv("XDG_CONFIG_HOME", config.Root().c_str(), 1); }
  ~TreeAndSearchCliTest() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::string Dll(const std::string& rel, const std::vector<std::string>& imports) const {
    auto image = ig::PeImage::Pe32().Dll();
    for (const std::string& m : imports) image.Import(m);
    const std::string path = tree.File(rel);
    ig::WriteFile(path, image.Build());
    return path;
  }
  std::string Exe(const std::string& rel, const std::vector<std::string>& imports) const {
    auto image = ig::PeImage::Pe32();
    for (const std::string& m : imports) image.Import(m);
    const std::string path = tree.File(rel);
    ig::WriteFile(path, image.Build());
    return path;
  }

  CTempTree tree;
  CTempTree config;
};

TEST_F(TreeAndSearchCliTest, TreeWalksAChainOfTwoThousandModulesOnASmallStack) {
  constexpr int kDepth = 2000;
  char name[32];
  auto nameOf = [&](int i) {
    std::snprintf(name, sizeof name, "m%05d.dll", i);
    return std::string(name);
  };
  Exe("app.exe", {nameOf(0)});
  for (int i = 0; i < kDepth; ++i) Dll(nameOf(i), i + 1 < kDepth ? std::vector<std::string>{nameOf(i + 1)} : std::vector<std::string>{});

  const CRun r = RunVelkinOnSmallStack({"tree", "--flat", "--no-default-path", tree.Path("app.exe")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (int i = 0; i < kDepth; ++i) expected += tree.Path(nameOf(i)) + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST_F(TreeAndSearchCliTest, TreeFlatPrintsEachPathAsFoundEvenWhenALinkJoinsTwo) {
  // The program needs velkinui.dll and zlib1.dll; velkinui.dll is a link to
  // ZLIB1.DLL. One file, two names: a copy made from the list needs both.
  Exe("app.exe", {"velkinui.dll", "zlib1.dll", "KERNEL32.dll"});
  const std::string zlib = Dll("ZLIB1.DLL", {"KERNEL32.dll", "velkinui.dll"});
  const std::string ui = tree.Link("velkinui.dll", zlib);
  const std::string kernel = Dll("sys/KERNEL32.DLL", {});
  const CRun r =
      RunVelkin({"tree", "--flat", "--no-default-path", "--path", tree.Path("sys"), tree.Path("app.exe")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> printed;
  for (std::string line; std::getline(lines, line);) printed.push_back(line);
  std::sort(printed.begin(), printed.end());
  std::vector<std::string> expected{kernel, zlib, ui};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(printed, expected);
}

TEST_F(TreeAndSearchCliTest, TreeReportsAModuleThatCannotBeOpenedOnceHoweverManyNeedIt) {
  Exe("app.exe", {"a.dll", "b.dll", "bad.dll"});
  Dll("a.dll", {"bad.dll"});
  Dll("b.dll", {"bad.dll"});
  tree.File("bad.dll", "not an image");
  const CRun r = RunVelkin({"tree", "--flat", "--no-default-path", tree.Path("app.exe")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind(tree.Path("bad.dll") + ": ", 0), 0u) << r.err;
}

TEST_F(TreeAndSearchCliTest, TreeNeitherFindsNorOpensDevicesOrFifos) {
  // Imports naming a device outright, a link to one and a link to a FIFO
  // beside the program: none resolves, so the walk opens none of them.
  Exe("app.exe", {"/dev/null", "null.dll", "pipe.dll"});
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  tree.Link("pipe.dll", tree.Path("fifo"));
  tree.Link("null.dll", "/dev/null");
  const CRun r = RunVelkin({"tree", "--missing", "--no-default-path", tree.Path("app.exe")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.find(": ") + 2, line.find("  needed by") - line.find(": ") - 2));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/null", "null.dll", "pipe.dll"}));
}

TEST_F(TreeAndSearchCliTest, ListResolvesEachProgramBesideItself) {
  // One scope of the locator serves the whole run: its answers must not
  // carry over from one program's directory to the other's.
  Exe("a/app.exe", {"helper.dll"});
  Exe("b/app.exe", {"helper.dll"});
  const std::string a = Dll("a/helper.dll", {});
  const std::string b = Dll("b/HELPER.DLL", {});
  const CRun r = RunVelkin({"list", "--no-default-path", tree.Path("a/app.exe"), tree.Path("b/app.exe")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("helper.dll => " + a + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("helper.dll => " + b + "\n"), std::string::npos) << r.out;
}

TEST_F(TreeAndSearchCliTest, SearchesSayOnStderrWhatTheyLeftOut) {
  const std::string target = Dll("TARGET.dll", {});
  const std::string user = Exe("USER.EXE", {"TARGET.dll"});
  // A directory whose entries lie past the path limit.
  std::string deep;
  while (tree.Path(deep).size() <= kMaxPathChars) deep += (deep.empty() ? "" : "/") + std::string(50, 'd');
  const std::string tooLong = Exe(deep + "/FAR.EXE", {"TARGET.dll"});
  Exe("locked/HIDDEN.EXE", {"TARGET.dll"});
  OpenToAll(tree.Root());
  const CScopedMode locked(tree.Path("locked"), 0);
  ASSERT_TRUE(locked.Set());

  const int status = RunUnprivileged([&] {
    const CRun r = RunVelkin({"locate-usage", "--root", tree.Root(), "--no-default-path", target});
    if (r.status != 0 || r.out != user + "\n") return 10;
    const std::string unreadable = tree.Path("locked") + ": directory could not be read, not searched\n";
    if (r.err.find(unreadable) == std::string::npos) return 11;
    // The first entry over the limit on the way down to FAR.EXE.
    std::size_t lines = 0;
    for (char c : r.err) lines += c == '\n';
    if (r.err.find(": path longer than 259 characters, not searched\n") == std::string::npos || lines != 2) return 12;
    const std::size_t cut = r.err.find(": path longer");
    const std::size_t start = r.err.rfind('\n', cut) == std::string::npos ? 0 : r.err.rfind('\n', cut) + 1;
    const std::string told = r.err.substr(start, cut - start);
    if (told.size() <= kMaxPathChars || !tooLong.starts_with(told)) return 13;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(status, 0) << "10: result, 11: unreadable directory, 12: too long, 13: the path told";
}

}  // namespace
