// Side-by-side assemblies through the command line, in a fake prefix whose
// winsxs holds the Common Controls 6.0: check and why name the assembly
// whose file loads, and bundle leaves it to the system.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/cli/CliSupport.h"

namespace {

namespace ig = velkin::imagegen;

// Two copies of comctl32.dll stand in the fake prefix, one in system32 and one in the winsxs
// folder named by this key, and the tests tell from the reported path which one was chosen. Each
// test generates programs that differ in their embedded manifest, runs velkin-cli on them and
// checks its JSON or text output. The key names both the assembly's folder and its manifest file,
// so the two must stay the same.
const char* const kKey = "amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0.2600.2982_none_deadbeef";

// Wraps body in the root element that both the installed assembly's manifest and the programs'
// manifests need; body is inserted as it stands, without escaping.
std::string Manifest(const std::string& body) {
  return "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">" + body + "</assembly>";
}

// The constructor installs the assembly; Program and Asks then make programs that do or do not
// request it. m_system and m_sxs keep the paths of the two competing copies for the expectations.
class SideBySideCliTest : public testing::Test {
 protected:
  SideBySideCliTest() : m_env(tree, config) {
    tree.Dir("sysroot/usr/x86_64-w64-mingw32/bin");
    WriteModule(tree, "prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    m_system = WriteModule(tree, "prefix/drive_c/windows/system32/comctl32.dll", EBits::b64, {}, true);
    m_sxs = WriteModule(tree, std::string("prefix/drive_c/windows/winsxs/") + kKey + "/comctl32.dll", EBits::b64, {},
                        true);
    tree.File(std::string("prefix/drive_c/windows/winsxs/manifests/") + kKey + ".manifest",
              Manifest("<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
                       "version=\"6.0.2600.2982\" processorArchitecture=\"amd64\" "
                       "publicKeyToken=\"6595b64144ccf1df\"/><file name=\"comctl32.dll\"/>"));
  }

  // Writes a 64-bit program importing both DLLs, with manifest embedded as a resource. An empty
  // manifest adds no resource at all, which is how the plain program is made; the text is not
  // checked, so a malformed one can be embedded too.
  std::string Program(const std::string& rel, const std::string& manifest) {
    auto image = ig::PeImage::Pe32Plus();
    image.Import("COMCTL32.dll").Import("KERNEL32.dll");
    if (!manifest.empty()) image.Resource(24, 1, 0x409, ig::Bytes(manifest.begin(), manifest.end()));
    const std::string path = tree.File(rel);
    ig::WriteFile(path, image.Build());
    return path;
  }

  static std::string Asks() {
    return Manifest(
        "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" "
        "publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/></dependentAssembly></dependency>");
  }

  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
  std::string m_system, m_sxs;
};

TEST_F(SideBySideCliTest, CheckAndWhyNameTheAssembly) {
  const std::string app = Program("app/app.exe", Asks());
  CRun r = RunVelkin({"check", "--json", app});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // The loop skips other modules, so without this flag a report lacking COMCTL32.dll would pass
  // unnoticed.
  bool seen = false;
  for (const auto& m : j["modules"]) {
    // The name is compared in the import's spelling, although the file on disk is comctl32.dll.
    if (m["name"] != "COMCTL32.dll") continue;
    seen = true;
    EXPECT_EQ(m["path"], m_sxs);
    EXPECT_EQ(m["origin"], "sxs");
    EXPECT_EQ(m["assembly"]["name"], "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(m["assembly"]["version"], "6.0.2600.2982");
    EXPECT_EQ(m["assembly"]["architecture"], "amd64");
    EXPECT_EQ(m["assembly"]["public_key_token"], "6595b64144ccf1df");
  }
  EXPECT_TRUE(seen) << r.out;
  r = RunVelkin({"check", app});
  EXPECT_NE(r.out.find("COMCTL32.dll => " + m_sxs + " (sxs: Microsoft.Windows.Common-Controls 6.0.2600.2982)"),
            std::string::npos)
      << r.out;

  r = RunVelkin({"why", "--json", app, "COMCTL32.dll"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json w = nlohmann::json::parse(r.out);
  EXPECT_EQ(w["resolved"], m_sxs);
  EXPECT_EQ(w["origin"], "sxs");
  EXPECT_EQ(w["assembly"]["version"], "6.0.2600.2982");
  r = RunVelkin({"why", app, "COMCTL32.dll"});
  EXPECT_NE(r.out.find("side-by-side assembly Microsoft.Windows.Common-Controls 6.0.2600.2982"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("taken: " + m_sxs), std::string::npos) << r.out;

  // Without the manifest the system folder's copy loads.
  const std::string plain = Program("app/plain.exe", "");
  r = RunVelkin({"why", "--json", plain, "COMCTL32.dll"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["resolved"], m_system);
}

TEST_F(SideBySideCliTest, ProblemsOfTheManifestAndBundleLeavesWinSxsOut) {
  // The root element is never closed, so the manifest is not well-formed XML.
  CRun r = RunVelkin({"check", Program("bad/app.exe", "<assembly>")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("bad-manifest: app.exe: "), std::string::npos) << r.out;

  // This manifest is well formed, but the fixture installs no such assembly, so the failure is in
  // finding it and not in parsing.
  const std::string missing = Manifest(
      "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.VC90.CRT\" "
      "version=\"9.0.21022.8\" processorArchitecture=\"amd64\" publicKeyToken=\"1fc8b3b9a1e18e3b\"/>"
      "</dependentAssembly></dependency>");
  r = RunVelkin({"check", "--json", Program("missing/app.exe", missing)});
  EXPECT_NE(r.status, 0);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // ASSERT stops the test here if the list is empty, before the element at 0 is read.
  ASSERT_EQ(j["problems"].size(), 1u) << r.out;
  EXPECT_EQ(j["problems"][0]["kind"], "sxs-not-found");
  EXPECT_EQ(j["problems"][0]["severity"], "error");

  const std::string app = Program("app/app.exe", Asks());
  r = RunVelkin({"bundle", app, tree.Path("out")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The program's presence shows that bundle did write its output, so the DLL's absence below
  // means it was left out.
  EXPECT_TRUE(std::filesystem::exists(tree.Path("out/app.exe")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("out/comctl32.dll")));
}

}  // namespace
