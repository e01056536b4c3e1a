/*
 * Runs velkin-cli in process against small modules generated into a temporary tree, and compares
 * the exit status, stdout and stderr with exact text or parsed JSON. Tests on the shared fixture
 * start from the same few modules and add more images where a case needs them. A second temporary
 * tree holds the profile, reached through XDG_CONFIG_HOME, so a stored search root comes from the
 * test and not from the user's own settings. Two table-driven suites reuse that fixture and expand
 * "@" arguments into tree paths, since the tree's location is known only at run time. The statuses
 * told apart are 0 for success, 1 for something unresolved, 2 for a file or result that failed,
 * and 64 for wrong usage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "core/MappedImage.h"
#include "core/Messages.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// app.exe imports HELPER.dll (beside it, which imports KERNEL32.dll and
// app.exe back) and GONE.dll (nowhere); old.exe is an NE program.
class CliTest : public testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so a test may overwrite or add files
  // without affecting the next. The trees are members and so exist before this body runs.
  CliTest() {
    // The 4, 10 given here is what list prints as "(v4.10)"; images built without a Subsystem()
    // call show as "(v4.00)".
    ig::WriteFile(tree.Path("app.exe"), ig::PeImage::Pe32().Subsystem(4, 10).Import("HELPER.dll").Import("GONE.dll").Build());
    // The file is helper.DLL while app.exe asks for HELPER.dll, so resolving it needs a match
    // without regard to case. Importing APP.EXE closes a cycle that a walk of the tree has to stop
    // at.
    ig::WriteFile(tree.Path("helper.DLL"), ig::PeImage::Pe32().Dll().Import("KERNEL32.dll").Import("APP.EXE").Build());
    ig::WriteFile(tree.Path("old.exe"), ig::NeImage().Module("KERNEL").ExpectedWindows(3, 10).Build());
    tree.File("text.exe", "plain text");
    // These sit one folder down, so modules in the tree's root find KERNEL32.dll or KERNEL only
    // when a run adds sys to the search path.
    tree.File("sys/KERNEL32.DLL");
    tree.File("sys/kernel.dll");
    ::setenv("XDG_CONFIG_HOME", config.Root().c_str(), 1);
  }
  ~CliTest() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::string P(const std::string& rel) const { return tree.Path(rel); }

  CTempTree tree;
  // Kept apart from tree so that the profile never lies among the files a search under tree.Root()
  // walks over.
  CTempTree config;
};

TEST_F(CliTest, ListPrintsTheTableInItsOrderWithTheVersion) {
  const CRun r = RunVelkin({"list", "--no-default-path", P("app.exe")});
  EXPECT_EQ(r.status, 1);
  // app.exe imports HELPER.dll first, yet GONE.dll is expected first: the table is not in import
  // order. The left side keeps the spelling of the import, the right side that of the file on
  // disk.
  EXPECT_EQ(r.out, P("app.exe") + " (v4.10)\n\tGONE.dll => not found\n\tHELPER.dll => " + P("helper.DLL") + "\n");
}

TEST_F(CliTest, ListJsonHasOneObjectPerFileAndErrorsInPlace) {
  const CRun r = RunVelkin({"list", "--json", "--no-default-path", P("old.exe"), P("text.exe"), P("nothing.exe")});
  // The NE file is listed without trouble, but one unreadable file is enough to make the whole run
  // 2.
  EXPECT_EQ(r.status, 2);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["image_type"], "NE");
  // The two signature bytes read as a little-endian word: 'N' (0x4E) is the low byte and 'E'
  // (0x45) the high one, giving 0x454E.
  EXPECT_EQ(j[0]["signature"], 0x454E);
  EXPECT_EQ(j[0]["version"]["minor"], 10);
  EXPECT_EQ(j[0]["modules"][0]["name"], "KERNEL");
  // sys/kernel.dll exists but sys is not on this run's search path, so the module is listed with a
  // null path.
  EXPECT_TRUE(j[0]["modules"][0]["path"].is_null());
  EXPECT_EQ(j[1]["error"], "not a PE or NE module");
  EXPECT_EQ(j[2]["error"], "cannot find this file");
  EXPECT_EQ(r.err, P("text.exe") + ": not a PE or NE module\n" + P("nothing.exe") + ": cannot find this file\n");
}

// A FILE that is not a module, or is not there, gives in every verb's JSON
// the error object list gives it: check prints it alone, tree in its array.
TEST_F(CliTest, EveryVerbsJsonGivesTheErrorObjectOfListForAFileItCannotRead) {
  const std::vector<std::string> verbs[] = {{"check"}, {"check", "--loaded-by", P("app.exe")}, {"tree"},
                                            {"tree", "--missing"}, {"tree", "--flat"}, {"tree", "--documents"}};
  for (const char* file : {"text.exe", "nothing.exe"}) {
    const CRun list = RunVelkin({"list", "--json", "--no-default-path", P(file)});
    // at(0) throws if list printed an empty array, where operator[] on a const value would be
    // undefined.
    const auto expected = nlohmann::json::parse(list.out).at(0);
    ASSERT_TRUE(expected.contains("error")) << list.out;
    // Each argument list is copied, because the next line appends to it and the table is used
    // again for the second file.
    for (std::vector<std::string> args : verbs) {
      const bool alone = args[0] == "check";
      args.insert(args.end(), {"--json", "--no-default-path", P(file)});
      const CRun r = RunVelkin(args);
      // args[1] exists even for {"check"}, since the options were appended above; there it is
      // "--json".
      EXPECT_EQ(r.status, kExitUnreadable) << args[0] << ' ' << args[1];
      EXPECT_EQ(r.err, list.err) << args[0] << ' ' << args[1];
      // Parsing an empty string would throw and end the test, so no output is read as JSON null
      // and shows up as a failed comparison below.
      const auto j = nlohmann::json::parse(r.out.empty() ? "null" : r.out);
      // For check the whole document must be the error object. For tree it must be an array of
      // exactly one element; any other shape becomes null, which cannot equal expected because
      // that holds an "error" field.
      EXPECT_EQ(alone ? j : j.is_array() && j.size() == 1 ? j[0] : nlohmann::json(), expected) << r.out;
    }
  }
}

// One module object: what list, tree and check each say of a module is the
// same in the fields they share, and needed_by is a list of names wherever
// it is given.
TEST_F(CliTest, ListTreeAndCheckDescribeAModuleWithTheSameObject) {
  ig::WriteFile(P("mixed.exe"), ig::PeImage::Pe32().Import("HELPER.dll").Import("GONE.dll").Build());
  const auto list = nlohmann::json::parse(RunVelkin({"list", "--json", "--no-default-path", P("mixed.exe")}).out);
  const auto treeJson = nlohmann::json::parse(RunVelkin({"tree", "--json", "--no-default-path", P("mixed.exe")}).out);
  const auto check =
      nlohmann::json::parse(RunVelkin({"check", "--json", "--functions", "--no-default-path", P("mixed.exe")}).out);
  for (const char* name : {"HELPER.dll", "GONE.dll"}) {
    // Looks a module up by name, since the verbs need not list modules in the same order. Both
    // returns are json by value, and null stands for "not listed", which the ASSERT below turns
    // into a failure.
    auto find = [name](const nlohmann::json& modules) {
      for (const auto& m : modules) {
        if (m["name"] == name) return m;
      }
      return nlohmann::json();
    };
    const nlohmann::json fromList = find(list[0]["modules"]);
    const nlohmann::json fromTree = find(treeJson[0]["modules"]);
    const nlohmann::json fromCheck = find(check["modules"]);
    ASSERT_FALSE(fromList.is_null() || fromTree.is_null() || fromCheck.is_null()) << name;
    // The objects are const, and operator[] on a const json requires the key to be there, so each
    // verb has to write every one of these fields, as null if it has no value.
    for (const char* field : {"name", "path", "origin", "machine", "delay"}) {
      EXPECT_EQ(fromList[field], fromCheck[field]) << name << ' ' << field;
      EXPECT_EQ(fromTree[field], fromCheck[field]) << name << ' ' << field;
    }
    EXPECT_EQ(fromTree["needed_by"], fromCheck["needed_by"]) << name;
    EXPECT_TRUE(fromCheck["needed_by"].is_array()) << name;
    // GONE.dll has no file behind it, so machine and functions are checked for HELPER.dll alone.
    if (fromCheck["path"].is_null()) continue;
    EXPECT_EQ(fromCheck["machine"], "i386");
    EXPECT_EQ(fromCheck["functions"][0]["needed_by"], nlohmann::json::parse(R"(["mixed.exe"])"));
  }
}

struct CStatusCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<std::string> args;  // "@" prefixes a path in the tree
  int status;
  // Text that stdout must contain somewhere. find() reports an empty string at position 0, so a
  // case with one is judged by its status alone.
  const char* outHas;
};

// "@" alone stands for the tree's root. helper.DLL appears with and without --path to show the
// same import turning status 1 into 0. NeThroughPath checks that the bare name KERNEL finds
// sys/kernel.dll.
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
    {"TreeMissing", {"tree", "--missing", "--no-default-path", "@app.exe"}, 1, "not-found: GONE.dll  needed by app.exe: "},
    {"RootTakesNoLocatorOptions", {"root", "--path", "@sys"}, 64, ""},
    {"PathShowsTheFilesDirectoryFirst", {"path", "--no-default-path", "@app.exe"}, 0, "\t(application folder)"},
};

// The parameter comes from WithParamInterface and not TestWithParam, because CliTest already
// derives from testing::Test and a second copy of that base would be ambiguous.
class CliStatusTest : public CliTest, public testing::WithParamInterface<CStatusCase> {};

TEST_P(CliStatusTest, StatusAndOutput) {
  std::vector<std::string> args;
  // rfind with position 0 can match only at the start, so this is a prefix test that also copes
  // with an empty argument. "@sys" becomes P("sys"), and an "@" further inside an argument is left
  // alone.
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
  // The file lies in deep/, not beside esc.exe, so list reports the name as not found while
  // locate-dll, which walks everything under its root, finds it.
  tree.File("deep/two\nlines.dll");
  const CRun list = RunVelkin({"list", "--no-default-path", P("esc.exe")});
  EXPECT_NE(list.out.find("\tev\\x1B[2Jil.dll => not found\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\ttwo\\x0Alines.dll => not found\n"), std::string::npos) << list.out;
  // The raw ESC byte must be gone altogether: followed by "[2J" it would clear the screen of a
  // terminal.
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);

  const CRun found = RunVelkin({"locate-dll", "--root", tree.Root(), "--no-default-path", P("esc.exe"), "two\nlines.dll"});
  EXPECT_EQ(found.out, P("deep/two") + "\\x0Alines.dll\n");
  const CRun json = RunVelkin({"locate-dll", "--json", "--root", tree.Root(), "--no-default-path", P("esc.exe"),
                               "two\nlines.dll"});
  // JSON has its own escaping, so after parsing the path is the real one with its line break, not
  // the "\x0A" form printed as text.
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["path"], P("deep/two\nlines.dll"));
}

TEST_F(CliTest, TreeOpensEachModuleOnceInWalkOrder) {
  const CRun r = RunVelkin({"tree", "--json", "--no-default-path", P("app.exe")});
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);  // app.exe, then helper.DLL; APP.EXE back is not reopened
  EXPECT_EQ(j[0]["path"], P("app.exe"));
  EXPECT_EQ(j[1]["path"], P("helper.DLL"));
  // The walk itself succeeds; the status is 1 because GONE.dll and KERNEL32.dll resolve to
  // nothing.
  EXPECT_EQ(r.status, 1);
}

TEST_F(CliTest, RootIsStoredAndReadBackKeepingTheRestOfTheProfile) {
  const std::string profile = config.Path("velkin.INI");
  const std::string before =
      "[Recent File List]\r\nFile1=C:\\APP.EXE\r\n[Search]\r\nRoot=C:\\WINDOWS\r\n[Settings]\r\nPreviewPages=2\r\n";
  // Binary mode keeps the CRLF line ends byte for byte. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before the next run reads the profile.
  std::ofstream(profile, std::ios::binary) << before;
  EXPECT_EQ(RunVelkin({"root"}).out, "C:\\WINDOWS\n");
  // The trailing "/./" has to be normalised away: both the read-back and the profile below hold
  // plain tree.Root().
  const CRun stored = RunVelkin({"root", tree.Root() + "/./"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(RunVelkin({"root"}).out, tree.Root() + "\n");
  std::ifstream in(profile, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the value after "Root=" changes. The sections before and after it, their order and the
  // CRLF ends must survive the rewrite.
  EXPECT_EQ(after, "[Recent File List]\r\nFile1=C:\\APP.EXE\r\n[Search]\r\nRoot=" + tree.Root() +
                       "\r\n[Settings]\r\nPreviewPages=2\r\n");
  // app.exe exists but is not a directory, so it is refused as a root.
  EXPECT_EQ(RunVelkin({"root", P("app.exe")}).status, 2);
}

TEST_F(CliTest, EachFailureIsOneLineNamingItsPath) {
  const CRun r = RunVelkin({"list", "--no-default-path", P("nothing.exe"), "", P("text.exe"), P("no/such/dir/x.exe")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Messages come in argument order and one failure does not stop the next file from being tried.
  // The empty argument is shown as a pair of quotes so that its line still names something.
  EXPECT_EQ(r.err, P("nothing.exe") + ": cannot find this file\n" +
                       "\"\": an empty argument names no file\n" +
                       P("text.exe") + ": not a PE or NE module\n" +
                       P("no/such/dir/x.exe") + ": cannot find this file\n");
  for (const char* verb : {"tree", "path"}) {
    const CRun empty = RunVelkin({verb, ""});
    EXPECT_EQ(empty.status, 2) << verb;
    EXPECT_EQ(empty.err, "\"\": an empty argument names no file\n") << verb;
  }
}

// Holds no expected status, since every case must end with 2.
struct CPriorityCase {
  const char* name;
  std::vector<std::string> args;  // "@" prefixes a path in the tree
};

// An unreadable file wins over a missing module, whatever the order.
const CPriorityCase kPriorityCases[] = {
    {"ListUnreadableFirst", {"list", "--no-default-path", "@text.exe", "@app.exe"}},
    {"ListUnreadableLast", {"list", "--no-default-path", "@app.exe", "@text.exe"}},
    {"ListMissingFileLast", {"list", "--no-default-path", "@app.exe", "@nothing.exe"}},
    {"TreeUnreadableFirst", {"tree", "--no-default-path", "@bad-first.exe"}},
    {"TreeUnreadableLast", {"tree", "--no-default-path", "@bad-last.exe"}},
    {"TreeFlatUnreadable", {"tree", "--flat", "--no-default-path", "@bad-last.exe"}},
    {"TreeMissingUnreadable", {"tree", "--missing", "--no-default-path", "@bad-first.exe"}},
};

class CliPriorityTest : public CliTest, public testing::WithParamInterface<CPriorityCase> {};

TEST_P(CliPriorityTest, UnreadableWinsOverMissing) {
  // BAD.dll resolves to a file that is not a module; GONE.dll is nowhere.
  tree.File("bad.dll", "not a module");
  // By name, BAD sorts before GONE and GONE before ZBAD. The unreadable module is therefore first
  // here, and last in the image below, whether modules are taken in import order or sorted.
  ig::WriteFile(P("bad-first.exe"), ig::PeImage::Pe32().Import("BAD.dll").Import("GONE.dll").Build());
  ig::WriteFile(P("bad-last.exe"), ig::PeImage::Pe32().Import("GONE.dll").Import("ZBAD.dll").Build());
  tree.File("zbad.dll", "not a module");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(a.rfind('@', 0) == 0 ? P(a.substr(1)) : a);
  const CRun r = RunVelkin(args);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Exit, CliPriorityTest, testing::ValuesIn(kPriorityCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliTest, RootGivenToASearchIsNotStored) {
  const std::string profile = config.Path("velkin.INI");
  const std::string before = "[Search]\r\nRoot=/stored/root\r\n";
  std::ofstream(profile, std::ios::binary) << before;
  // --root overrides the stored root for this run only. Both searches succeed, which shows that
  // the given root was used, and the profile is then compared byte for byte.
  EXPECT_EQ(RunVelkin({"locate-dll", "--root", tree.Root(), "--no-default-path", P("app.exe"), "HELPER.dll"}).status, 0);
  EXPECT_EQ(RunVelkin({"locate-usage", "--root", tree.Root(), "--no-default-path", P("helper.DLL")}).status, 0);
  std::ifstream in(profile, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), before);
  EXPECT_EQ(RunVelkin({"root"}).out, "/stored/root\n");
}

TEST_F(CliTest, TreeMissingGroupsNamesWithoutRegardToCaseAndEscapesDel) {
  ig::WriteFile(P("two.exe"), ig::PeImage::Pe32().Import("GONE.dll").Import("LIB.dll").Import("de\x7Fl.dll").Build());
  // Imports the same missing module in another spelling, so GONE.dll has two importers. It exports
  // Func, the function Import() takes, so LIB.dll itself is not a problem to report.
  ig::WriteFile(P("lib.dll"), ig::PeImage::Pe32().Dll().Import("gone.DLL").Export({1, "Func"}).Build());
  const CRun r = RunVelkin({"tree", "--missing", "--no-default-path", P("two.exe")});
  EXPECT_EQ(r.status, 1);
  // GONE.dll and gone.DLL make one line, under the spelling of two.exe, and that line names
  // two.exe alone.
  EXPECT_EQ(r.out,
            "not-found: GONE.dll  needed by two.exe: not in any folder of the search path\n"
            "not-found: de\\x7Fl.dll  needed by two.exe: not in any folder of the search path\n");
  const CRun documents = RunVelkin({"tree", "--documents", "--missing", "--no-default-path", P("two.exe")});
  // With --documents, each missing name is followed by the paths of all its importers, separated
  // by tabs; here lib.dll shows up as the second importer of GONE.dll.
  EXPECT_EQ(documents.out, "GONE.dll\t" + P("two.exe") + "\t" + P("lib.dll") + "\nde\\x7Fl.dll\t" + P("two.exe") + "\n");
  const CRun list = RunVelkin({"list", "--no-default-path", P("two.exe")});
  EXPECT_NE(list.out.find("\tde\\x7Fl.dll => not found\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\x7F'), std::string::npos);
}

TEST_F(CliTest, RelativePathDirsMeanTheShellsWorkingDirectory) {
  // bin/h.dll needs KERNEL32.dll; sys/ holds it. A relative "sys" taken
  // against bin/ would find nothing.
  tree.Dir("bin");
  ig::WriteFile(P("bin/h.dll"), ig::PeImage::Pe32().Dll().Import("KERNEL32.dll").Build());
  CCwdRestorer cwd;
  std::filesystem::current_path(tree.Root());
  const CRun option = RunVelkin({"list", "--no-default-path", "--path", "sys", "bin/h.dll"});
  EXPECT_EQ(option.status, 0) << option.out << option.err;
  // The arguments were relative, but the printed paths are absolute.
  EXPECT_EQ(option.out, P("bin/h.dll") + " (v4.00)\n\tKERNEL32.dll => " + P("sys/KERNEL32.DLL") + "\n");

  ::setenv("VELKIN_PATH", "::./sys/:", 1);
  // VELKIN_PATH now holds empty entries around "./sys/". They must do no harm, and the entry
  // itself is taken from the working directory and printed without its "./" and trailing slash.
  const CRun env = RunVelkin({"list", "--no-default-path", "bin/h.dll"});
  ::unsetenv("VELKIN_PATH");
  EXPECT_EQ(env.status, 0) << env.out << env.err;
  EXPECT_NE(env.out.find("KERNEL32.dll => " + P("sys/KERNEL32.DLL")), std::string::npos) << env.out;
}

TEST_F(CliTest, DotDotAfterALinkIsResolvedAsTheKernelDoes) {
  tree.Dir("real/inner");
  tree.Dir("a");
  ig::WriteFile(P("real/x.exe"), ig::PeImage::Pe32().Import("REAL.dll").Build());
  ig::WriteFile(P("a/x.exe"), ig::PeImage::Pe32().Import("DECOY.dll").Build());
  // link/.. is the parent of the link's target, so link/../x.exe means real/x.exe. Cancelling
  // "link/.." as text would give a/x.exe instead, and the listing would show DECOY.dll.
  tree.Link("a/link", P("real/inner"));
  CCwdRestorer cwd;
  std::filesystem::current_path(P("a"));
  const CRun r = RunVelkin({"list", "--no-default-path", "link/../x.exe"});
  EXPECT_EQ(r.out, P("real/x.exe") + " (v4.00)\n\tREAL.dll => not found\n");
  const CRun path = RunVelkin({"path", "--no-default-path", "link/../x.exe"});
  // The application folder must follow the same resolution, or modules would be looked for beside
  // the wrong x.exe.
  EXPECT_NE(path.out.find(P("real") + "\t(application folder)"), std::string::npos) << path.out;
}

TEST_F(CliTest, AWorkingDirectoryOverTheLimitNeverListsAnotherFile) {
  // From such a directory "rel.exe" is not "/abs/rel.exe" and the open can't
  // come back to it: each file fails on a line of its own and nothing is read.
  const std::string deep = tree.Dir(std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c'));
  // The three folder names and their slashes add 282 characters to the root, so deep is over 259
  // however short the temporary root is. Each single name stays under the usual limit of 255.
  ig::WriteFile(deep + "/app.exe", ig::PeImage::Pe32().Build());
  ig::WriteFile(P("rel.exe"), ig::PeImage::Pe32().Build());
  CCwdRestorer cwd;
  std::filesystem::current_path(deep);
  const CRun r = RunVelkin({"list", "--no-default-path", P("app.exe"), "app.exe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The two arguments fail for different reasons. The absolute one is reported as unread because
  // the working directory could not be restored; the relative one is too long itself once joined
  // to that directory.
  EXPECT_EQ(r.err, P("app.exe") +
                       ": the working directory is longer than 259 characters and could not be restored; nothing was "
                       "read\n" +
                       deep + "/app.exe: the path is longer than 259 characters\n");
}

// Takes nothing: every write fails, as on a full disk or a closed stdout.
class CFailingBuf : public std::streambuf {
 protected:
  // No buffer is ever set, so each character written arrives here. Returning eof makes the ostream
  // set its error state, which is how the failure becomes visible to the caller.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST_F(CliTest, ResultsThatCannotBeWrittenFailTheRun) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--no-default-path", P("helper.DLL")},
        std::vector<std::string>{"tree", "--json", "--no-default-path", P("app.exe")},
        std::vector<std::string>{"root"}, std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"},
        std::vector<std::string>{"list", "--help"}}) {
    // Made anew on each pass, because a stream's error state stays set after the first failed
    // write.
    CFailingBuf buf;
    std::ostream out(&buf);
    std::ostringstream err;
    // Goes to RunCli directly, since RunVelkin would supply a working output stream. The lost
    // output decides the status: --help would otherwise give 0, and listing helper.DLL 1.
    EXPECT_EQ(RunCli(args, out, err), 2) << args[0];
    EXPECT_EQ(err.str(), "velkin-cli: the results could not be written to standard output\n") << args[0];
  }
}

// locate-dll marks a file of another machine than FILE's, which would not be
// loaded for it, in text and in JSON; one of FILE's machine, and a file that
// is not an image, are not marked.
TEST_F(CliTest, LocateDllMarksAFileOfAnotherMachine) {
  // File() creates the file and returns its path, and WriteFile then replaces the contents with an
  // image.
  ig::WriteFile(tree.File("x64/helper.dll"), ig::PeImage::Pe32Plus().Dll().Build());
  ig::WriteFile(tree.File("old/HELPER.DLL"), ig::NeImage().Dll(true).Build());
  tree.File("text/helper.dll", "plain text");
  const CRun text = RunVelkin({"locate-dll", "--root", tree.Root(), "--no-default-path", P("app.exe"), "HELPER.dll"});
  EXPECT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  // Keyed by path so that the test does not depend on the order in which the walk meets the files.
  std::map<std::string, std::string> shown;  // path -> what follows it
  for (std::string line; std::getline(lines, line);) {
    // Splits at the two spaces before the bracket: ".../helper.dll  (amd64, not i386)" gives the
    // path and "  (amd64, not i386)". With no mark, substr takes the whole line as the path.
    const std::size_t mark = line.find("  (");
    shown[line.substr(0, mark)] = mark == std::string::npos ? "" : line.substr(mark);
  }
  EXPECT_EQ(shown, (std::map<std::string, std::string>{{P("helper.DLL"), ""},
                                                       {P("x64/helper.dll"), "  (amd64, not i386)"},
                                                       {P("old/HELPER.DLL"), "  (ne, not i386)"},
                                                       {P("text/helper.dll"), ""}}));
  const auto json = nlohmann::json::parse(
      RunVelkin({"locate-dll", "--json", "--root", tree.Root(), "--no-default-path", P("app.exe"), "HELPER.dll"}).out);
  std::map<std::string, nlohmann::json> found;
  for (const auto& entry : json) found[entry["path"]] = entry;
  ASSERT_EQ(found.size(), 4u) << json;
  // Compares the whole object, so an extra field would fail here too.
  EXPECT_EQ(found[P("helper.DLL")], nlohmann::json({{"path", P("helper.DLL")}, {"machine", "i386"}, {"other_machine", false}}));
  EXPECT_EQ(found[P("x64/helper.dll")]["machine"], "amd64");
  EXPECT_EQ(found[P("x64/helper.dll")]["other_machine"], true);
  EXPECT_EQ(found[P("old/HELPER.DLL")]["other_machine"], true);
  // A file that is no image has no machine to compare: machine is null and other_machine stays
  // false.
  EXPECT_TRUE(found[P("text/helper.dll")]["machine"].is_null());
  EXPECT_EQ(found[P("text/helper.dll")]["other_machine"], false);
}

// A module named past the name cap is still an entry, cut at the cap and
// marked so in JSON, and is not found.
TEST_F(CliTest, AModuleNamedPastTheCapIsAnEntryMarkedCut) {
  const std::string tooLong(kMaxImportNameChars + 10, 'L');
  ig::WriteFile(P("long.exe"), ig::PeImage::Pe32().Import(tooLong).Import("HELPER.dll").Build());
  const CRun list = RunVelkin({"list", "--json", "--no-default-path", P("long.exe")});
  EXPECT_EQ(list.status, kExitUnresolved);
  const auto j = nlohmann::json::parse(list.out);
  nlohmann::json cut;
  for (const auto& m : j[0]["modules"]) {
    // Picked by name and not by index, because list does not keep import order.
    if (m["name"] != "HELPER.dll") cut = m;
    if (m["name"] == "HELPER.dll") {
      // The field is left out for a name that was not cut, not written as false.
      EXPECT_FALSE(m.contains("cut"));
    }
  }
  EXPECT_EQ(cut["name"], std::string(kMaxImportNameChars, 'L'));
  EXPECT_EQ(cut["cut"], true);
  EXPECT_TRUE(cut["path"].is_null());
  const auto imports = nlohmann::json::parse(RunVelkin({"imports", "--json", P("long.exe")}).out);
  // imports is read by position: the long name was imported first and HELPER.dll second.
  EXPECT_EQ(imports[0]["modules"][0]["name"], std::string(kMaxImportNameChars, 'L'));
  EXPECT_EQ(imports[0]["modules"][0]["cut"], true);
  EXPECT_FALSE(imports[0]["modules"][1].contains("cut"));
}

// A search whose root cannot be listed searched nothing: it says so and
// fails as an unreadable file does, never "No Files Found" for a walk of the
// working directory instead.
TEST_F(CliTest, ASearchUnderARootThatCannotBeReadSaysSo) {
  std::ofstream(config.Path("velkin.INI"), std::ios::binary) << "[Search]\r\nRoot=" << P("gone") << "\r\n";
  const std::vector<std::string> given[] = {
      {"locate-dll", "--root", P("nowhere"), "--no-default-path", P("app.exe"), "HELPER.dll"},
      {"locate-usage", "--root", P("app.exe"), "--no-default-path", P("helper.DLL")},
      {"locate-dll", "--json", "--no-default-path", P("app.exe"), "HELPER.dll"},
  };
  // Runs parallel to given: entry i is the root that run i searches. The first does not exist, the
  // second is a file, and the third run has no --root and so falls back on the one stored in the
  // profile.
  const std::string roots[] = {P("nowhere"), P("app.exe"), P("gone")};
  for (std::size_t i = 0; i < std::size(given); ++i) {
    const CRun r = RunVelkin(given[i]);
    EXPECT_EQ(r.status, kExitUnreadable) << roots[i];
    EXPECT_EQ(r.out, "") << roots[i];
    EXPECT_EQ(r.err, roots[i] + ": the search root is not a directory that can be read; nothing was searched\n");
  }
}

// Every usage error names the program first, as its other messages do.
TEST_F(CliTest, UsageErrorsStartWithTheProgramsName) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"bogus"}, std::vector<std::string>{"list"},
        std::vector<std::string>{"list", "--bogus", P("app.exe")}, std::vector<std::string>{"--jobs", "0", "list"},
        std::vector<std::string>{"list", "--color=sometimes", P("app.exe")}}) {
    const CRun r = RunVelkin(args);
    EXPECT_EQ(r.status, kExitUsage) << r.err;
    // Position 0 makes rfind a prefix test. app.exe exists, so the runs that name it fail because
    // of their options and not the file.
    EXPECT_EQ(r.err.rfind("velkin-cli: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliMessages, AMessageOfASearchCandidateIsOneLineNamingItsPath) {
  std::ostringstream out, err;
  CCliContext ctx(out, err);
  CCliMessages messages(ctx);
  // A path holding a line break stays whole, shown escaped.
  messages.ShowMessage(std::string("/r/two\nlines.dll\n") + (kMsgFileNotFound + 3), EMessageIcon::exclamation);
  messages.ShowMessage("Unable to read from /r/x.dll, it is opened by someone else.", EMessageIcon::exclamation);
  messages.ShowMessage("line\nbreak", EMessageIcon::exclamation);
  // In the first message the break before the known text separates path from reason and becomes ":
  // ", while the break inside the path is escaped. The third has no such text after its break, so
  // it is kept as one message with the break escaped.
  EXPECT_EQ(err.str(),
            "/r/two\\x0Alines.dll: Cannot find this file. Please verify that the correct path and file name are given.\n"
            "Unable to read from /r/x.dll, it is opened by someone else.\n"
            "line\\x0Abreak\n");
  EXPECT_EQ(out.str(), "");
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

namespace {

// --path takes one DIR: the FILE arguments after it are still files, however
// the options before it are ordered.
TEST_F(CliTest, PathTakesOneDirAndLeavesTheFilesAfterIt) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "--no-default-path", "--path", P("sys"), P("app.exe"), P("helper.DLL")},
        std::vector<std::string>{"list", "--path", P("sys"), "--no-default-path", P("app.exe"), P("helper.DLL")},
        std::vector<std::string>{"list", "--path", P("sys"), "--path", P("sys"), P("app.exe"), P("helper.DLL")}}) {
    const CRun r = RunVelkin(args);
    // The third run has no --no-default-path, so what its modules resolve to may depend on the
    // machine. Only the heading of each file is compared, which is enough to show that --path did
    // not swallow the file names.
    EXPECT_NE(r.out.find(P("app.exe") + " (v4.10)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(P("helper.DLL") + " (v"), std::string::npos) << r.out;
  }
}

}  // namespace
