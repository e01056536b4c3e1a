// velkin-cli run, with a stand-in for the compatibility layer that replays
// a trace, and on the real layer where it is installed.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/cli/CliSupport.h"

namespace {

// The Windows form of a Unix path on the Z: drive, escaped as the layer's
// trace writes it.
std::string TraceForm(const std::string& unixPath) {
  std::string out = "Z:";
  for (char c : unixPath) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class RunCliTest : public ::testing::Test {
 protected:
  RunCliTest() : m_env(m_tree, m_config) {
    m_tree.Dir("prefix/dosdevices");
    m_tree.Dir("prefix/drive_c/windows/system32");
    m_tree.Link("prefix/dosdevices/c:", "../drive_c");
    m_tree.Link("prefix/dosdevices/z:", "/");
    m_tree.File("prefix/drive_c/windows/system32/kernel32.dll", "x");
    m_app = WriteModule(m_tree, "app/app.exe", EBits::b64, {"dep.dll"}, false);
    m_dep = WriteModule(m_tree, "app/dep.dll", EBits::b64, {}, true);
    m_wine = m_tree.File("wine",
                         "#!/bin/sh\n"
                         "cat \"$VELKIN_TEST_TRACE\" >&2\n"
                         "echo \"program err\" >&2\n"
                         "echo \"channels $WINEDEBUG\" >&2\n"
                         "shift\n"
                         "echo \"args: $*\" >&2\n"
                         "exit ${VELKIN_TEST_STATUS:-0}\n");
    ::chmod(m_wine.c_str(), 0755);
  }

  // The trace the stand-in replays: lines with APP and DEP standing for
  // the program's and the DLL's Windows paths.
  void Trace(std::string text) {
    for (const auto& [key, path] : {std::pair<std::string, std::string>{"APP", m_app}, {"DEP", m_dep}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), TraceForm(path));
    }
    m_traceFile = m_tree.File("trace.txt", text);
  }

  CRun Run(std::vector<std::string> extra, const std::string& status = "0") {
    CScopedEnv trace("VELKIN_TEST_TRACE", m_traceFile);
    CScopedEnv exit("VELKIN_TEST_STATUS", status);
    CScopedEnv debug("WINEDEBUG", std::nullopt);
    std::vector<std::string> args = {"run", "--no-default-path", "--wine", m_wine};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunVelkin(args);
  }

  CTempTree m_tree, m_config;
  CFakeMachineEnv m_env;
  std::string m_app, m_dep, m_wine, m_traceFile;
};

const char* kLoadsAndAFailedLoadLibrary =
    "0020:0024:trace:loaddll:build_module Loaded L\"APP\" at 0000000140000000: native\n"
    "0020:0024:trace:loaddll:build_module Loaded L\"C:\\\\windows\\\\system32\\\\KERNEL32.DLL\" at 7B600000: builtin\n"
    "0020:0024:trace:loaddll:build_module Loaded L\"DEP\" at 0000000283C10000: native\n"
    "0020:0024:warn:module:load_dll Failed to load module L\"plug.dll\"; status=c0000135\n"
    "0030:0034:trace:loaddll:build_module Loaded L\"C:\\\\windows\\\\system32\\\\services.exe\" at 1: builtin\n";

TEST_F(RunCliTest, ReportsEachLoadWithItsClassAndPassesTheProgramsOwnOutputOn) {
  Trace(kLoadsAndAFailedLoadLibrary);
  const CRun r = Run({m_app, "--", "--flag", "two words"}, "5");
  EXPECT_EQ(r.status, 5) << r.err;  // the program's own status
  EXPECT_EQ(r.out, m_app + ": exit status 5\n" +                                      //
                       "\tapp.exe => " + m_app + " (native, static)\n" +              //
                       "\tKERNEL32.DLL => " + m_tree.Path("prefix/drive_c/windows/system32/kernel32.dll") +
                       " (builtin, run-time)\n" +                                     //
                       "\tdep.dll => " + m_dep + " (native, static)\n" +              //
                       "load-failed: plug.dll\n");
  // The program's standard error and its arguments reach the user; the
  // loader's lines do not.
  EXPECT_NE(r.err.find("program err\n"), std::string::npos);
  EXPECT_NE(r.err.find("args: --flag two words\n"), std::string::npos);
  EXPECT_NE(r.err.find("channels +pid,+loaddll,warn+module,err+module\n"), std::string::npos);
  EXPECT_EQ(r.err.find("loaddll:build_module"), std::string::npos);
}

TEST_F(RunCliTest, JsonHoldsTheSameFacts) {
  Trace(kLoadsAndAFailedLoadLibrary);
  const CRun r = Run({"--json", m_app});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["path"], m_app);
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_EQ(j["timed_out"], false);
  ASSERT_EQ(j["modules"].size(), 3u);
  EXPECT_EQ(j["modules"][1]["name"], "KERNEL32.DLL");
  EXPECT_EQ(j["modules"][1]["as"], "builtin");
  EXPECT_EQ(j["modules"][1]["class"], "run-time");
  EXPECT_EQ(j["modules"][2]["path"], m_dep);
  EXPECT_EQ(j["modules"][2]["class"], "static");
  ASSERT_EQ(j["failures"].size(), 1u);
  EXPECT_EQ(j["failures"][0], nlohmann::json({{"kind", "load-failed"}, {"module", "plug.dll"},
                                               {"importer", nullptr}, {"function", nullptr}}));
}

