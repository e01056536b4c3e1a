// Toolchain folders with two different files of one name (a compiler's
// posix and win32 thread flavours): the process view says the choice and
// how to make it, unless the program shows which it was built with.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/CliSupport.h"

namespace {

class ToolchainCliTest : public testing::Test {
 protected:
  ToolchainCliTest() : m_env(tree, config) {
    WriteModule(tree, "prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    m_posix = WriteModule(tree, "sysroot/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll", EBits::b64, {}, true);
    m_win32 = WriteModule(tree, "sysroot/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libstdc++-6.dll", EBits::b64, {}, true);
    std::ofstream(m_win32, std::ios::app) << "built for win32 threads";
    WriteModule(tree, "sysroot/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll", EBits::b64, {}, true);
  }

  std::vector<nlohmann::json> Ambiguities(const std::string& app) {
    const nlohmann::json j = nlohmann::json::parse(RunVelkin({"check", "--json", app}).out);
    std::vector<nlohmann::json> out;
    for (const auto& p : j["problems"]) {
      if (p["kind"] == "toolchain-ambiguous") out.push_back(p);
    }
    return out;
  }

  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
  std::string m_posix, m_win32;
};

TEST_F(ToolchainCliTest, TwoDifferentFilesOfOneNameAreAChoiceToMake) {
  const std::string app = WriteModule(tree, "app/app.exe", EBits::b64, {"libstdc++-6.dll", "KERNEL32.dll"}, false);
  const std::vector<nlohmann::json> found = Ambiguities(app);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["module"], "libstdc++-6.dll");
  EXPECT_EQ(found[0]["severity"], "warning");
  const std::string detail = found[0]["detail"];
  EXPECT_NE(detail.find(m_posix + " (taken), " + m_win32), std::string::npos) << detail;
  EXPECT_NE(detail.find("--path"), std::string::npos) << detail;
  // bundle ships the file taken, and says the choice.
  const std::string dest = tree.Dir("dist");
  const CRun bundle = RunVelkin({"bundle", app, dest});
  EXPECT_EQ(bundle.status, kExitOk) << bundle.err;
  EXPECT_NE(bundle.err.find("toolchain-ambiguous"), std::string::npos) << bundle.err;
  EXPECT_EQ(std::filesystem::file_size(dest + "/libstdc++-6.dll"), std::filesystem::file_size(m_posix));
  // --path makes the choice: the win32 file is then taken, from the user's folder.
  const CRun chosen = RunVelkin({"check", "--path", m_win32.substr(0, m_win32.rfind('/')), app});
  EXPECT_NE(chosen.out.find("\tlibstdc++-6.dll => " + m_win32 + " (user)\n"), std::string::npos) << chosen.out;
}

TEST_F(ToolchainCliTest, TheSameFileTwiceOrAProgramThatShowsItsThreadsIsNoChoice) {
  const std::string app = WriteModule(tree, "app/app.exe", EBits::b64, {"libstdc++-6.dll", "KERNEL32.dll"}, false);
  // A program of posix threads imports libwinpthread-1.dll itself.
  const std::string posix =
      WriteModule(tree, "app/posix.exe", EBits::b64, {"libstdc++-6.dll", "libwinpthread-1.dll"}, false);
  EXPECT_TRUE(Ambiguities(posix).empty());
  std::filesystem::copy_file(m_posix, m_win32, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(Ambiguities(app).empty());
}

}  // namespace
