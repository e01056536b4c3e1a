// A run of velkin-cli opens files in several directories without entering
// any of them, and each run's --path belongs to that run alone.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

std::string Cwd() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

TEST(WorkingDirCli, ARunLeavesTheWorkingDirectoryWhereItWas) {
  CTempTree tree;
  for (const char* dir : {"one", "two"}) {
    tree.Dir(dir);
    ig::WriteFile(tree.Path(std::string(dir) + "/app.exe"), ig::PeImage::Pe32().Import("own.dll").Build());
    ig::WriteFile(tree.Path(std::string(dir) + "/OWN.DLL"), ig::PeImage::Pe32().Dll().Build());
  }
  tree.Dir("shared");
  OpenToAll(tree.Root());
  ::chmod(tree.Path("shared").c_str(), 0777);
  CCwdRestorer restore;
  // The run starts in a directory that, once entered, cannot be entered
  // again: a run that changed directory, however carefully, could not come
  // back to it, and would end in the last file's directory.
  const int result = RunUnprivileged([&] {
    const std::string start = tree.Path("shared/start");
    if (::mkdir(start.c_str(), 0700) != 0 || ::chdir(start.c_str()) != 0 || ::chmod(start.c_str(), 0) != 0) return 10;
    std::ostringstream out, err;
    const int status =
        RunCli({"list", "--no-default-path", tree.Path("one/app.exe"), tree.Path("two/app.exe")}, out, err);
    const std::string after = Cwd();
    // A search opens every candidate under the root, in both directories.
    std::ostringstream usersOut, usersErr;
    const int users = RunCli({"locate-usage", "--no-default-path", "--root", tree.Root(), tree.Path("one/OWN.DLL")},
                             usersOut, usersErr);
    const std::string afterSearch = Cwd();
    ::chmod(start.c_str(), 0700);
    if (status != 0 || users != 0) return 11;
    if (usersOut.str().find(tree.Path("two/app.exe")) == std::string::npos) return 12;
    if (afterSearch != start) return 13;
    if (out.str() != tree.Path("one/app.exe") + " (v4.00)\n\town.dll => " + tree.Path("one/OWN.DLL") + "\n" +
                         tree.Path("two/app.exe") + " (v4.00)\n\town.dll => " + tree.Path("two/OWN.DLL") + "\n") {
      return 12;
    }
    return after == start ? 0 : 13;
  });
  if (result == -1) GTEST_SKIP() << "no ordinary user to run as";
  // 13: the working directory moved; 12: wrong modules; 11: the run failed.
  EXPECT_EQ(result, 0);
}

TEST(WorkingDirCli, EachRunsPathIsItsOwn) {
  CTempTree tree;
  tree.Dir("bin");
  ig::WriteFile(tree.Path("bin/app.exe"), ig::PeImage::Pe32().Import("helper.dll").Build());
  const std::string first = tree.File("first/HELPER.DLL");
  const std::string second = tree.File("second/helper.dll");
  CScopedEnv noVelkinPath("VELKIN_PATH", std::nullopt);
  auto list = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"list", "--no-default-path"});
    args.push_back(tree.Path("bin/app.exe"));
    std::ostringstream out, err;
    RunCli(args, out, err);
    return out.str();
  };
  const std::string head = tree.Path("bin/app.exe") + " (v4.00)\n\thelper.dll => ";
  EXPECT_EQ(list({"--path", tree.Path("first")}), head + first + "\n");
  EXPECT_EQ(list({"--path", tree.Path("second")}), head + second + "\n");
  EXPECT_EQ(list({}), head + "not found\n");
}

}  // namespace