TEST_F(RunCliTest, AFailedImportMakesStatusOneAndAModuleNotLoadedIsNamed) {
  Trace("0020:0024:trace:loaddll:build_module Loaded L\"APP\" at 0000000140000000: native\n"
        "0020:0024:err:module:import_dll Library dep.dll (which is needed by L\"APP\") not found\n");
  const std::string report = m_tree.Path("report.txt");
  const CRun r = Run({"--output", report, m_app}, "53");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");  // the report went to the file
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\tdep.dll => " + m_dep + " (predicted, not loaded)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not-found: dep.dll, needed by app.exe\n"), std::string::npos) << text;
}

TEST_F(RunCliTest, WhatCannotRunIsStatusTwo) {
  Trace(kLoadsAndAFailedLoadLibrary);
  // No such loader.
  CRun r = RunVelkin({"run", "--no-default-path", "--wine", m_tree.Path("no-such-wine"), m_app});
  EXPECT_EQ(r.status, kExitUnreadable);
  EXPECT_NE(r.err.find("could not be started"), std::string::npos) << r.err;
  // A loader that never loads the program.
  Trace("");
  r = Run({m_app});
  EXPECT_EQ(r.status, kExitUnreadable);
  EXPECT_NE(r.err.find("did not start it"), std::string::npos) << r.err;
  // A file that is no module is not run.
  const std::string text = m_tree.File("notes.exe", "hello");
  r = Run({text});
  EXPECT_EQ(r.status, kExitUnreadable);
  EXPECT_EQ(r.err.find("program err"), std::string::npos) << r.err;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(RunCliTest, TheTimeLimitEndsTheProcessGroupItStarted) {
  const std::string pidFile = m_tree.Path("child.pid");
  const std::string hang = m_tree.File("hang",
                                       "#!/bin/sh\n"
                                       "sleep 300 &\n"
                                       "echo $! > \"" + pidFile + "\"\n"
                                       "wait\n");
  ::chmod(hang.c_str(), 0755);
  const CRun r = RunVelkin({"run", "--no-default-path", "--json", "--timeout", "0.5", "--wine", hang, m_app});
  EXPECT_EQ(r.status, kExitUnresolved) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["timed_out"], true);
  EXPECT_EQ(j["exit_status"], nullptr);
  // The grandchild was in the group: it goes too (given a moment to be reaped).
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0);
  for (int i = 0; i < 200 && Alive(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Alive(child));
}

// The real layer, where it is installed: a program that loads, one whose
// DLL is missing, and one whose function is missing, each run in a prefix of
// the test's own.
TEST(RunUnderWine, ReportsWhatTheRealLoaderDid) {
  const char* loader = "/usr/lib/wine/wine64";
  if (::access(loader, X_OK) != 0 || std::system("command -v wineboot >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the compatibility layer (Debian's wine64) is not installed";
  }
  CTempTree tree, config;
  CFakeMachineEnv env(tree, config);
  CScopedEnv prefix("WINEPREFIX", tree.Path("wineprefix"));
  CScopedEnv display("DISPLAY", std::nullopt);
  CScopedEnv debug("WINEDEBUG", "-all");
  // A prefix of the test's own. A server left from an earlier prefix whose
  // folder had the same device and inode answers for a moment: the first
  // failure stops it and tries once more, and a second says what wineboot said.
  const std::string log = tree.Path("wineboot.log");
  if (std::system(("wineboot -i >'" + log + "' 2>&1").c_str()) != 0) {
    (void)std::system("wineserver -k >/dev/null 2>&1");
    const int again = std::system(("wineboot -i >'" + log + "' 2>&1").c_str());
    std::ifstream in(log);
    ASSERT_EQ(again, 0) << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  namespace ig = velkin::imagegen;
  const std::string ok = tree.File("lab/ok.exe");
  ig::WriteFile(ok, ig::PeImage::Pe32Plus().SubsystemKind(3).Import("kernel32.dll", {"GetTickCount"}).Build());
  const std::string absent = tree.File("lab/absent.exe");
  ig::WriteFile(absent, ig::PeImage::Pe32Plus().SubsystemKind(3).Import("velkinabsent.dll", {"Func"}).Build());
  const std::string nofn = tree.File("lab/nofn.exe");
  ig::WriteFile(nofn,
                ig::PeImage::Pe32Plus().SubsystemKind(3).Import("kernel32.dll", {"VelkinNoSuchFunction"}).Build());

  CRun r = RunVelkin({"run", "--json", "--timeout", "120", ok});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  bool kernel32 = false;
  for (const nlohmann::json& m : j["modules"]) {
    kernel32 = kernel32 || (m["name"] == "kernel32.dll" && m["class"] == "static" && m["as"] == "builtin");
  }
  EXPECT_TRUE(kernel32) << r.out;
  EXPECT_TRUE(j["failures"].empty()) << r.out;

  r = RunVelkin({"run", "--json", "--timeout", "120", absent});
  EXPECT_EQ(r.status, kExitUnresolved) << r.out << r.err;
  j = nlohmann::json::parse(r.out);
  ASSERT_FALSE(j["failures"].empty()) << r.out;
  EXPECT_EQ(j["failures"][0]["kind"], "not-found");
  EXPECT_EQ(j["failures"][0]["module"], "velkinabsent.dll");
  EXPECT_EQ(j["failures"][0]["importer"], "absent.exe");

  r = RunVelkin({"run", "--json", "--timeout", "120", nofn});
  EXPECT_EQ(r.status, kExitUnresolved) << r.out << r.err;
  j = nlohmann::json::parse(r.out);
  ASSERT_FALSE(j["failures"].empty()) << r.out;
  EXPECT_EQ(j["failures"][0]["kind"], "missing-function");
  EXPECT_EQ(j["failures"][0]["function"], "VelkinNoSuchFunction");

  (void)std::system("wineserver -k >/dev/null 2>&1");
}

}  // namespace
