#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

struct CRun {
  int status;
  std::string out;
  std::string err;
};

CRun RunVelkin(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// app.exe imports HELPER.dll (beside it, which imports KERNEL32.dll and
// app.exe back) and GONE.dll (nowhere); old.exe is an NE program.
class CliTest : public testing::Test {
 protected:
  CliTest() {
    ig::WriteFile(tree.Path("app.exe"), ig::PeImage::Pe32().Subsystem(4, 10).Import("HELPER.dll").Import("GONE.dll").Build());
    ig::WriteFile(tree.Path("helper.DLL"), ig::PeImage::Pe32().Dll().Import("KERNEL32.dll").Import("APP.EXE").Build());
    ig::WriteFile(tree.Path("old.exe"), ig::NeImage().Module("KERNEL").ExpectedWindows(3, 10).Build());
    tree.File("text.exe", "plain text");
    tree.File("sys/KERNEL32.DLL");
    tree.File("sys/kernel.dll");
    ::setenv("XDG_CONFIG_HOME", config.Root().c_str(), 1);
  }
  ~CliTest() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::string P(const std::string& rel) const { return tree.Path(rel); }

  CTempTree tree;
  CTempTree config;
};

TEST_F(CliTest, ListPrintsTheTableInItsOrderWithTheVersion) {
  const CRun r = RunVelkin({"list", "--no-default-path", P("app.exe")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, P("app.exe") + " (v4.10)\n\tGONE.dll => not found\n\tHELPER.dll => " + P("helper.DLL") + "\n");
}

TEST_F(CliTest, ListJsonHasOneObjectPerFileAndErrorsInPlace) {
  const CRun r = RunVelkin({"list", "--json", "--no-default-path", P("old.exe"), P("text.exe"), P("nothing.exe")});
  EXPECT_EQ(r.status, 2);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["image_type"], "NE");
  EXPECT_EQ(j[0]["signature"], 0x454E);
  EXPECT_EQ(j[0]["version"]["minor"], 10);
  EXPECT_EQ(j[0]["modules"][0]["name"], "KERNEL");
  EXPECT_TRUE(j[0]["modules"][0]["path"].is_null());
  EXPECT_EQ(j[1]["error"], "not a PE or NE module");
  EXPECT_NE(j[2]["error"].get<std::string>().find("Cannot find this file."), std::string::npos);
  EXPECT_NE(r.err.find(P("text.exe") + ": not a PE or NE module"), std::string::npos);
}

struct CStatusCase {
  const char* name;
  std::vector<std::string> args;  // "@" prefixes a path in the tree
  int status;
  const char* outHas;
};

const CStatusCase kStatusCases[] = {
    {"SomeModuleMissing", {"list", "--no-default-path", "@helper.DLL"}, 1, "KERNEL32.dll => not found"},
    {"AllResolvedThroughPath", {"list", "--no-default-path", "--path", "@sys", "@helper.DLL"}, 0, "sys/KERNEL32.DLL"},
    {"NeThroughPath", {"list", "--no-default-path", "--path", "@sys", "@old.exe"}, 0, "KERNEL => "},
    {"Help", {"--help"}, 0, "list"},
    {"Version", {"--version"}, 0, "velkin-cli"},
    {"NoVerb", {}, 64, ""},
    {"UnknownOption", {"list", "--bogus", "@app.exe"}, 64, ""},
    {"MissingFile", {"list"}, 64, ""},
    {"LocateDll", {"locate-dll", "--root", "@", "--no-default-path", "@app.exe", "HELPER.dll"}, 0, "helper.DLL"},
    {"LocateDllNothing", {"locate-dll", "--root", "@", "--no-default-path", "@app.exe", "GONE.dll"}, 1, ""},
    {"LocateUsage", {"locate-usage", "--root", "@", "--no-default-path", "@helper.DLL"}, 0, "app.exe"},
    {"TreeFlat", {"tree", "--flat", "--no-default-path", "@app.exe"}, 1, "helper.DLL\n"},
    {"TreeMissing", {"tree", "--missing", "--no-default-path", "@app.exe"}, 1, "GONE.dll\t"},
    {"PathShowsTheFilesDirectoryFirst", {"path", "--no-default-path", "@app.exe"}, 0, "\t(cwd)"},
};

class CliStatusTest : public CliTest, public testing::WithParamInterface<CStatusCase> {};

TEST_P(CliStatusTest, StatusAndOutput) {
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(a.rfind('@', 0) == 0 ? P(a.substr(1)) : a);
  const CRun r = RunVelkin(args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.out.find(GetParam().outHas), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Verbs, CliStatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliTest, ControlCharactersFromFilesAreShownEscaped) {
  // A module name that would drive the terminal and a file name that would
  // split one result over two lines.
  ig::WriteFile(P("esc.exe"), ig::PeImage::Pe32().Import("ev\x1b[2Jil.dll").Import("two\nlines.dll").Build());
  tree.File("deep/two\nlines.dll");
  const CRun list = RunVelkin({"list", "--no-default-path", P("esc.exe")});
  EXPECT_NE(list.out.find("\tev\\x1B[2Jil.dll => not found\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\ttwo\\x0Alines.dll => not found\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

  const CRun found = RunVelkin({"locate-dll", "--root", tree.Root(), "--no-default-path", P("esc.exe"), "two\nlines.dll"});
  EXPECT_EQ(found.out, P("deep/two") + "\\x0Alines.dll\n");
  const CRun json = RunVelkin({"locate-dll", "--json", "--root", tree.Root(), "--no-default-path", P("esc.exe"),
                               "two\nlines.dll"});
  EXPECT_EQ(nlohmann::json::parse(json.out)[0], P("deep/two\nlines.dll"));
}

TEST_F(CliTest, TreeOpensEachModuleOnceInWalkOrder) {
  const CRun r = RunVelkin({"tree", "--json", "--no-default-path", P("app.exe")});
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);  // app.exe, then helper.DLL; APP.EXE back is not reopened
  EXPECT_EQ(j[0]["path"], P("app.exe"));
  EXPECT_EQ(j[1]["path"], P("helper.DLL"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(CliTest, RootIsStoredAndReadBackKeepingTheRestOfTheProfile) {
  const std::string profile = config.Path("velkin.INI");
  const std::string before =
      "[Recent File List]\r\nFile1=C:\\APP.EXE\r\n[Search]\r\nRoot=C:\\WINDOWS\r\n[Settings]\r\nPreviewPages=2\r\n";
  std::ofstream(profile, std::ios::binary) << before;
  EXPECT_EQ(RunVelkin({"root"}).out, "C:\\WINDOWS\n");
  const CRun stored = RunVelkin({"root", tree.Root() + "/./"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(RunVelkin({"root"}).out, tree.Root() + "/\n");
  std::ifstream in(profile, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, "[Recent File List]\r\nFile1=C:\\APP.EXE\r\n[Search]\r\nRoot=" + tree.Root() +
                       "/\r\n[Settings]\r\nPreviewPages=2\r\n");
  EXPECT_EQ(RunVelkin({"root", P("app.exe")}).status, 2);
}

// A root that could not be stored (the profile's place is taken by a
// directory) is reported and not printed as if it were the new root.
TEST_F(CliTest, RootThatCannotBeStoredIsAnError) {
  config.Dir("velkin.INI");
  const CRun r = RunVelkin({"root", tree.Root()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("velkin.INI: the search root could not be written"), std::string::npos) << r.err;
}

}  // namespace
