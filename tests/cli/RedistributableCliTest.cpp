// DLLs Windows does not ship (the Visual C++ runtimes, the DirectX extras,
// zlib1.dll): a copy in the prefix's system folder is the compatibility
// layer's stand-in, so the process view looks past it for what Windows would
// load and bundle ships, and says when only the stand-in is there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Redistributables.h"
#include "tests/cli/CliSupport.h"

namespace {

TEST(Redistributables, NamesWindowsDoesNotShip) {
  const std::pair<const char*, bool> cases[] = {
      {"msvcp140.dll", true},      {"VCRUNTIME140.DLL", true},  {"vcruntime140_1.dll", true},
      {"msvcr120.dll", true},      {"msvcr70.dll", true},       {"mfc140u.dll", true},
      {"mfcm90.dll", true},        {"atl110.dll", true},        {"d3dx9_43.dll", true},
      {"d3dx9_24.dll", true},      {"d3dcompiler_43.dll", true}, {"d3dcompiler_46.dll", true},
      {"xinput1_3.dll", true},     {"xaudio2_7.dll", true},     {"x3daudio1_7.dll", true},
      {"xactengine3_7.dll", true}, {"xapofx1_5.dll", true},     {"zlib1.dll", true},
      // Windows' own, some of them with names much like the above.
      {"msvcrt.dll", false},       {"msvcp60.dll", false},      {"msvcirt.dll", false},
      {"ucrtbase.dll", false},     {"msvcp_win.dll", false},    {"mfc42.dll", false},
      {"mfc42u.dll", false},       {"atl.dll", false},          {"d3dcompiler_47.dll", false},
      {"xinput1_4.dll", false},    {"xinput9_1_0.dll", false},  {"xaudio2_8.dll", false},
      {"xaudio2_9.dll", false},    {"d3dx9_44.dll", false},     {"d3dx9_023.dll", false},
      {"d3dx9_.dll", false},       {"kernel32.dll", false},     {"zlib1.dll.bak", false},
  };
  for (const auto& [name, redistributable] : cases) {
    EXPECT_EQ(IsRedistributable(name), redistributable) << name;
  }
  EXPECT_NE(std::string(RedistributableSource("msvcp140.dll")).find("Visual C++"), std::string::npos);
}

class RedistributableCliTest : public testing::Test {
 protected:
  RedistributableCliTest() : m_env(tree, config) {
    tree.Dir("sysroot/usr/x86_64-w64-mingw32/bin");
    WriteModule(tree, "prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    m_standIn = WriteModule(tree, "prefix/drive_c/windows/system32/zlib1.dll", EBits::b64, {}, true);
    m_app = WriteModule(tree, "app/app.exe", EBits::b64, {"zlib1.dll", "KERNEL32.dll"}, false);
  }
  std::string P(const std::string& rel) const { return tree.Path(rel); }

  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
  std::string m_standIn, m_app;
};

TEST_F(RedistributableCliTest, TheProcessViewLooksPastTheStandIn) {
  struct CCase {
    const char* copy;  // where a copy of zlib1.dll is put, "" for none
    const char* origin;
    const char* problem;  // the problem kind check reports, "" for none
  };
  const CCase cases[] = {
      {"", "redistributable", "redistributable"},
      {"sysroot/usr/x86_64-w64-mingw32/bin/zlib1.dll", "toolchain", "toolchain-only"},
      {"extra/zlib1.dll", "user", ""},
      {"app/zlib1.dll", "application", ""},
  };
  for (const CCase& c : cases) {
    std::string copy;
    if (*c.copy != '\0') copy = WriteModule(tree, c.copy, EBits::b64, {}, true);
    const CRun r = RunVelkin({"check", "--json", "--path", P("extra"), m_app});
    const nlohmann::json j = nlohmann::json::parse(r.out);
    nlohmann::json zlib;
    for (const auto& m : j["modules"]) {
      if (m["name"] == "zlib1.dll") zlib = m;
    }
    ASSERT_FALSE(zlib.is_null()) << r.out;
    EXPECT_EQ(zlib["origin"], c.origin) << c.copy;
    EXPECT_EQ(zlib["path"], copy.empty() ? m_standIn : copy) << c.copy;
    const std::string problem = j["problems"].empty() ? "" : j["problems"][0]["kind"].get<std::string>();
    EXPECT_EQ(problem, c.problem) << c.copy;
    EXPECT_EQ(r.status, *c.problem == '\0' ? kExitOk : kExitUnresolved) << c.copy;
    if (!copy.empty()) std::filesystem::remove(copy);
  }
}

TEST_F(RedistributableCliTest, WhatTheSystemsOwnModulesImportIsTheSystems) {
  // The layer's user32.dll imports zlib1.dll, which Windows' does not: the
  // prefix's copy is what it gets, with no problem, whatever a toolchain holds.
  WriteModule(tree, "prefix/drive_c/windows/system32/USER32.dll", EBits::b64, {"zlib1.dll"}, true);
  WriteModule(tree, "sysroot/usr/x86_64-w64-mingw32/bin/zlib1.dll", EBits::b64, {}, true);
  const std::string app = WriteModule(tree, "app/gui.exe", EBits::b64, {"USER32.dll"}, false);
  const CRun r = RunVelkin({"check", "--json", app});
  EXPECT_EQ(r.status, kExitOk) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["problems"].empty()) << r.out;
  for (const auto& m : j["modules"]) {
    if (m["name"] == "zlib1.dll") {
      EXPECT_EQ(m["path"], m_standIn);
      EXPECT_EQ(m["origin"], "system");
    }
  }
}

TEST_F(RedistributableCliTest, TextSaysWhatToShipAndWhyShowsTheCopyHeldBack) {
  CRun r = RunVelkin({"check", m_app});
  EXPECT_EQ(r.status, kExitUnresolved);
  EXPECT_NE(r.out.find("\tzlib1.dll => " + m_standIn + " (redistributable)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("redistributable: zlib1.dll  needed by app.exe: not part of Windows: ship it or its installer "
                       "(the compatibility layer runs " +
                       m_standIn + " meanwhile)"),
            std::string::npos)
      << r.out;

  const std::string tool = WriteModule(tree, "sysroot/usr/x86_64-w64-mingw32/bin/zlib1.dll", EBits::b64, {}, true);
  r = RunVelkin({"why", m_app, "zlib1.dll"});
  EXPECT_EQ(r.status, kExitOk);
  EXPECT_NE(r.out.find(P("prefix/drive_c/windows/system32") + "\t(system folder)\theld back: " + m_standIn +
                       " (not part of Windows)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\t(toolchain)\ttaken: " + tool + "\n"), std::string::npos) << r.out;
}

TEST_F(RedistributableCliTest, TheModuleTableStillShowsWhereTheNameResolves) {
  // The document's table is unchanged: the first folder holding the name.
  WriteModule(tree, "sysroot/usr/x86_64-w64-mingw32/bin/zlib1.dll", EBits::b64, {}, true);
  const CRun r = RunVelkin({"list", m_app});
  EXPECT_NE(r.out.find("\tzlib1.dll => " + m_standIn + "\n"), std::string::npos) << r.out;
}

TEST_F(RedistributableCliTest, BundleShipsTheRealCopyAndNeverTheStandIn) {
  const std::string dest = tree.Dir("dist");
  CRun r = RunVelkin({"bundle", m_app, dest});
  EXPECT_EQ(r.status, kExitUnresolved) << r.out << r.err;
  EXPECT_FALSE(std::filesystem::exists(dest + "/zlib1.dll"));
  EXPECT_FALSE(std::filesystem::exists(dest + "/app.exe"));

  const std::string tool = WriteModule(tree, "sysroot/usr/x86_64-w64-mingw32/bin/zlib1.dll", EBits::b64, {}, true);
  std::ofstream(tool, std::ios::app) << "the toolchain's own copy";
  r = RunVelkin({"bundle", m_app, dest});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  ASSERT_TRUE(std::filesystem::exists(dest + "/zlib1.dll"));
  EXPECT_EQ(std::filesystem::file_size(dest + "/zlib1.dll"), std::filesystem::file_size(tool));
}

// The layer runs its own builtin of a name before a file found elsewhere,
// unless its DLL overrides say otherwise: check and why say which runs.
TEST_F(RedistributableCliTest, SaysWhenTheLayerRunsItsBuiltinInstead) {
  namespace ig = velkin::imagegen;
  ig::Bytes placeholder = ig::PeImage::Pe32Plus().Dll().Build();
  ig::PutBytes(placeholder, 0x40, "Wine builtin DLL");
  ig::WriteFile(m_standIn, placeholder);
  const std::string mine = WriteModule(tree, "app/zlib1.dll", EBits::b64, {}, true);
  const std::string note = "zlib1.dll: under Wine: builtin zlib1.dll runs instead (DllOverrides zlib1=native to use "
                           "this file)\n";
  struct CCase {
    const char* env;   // WINEDLLOVERRIDES, null for unset
    const char* reg;   // the prefix's DllOverrides value for zlib1, null for none
    const char* runs;  // under_wine.runs
    const char* source;
  } cases[] = {
      {nullptr, nullptr, "builtin", "default"},
      {nullptr, "native,builtin", "native", "DllOverrides"},
      {"zlib1=b", "native", "builtin", "WINEDLLOVERRIDES"},
      {"zlib1=", nullptr, "none", "WINEDLLOVERRIDES"},
  };
  for (const CCase& c : cases) {
    CScopedEnv env("WINEDLLOVERRIDES", c.env == nullptr ? std::nullopt : std::optional<std::string>(c.env));
    std::filesystem::remove(P("prefix/user.reg"));
    if (c.reg != nullptr) {
      tree.File("prefix/user.reg", std::string("[Software\\\\Wine\\\\DllOverrides] 1\n\"zlib1\"=\"") + c.reg + "\"\n");
    }
    const CRun json = RunVelkin({"check", "--json", m_app});
    const nlohmann::json j = nlohmann::json::parse(json.out);
    nlohmann::json zlib;
    for (const auto& m : j["modules"]) {
      if (m["name"] == "zlib1.dll") zlib = m;
    }
    EXPECT_EQ(zlib["path"], mine);
    EXPECT_EQ(zlib["under_wine"]["runs"], c.runs) << (c.env ? c.env : "") << (c.reg ? c.reg : "");
    EXPECT_EQ(zlib["under_wine"]["source"], c.source) << (c.env ? c.env : "") << (c.reg ? c.reg : "");
    const CRun text = RunVelkin({"check", m_app});
    EXPECT_EQ(text.out.find(note) != std::string::npos, std::string(c.runs) == "builtin" && *c.source == 'd')
        << text.out;
    const CRun why = RunVelkin({"why", m_app, "zlib1.dll"});
    EXPECT_EQ(why.out.find("under Wine: ") != std::string::npos, std::string(c.runs) != "native") << why.out;
  }
  // A file found that is itself the layer's builtin (its install folder
  // checked as the application folder) leaves no choice to tell of.
  ig::WriteFile(mine, placeholder);
  const CRun builtin = RunVelkin({"check", "--json", m_app});
  EXPECT_EQ(builtin.out.find("under_wine"), std::string::npos) << builtin.out;
  ig::WriteFile(mine, ig::PeImage::Pe32Plus().Dll().Build());
  // Without the default folders the prefix is not looked at, nor its overrides.
  const CRun plain = RunVelkin({"check", "--json", "--no-default-path", m_app});
  EXPECT_EQ(plain.out.find("under_wine"), std::string::npos) << plain.out;
}

}  // namespace
