// velkin-cli imports and exports on generated images.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;
using ig::Thunk;

// app.exe takes functions by name and by ordinal from libver.dll and
// delay-loads version.dll; libver.dll exports, forwarders among them.
class FunctionsCliTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so these files are written afresh every time
  // and a test may add files or replace them without disturbing the others.
  FunctionsCliTest() {
    // app.exe is PE32+ while libver.dll below is PE32, and version.dll is not written at all. The
    // plain listings still succeed, because imports without --check and exports report what each
    // file says about itself and resolve nothing.
    ig::WriteFile(tree.Path("app.exe"),
                  ig::PeImage::Pe32Plus()
                      .ImportThunks("libver.dll", {Thunk::Name("new_fn", 4), Thunk::Ordinal(12)})
                      .DelayImport("version.dll", {Thunk::Name("GetFileVersionInfoA", 2)})
                      .Build());
    // The three exports cover the three shapes a listing must tell apart: a name with an address,
    // an ordinal with an empty name, and a forwarder, whose address is 0 and whose last field
    // holds the target.
    ig::WriteFile(tree.Path("libver.dll"), ig::PeImage::Pe32()
                                               .Dll()
                                               .ExportName("libver.dll")
                                               .OrdinalBase(1)
                                               .Export({1, "old_fn", 0x1000, ""})
                                               .Export({2, "", 0x1010, ""})
                                               .Export({3, "Alloc", 0, "NTDLL.RtlAllocateHeap"})
                                               .Build());
    // This one exists and can be opened but is no module, which is a different failure from the
    // path that was never written in ExportsJson.
    tree.File("text.exe", "plain text");
  }
  std::string P(const std::string& rel) const { return tree.Path(rel); }
  CTempTree tree;
};

// The whole output is compared, so this pins the layout: one tab for a module, two for a function,
// "#" before an ordinal, the hint after a name. The order is that in which the image was given its
// imports, with the delay-loaded module last.
TEST_F(FunctionsCliTest, ImportsText) {
  const CRun r = RunVelkin({"imports", "--no-default-path", P("app.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, P("app.exe") +
                       "\n"
                       "\tlibver.dll\n"
                       "\t\tnew_fn (hint 4)\n"
                       "\t\t#12\n"
                       "\tversion.dll (delay)\n"
                       "\t\tGetFileVersionInfoA (hint 2)\n");
}

// One unreadable file must not cost the caller the others: app.exe is still listed in full,
// text.exe keeps its place in the array, and only the exit status tells that something failed.
TEST_F(FunctionsCliTest, ImportsJsonWithAnUnreadableFile) {
  const CRun r = RunVelkin({"imports", "--no-default-path", "--json", P("app.exe"), P("text.exe")});
  EXPECT_EQ(r.status, kExitUnreadable);
  const auto j = nlohmann::json::parse(r.out);
  // The paths are spliced into the JSON text as they are, so the temporary tree's path must hold
  // no character that JSON would need escaped, such as a quote or a backslash.
  const auto expected = nlohmann::json::parse(R"([
    {"path": ")" + P("app.exe") + R"(", "modules": [
      {"name": "libver.dll", "delay": false,
       "functions": [{"name": "new_fn", "hint": 4}, {"ordinal": 12}]},
      {"name": "version.dll", "delay": true,
       "functions": [{"name": "GetFileVersionInfoA", "hint": 2}]}]},
    {"path": ")" + P("text.exe") + R"(", "error": "not a module"}])");
  // This has to be an ASSERT: j is const, and indexing a const nlohmann array past its end is
  // undefined, so the test must stop here if an element is absent.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], expected[0]);
  // The second element is checked by its path and the presence of "error" alone, so the wording of
  // the message can change without breaking this test.
  EXPECT_EQ(j[1]["path"], P("text.exe"));
  EXPECT_TRUE(j[1].contains("error"));
  // With --json the message goes to stderr as well, prefixed by the path, so that it cannot end up
  // inside the JSON on stdout.
  EXPECT_NE(r.err.find(P("text.exe") + ": "), std::string::npos);
}

// A file without exports is an ordinary answer and not a failure: app.exe gets its "(no exports)"
// line and the status stays kExitOk. An export without a name shows "-", and a forwarder shows its
// target where the others show an address.
TEST_F(FunctionsCliTest, ExportsText) {
  const CRun r = RunVelkin({"exports", "--no-default-path", P("libver.dll"), P("app.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, P("libver.dll") +
                       " (libver.dll, ordinal base 1)\n"
                       "\t1\told_fn\t0x00001000\n"
                       "\t2\t-\t0x00001010\n"
                       "\t3\tAlloc\t-> NTDLL.RtlAllocateHeap\n" +
                       P("app.exe") + " (no exports)\n");
}

// Addresses are plain numbers in JSON, so 0x1000 is expected as 4096 and 0x1010 as 4112. Of rva
// and forwarder one is always null here, and a file without exports has null for its name and base
// with an empty array. missing.dll is never written, so its element comes from a failed open.
TEST_F(FunctionsCliTest, ExportsJson) {
  const CRun r = RunVelkin({"exports", "--no-default-path", "--json", P("libver.dll"), P("app.exe"), P("missing.dll")});
  EXPECT_EQ(r.status, kExitUnreadable);
  const auto j = nlohmann::json::parse(r.out);
  const auto expected = nlohmann::json::parse(R"([
    {"path": ")" + P("libver.dll") + R"(", "name": "libver.dll", "ordinal_base": 1, "exports": [
      {"ordinal": 1, "name": "old_fn", "rva": 4096, "forwarder": null},
      {"ordinal": 2, "name": null, "rva": 4112, "forwarder": null},
      {"ordinal": 3, "name": "Alloc", "rva": null, "forwarder": "NTDLL.RtlAllocateHeap"}]},
    {"path": ")" + P("app.exe") + R"(", "name": null, "ordinal_base": null, "exports": []}])");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0], expected[0]);
  EXPECT_EQ(j[1], expected[1]);
  EXPECT_EQ(j[2]["path"], P("missing.dll"));
  EXPECT_TRUE(j[2].contains("error"));
}

// The byte E9 followed by "." is not valid UTF-8, so a JSON string cannot carry the module name
// unchanged; it becomes an object with a readable text and the bytes in base64. The function name
// holds an escape character, which would act on the terminal if it were printed raw.
TEST_F(FunctionsCliTest, NamesThatAreNotUtf8StayLosslessAndPrintable) {
  ig::WriteFile(P("odd.exe"), ig::PeImage::Pe32().ImportThunks("caf\xE9.dll", {Thunk::Name("f\x1b[31m", 1)}).Build());
  const CRun text = RunVelkin({"imports", "--no-default-path", P("odd.exe")});
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  const CRun json = RunVelkin({"imports", "--no-default-path", "--json", P("odd.exe")});
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_TRUE(j[0]["modules"][0]["name"].is_object());  // {"text", "base64"}
  // JSON does not allow raw control characters inside strings, so the escape character from the
  // function name may appear only in its escaped form.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

// Two separate ways to get the usage status: no file given at all, and an unknown option although
// the file named after it is readable.
TEST_F(FunctionsCliTest, UsageErrors) {
  EXPECT_EQ(RunVelkin({"imports"}).status, kExitUsage);
  EXPECT_EQ(RunVelkin({"exports", "--no-default-path", "--bogus", P("app.exe")}).status, kExitUsage);
}

// p/app.exe imports old_fn, new_fn and #7 from libv.dll, which exports old_fn
// alone, and delay-loads libd.dll; p/fine.exe takes old_fn only and
// delay-loads libd.dll.
class CheckFunctionsCliTest : public FunctionsCliTest {
 protected:
  // The base constructor has already run, so the tree also holds an app.exe at its root; these
  // tests use the one under p/. libd.dll is left out on purpose, which makes it the missing
  // delay-loaded module until a test supplies it.
  CheckFunctionsCliTest() {
    ig::WriteFile(tree.File("p/app.exe"),
                  ig::PeImage::Pe32Plus()
                      .ImportThunks("libv.dll", {Thunk::Name("old_fn", 1), Thunk::Name("new_fn", 2), Thunk::Ordinal(7)})
                      .DelayImport("libd.dll", {Thunk::Name("later", 3)})
                      .Build());
    ig::WriteFile(tree.File("p/fine.exe"), ig::PeImage::Pe32Plus()
                                               .ImportThunks("libv.dll", {Thunk::Name("old_fn", 1)})
                                               .DelayImport("libd.dll", {Thunk::Name("later", 3)})
                                               .Build());
    // With ordinal 1 as the sole export, app.exe finds old_fn but misses both new_fn and #7, while
    // fine.exe has all it needs from this file.
    ig::WriteFile(tree.File("p/libv.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "old_fn"}).Build());
  }
  // The file goes to deps/ and not next to the programs in p/, so it is found only by a run that
  // also passes --path with deps. A test can thus compare runs with and without it on one tree.
  void DelayedDll() {
    ig::WriteFile(tree.File("deps/libd.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "later"}).Build());
  }
};

// Three problems are expected from one program: new_fn, #7 and the absent libd.dll. The first two
// stop the start and are errors; the delay-loaded module is printed as a warning after them. The
// closing sentence appears because a function is missing at the start.
TEST_F(CheckFunctionsCliTest, CheckNamesEachMissingFunction) {
  const CRun r = RunVelkin({"check", "--no-default-path", P("p/app.exe")});
  EXPECT_EQ(r.status, kExitUnresolved) << r.err;
  EXPECT_EQ(r.out, P("p/app.exe") +
                       " (amd64): does not load\n"
                       "\tlibv.dll => " + P("p/libv.dll") + " (application)\n"
                       "\tlibd.dll => not found (delay)\n"
                       "missing-function: new_fn in libv.dll, needed by app.exe: not exported by libv.dll\n"
                       "missing-ordinal: #7 in libv.dll, needed by app.exe: no such ordinal in libv.dll\n"
                       "warning: not-found: libd.dll  needed by app.exe: not in any folder of the search path\n"
                       "a function is missing: Windows refuses to start the program; Wine starts it and stops it "
                       "when the function is called\n");
  // The same check again as JSON, where the severity is a field of each problem in place of the
  // "warning: " prefix of the text.
  const auto j = nlohmann::json::parse(RunVelkin({"check", "--json", "--no-default-path", P("p/app.exe")}).out);
  ASSERT_EQ(j["problems"].size(), 3u);
  EXPECT_EQ(j["problems"][0], nlohmann::json::parse(R"({"kind": "missing-function", "module": "libv.dll",
      "function": "new_fn", "detail": "not exported by libv.dll", "chain": ["app.exe"], "severity": "error"})"));
  EXPECT_EQ(j["problems"][1]["function"], "#7");
  EXPECT_EQ(j["problems"][2]["severity"], "warning");
  EXPECT_FALSE(j["modules"][0].contains("functions"));  // only with --functions
}

// fine.exe has its one ordinary import satisfied, so the absent libd.dll is the only thing that
// can change the status. It is a warning by default and fails the run under --strict; once the
// file exists and its folder is searched, the strict run passes too.
TEST_F(CheckFunctionsCliTest, ADelayLoadedModuleMissingFailsOnlyWithStrict) {
  const CRun r = RunVelkin({"check", "--json", "--no-default-path", P("p/fine.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["loads"], true);
  ASSERT_EQ(j["modules"].size(), 2u);
  EXPECT_EQ(j["modules"][0]["delay"], false);
  EXPECT_EQ(j["modules"][1]["name"], "libd.dll");
  EXPECT_EQ(j["modules"][1]["delay"], true);
  EXPECT_EQ(RunVelkin({"check", "--strict", "--no-default-path", P("p/fine.exe")}).status, kExitUnresolved);
  DelayedDll();
  EXPECT_EQ(RunVelkin({"check", "--strict", "--no-default-path", "--path", P("deps"), P("p/fine.exe")}).status,
            kExitOk);
}

// A function missing from what a delay-loaded module imports is missing
// only when the delay load runs: a warning, as the module's own absence is.
TEST_F(CheckFunctionsCliTest, AFunctionMissingInsideADelayLoadedModuleIsAWarning) {
  // DelayedDll() would not do here, since this libd.dll needs an import of its own. It asks
  // libv.dll for gone_fn, and the copy in p/ exports only old_fn, so the problem lies one level
  // below the delay load.
  ig::WriteFile(tree.File("deps/libd.dll"), ig::PeImage::Pe32Plus()
                                                .Dll()
                                                .ImportThunks("libv.dll", {Thunk::Name("gone_fn")})
                                                .Export({1, "later"})
                                                .Build());
  const CRun r = RunVelkin({"check", "--json", "--no-default-path", "--path", P("deps"), P("p/fine.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["problems"].size(), 1u) << r.out;
  EXPECT_EQ(j["problems"][0]["kind"], "missing-function");
  EXPECT_EQ(j["problems"][0]["function"], "gone_fn");
  // The chain runs from the importer that lacks the function back to the program, so libd.dll
  // comes first and fine.exe last.
  EXPECT_EQ(j["problems"][0]["chain"], nlohmann::json({"libd.dll", "fine.exe"}));
  EXPECT_EQ(j["problems"][0]["severity"], "warning");
  EXPECT_EQ(j["loads"], true);
  EXPECT_EQ(RunVelkin({"check", "--strict", "--no-default-path", "--path", P("deps"), P("p/fine.exe")}).status,
            kExitUnresolved);
  // Only a function missing at the start keeps the program from starting.
  const CRun text = RunVelkin({"check", "--no-default-path", "--path", P("deps"), P("p/fine.exe")});
  EXPECT_EQ(text.out.find("a function is missing"), std::string::npos) << text.out;
}

// The shadowed file's names are looked up as the loader would bind them
// there: new_fn, out of order in its table, is found from its hint (2).
TEST_F(CheckFunctionsCliTest, WhyLooksAShadowedFilesNamesUpFromTheirHints) {
  // The name table reads zz, old_fn, new_fn. A binary search for new_fn would start at old_fn, go
  // left to zz and miss it; index 2, which is the hint app.exe carries, hits it directly.
  ig::WriteFile(tree.File("deps/libv.dll"), ig::PeImage::Pe32Plus()
                                                .Dll()
                                                .ExportNamesUnsorted()
                                                .Export({1, "zz"})
                                                .Export({2, "old_fn"})
                                                .Export({3, "new_fn"})
                                                .Build());
  // The copy beside the program in p/ is the file taken, because the application's folder comes
  // before --path. The one in deps/ is therefore reported as shadowed.
  const CRun r = RunVelkin({"why", "--no-default-path", "--path", P("deps"), P("p/app.exe"), "libv.dll"});
  EXPECT_NE(r.out.find("\t(--path)\tshadowed: " + P("deps/libv.dll") + " (exports new_fn, which the file taken lacks)\n"),
            std::string::npos)
      << r.out;
}

// Both extra copies are shadowed, but only the one in deps/ has something that the file taken
// lacks. The one in more/ exports just old_fn, and the newline expected right after its path
// proves that no remark is added there.
TEST_F(CheckFunctionsCliTest, WhyNamesAShadowedFileThatExportsWhatTheFileTakenLacks) {
  ig::WriteFile(tree.File("deps/libv.dll"),
                ig::PeImage::Pe32Plus().Dll().Export({1, "old_fn"}).Export({2, "new_fn"}).Build());
  ig::WriteFile(tree.File("more/libv.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "old_fn"}).Build());
  const CRun r =
      RunVelkin({"why", "--no-default-path", "--path", P("more"), "--path", P("deps"), P("p/app.exe"), "libv.dll"});
  // The question was where libv.dll comes from, and that was answered, so the status is kExitOk
  // even though functions are missing from it.
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_NE(r.out.find("\t(--path)\tshadowed: " + P("more/libv.dll") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t(--path)\tshadowed: " + P("deps/libv.dll") + " (exports new_fn, which the file taken lacks)\n"),
            std::string::npos)
      << r.out;
  // #7 is listed as missing too, although no copy of libv.dll exports it: the line tells what the
  // file taken lacks, whether or not another file could supply it.
  EXPECT_NE(r.out.find("the file taken lacks new_fn, #7: Windows refuses to start the program"), std::string::npos)
      << r.out;
  const auto j = nlohmann::json::parse(
      RunVelkin({"why", "--json", "--no-default-path", "--path", P("deps"), P("p/app.exe"), "libv.dll"}).out);
  EXPECT_EQ(j["missing_functions"], nlohmann::json({"new_fn", "#7"}));
  // What the file taken has, why leaves alone.
  const auto fine = nlohmann::json::parse(
      RunVelkin({"why", "--json", "--no-default-path", "--path", P("deps"), P("p/fine.exe"), "libv.dll"}).out);
  // When nothing is missing the key is absent, not an empty array, so a reader of the JSON has to
  // test for its presence.
  EXPECT_FALSE(fine.contains("missing_functions"));
}

// Functions are grouped by importer and keep the order of the import table. An entry by ordinal
// has neither name nor hint, and each entry carries its own found flag.
TEST_F(CheckFunctionsCliTest, CheckFunctionsListsWhatEachImporterTakes) {
  const CRun r = RunVelkin({"check", "--json", "--functions", "--no-default-path", P("p/app.exe")});
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["modules"][0]["functions"], nlohmann::json::parse(R"([{"needed_by": ["app.exe"], "delay": false,
      "functions": [{"name": "old_fn", "hint": 1, "found": true}, {"name": "new_fn", "hint": 2, "found": false},
                    {"ordinal": 7, "found": false}]}])"));
  // libd.dll was not found, yet what app.exe wants from it is still listed.
  EXPECT_EQ(j["modules"][1]["functions"][0]["delay"], true);
}

// Without --json, --functions prints the same under each module's line.
TEST_F(CheckFunctionsCliTest, CheckFunctionsInTextListsWhatEachImporterTakes) {
  const CRun r = RunVelkin({"check", "--functions", "--no-default-path", P("p/app.exe")});
  EXPECT_NE(r.out.find("\t\tneeded by app.exe\n"
                       "\t\t\told_fn (hint 1)\n"
                       "\t\t\tnew_fn (hint 2)  MISSING\n"
                       "\t\t\t#7  MISSING\n"),
            std::string::npos)
      << r.out;
  // "later" counts as MISSING because its whole module is absent, not because a table was searched
  // without success.
  EXPECT_NE(r.out.find("\t\tneeded by app.exe (delay)\n\t\t\tlater (hint 3)  MISSING\n"), std::string::npos) << r.out;
  // The rest of the report is check's own.
  const CRun plain = RunVelkin({"check", "--no-default-path", P("p/app.exe")});
  // Function details are the lines that begin with two tabs, while module lines have one. Dropping
  // the former must leave exactly the report of a plain check, so --functions may add lines but
  // not change or reorder the others. getline strips the newline, hence it is put back.
  std::string without;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("\t\t", 0) != 0) without += line + '\n';
  }
  EXPECT_EQ(without, plain.out);
  EXPECT_EQ(r.status, plain.status);
}

// A program whose imports name one module twice, in two letter cases (two
// descriptors): one importer of it, taking the functions of both.
TEST_F(CheckFunctionsCliTest, CheckFunctionsListsAModuleNamedTwiceOnce) {
  // Module names are matched without regard to case, so libv.dll and LIBV.DLL are one module. Its
  // single entry lists the functions of both descriptors in their order: old_fn, which is found,
  // then new_fn, which is not.
  ig::WriteFile(tree.File("p/twice.exe"), ig::PeImage::Pe32Plus()
                                              .ImportThunks("libv.dll", {Thunk::Name("old_fn", 1)})
                                              .ImportThunks("LIBV.DLL", {Thunk::Name("new_fn", 2)})
                                              .Build());
  const CRun r = RunVelkin({"check", "--json", "--functions", "--no-default-path", P("p/twice.exe")});
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["modules"][0]["functions"], nlohmann::json::parse(R"([{"needed_by": ["twice.exe"], "delay": false,
      "functions": [{"name": "old_fn", "hint": 1, "found": true}, {"name": "new_fn", "hint": 2, "found": false}]}])"))
      << r.out;
}

// This run has no --path, so libd.dll is nowhere and its function is marked along with the two
// that libv.dll lacks.
TEST_F(CheckFunctionsCliTest, ImportsCheckMarksWhatTheResolvedModuleLacks) {
  const CRun text = RunVelkin({"imports", "--check", "--no-default-path", P("p/app.exe")});
  EXPECT_EQ(text.out, P("p/app.exe") +
                          "\n"
                          "\tlibv.dll\n"
                          "\t\told_fn (hint 1)\n"
                          "\t\tnew_fn (hint 2)  MISSING\n"
                          "\t\t#7  MISSING\n"
                          "\tlibd.dll (delay)\n"
                          "\t\tlater (hint 3)  MISSING\n");
  // A function marked MISSING fails the run; one where every function is
  // found does not.
  EXPECT_EQ(text.status, kExitUnresolved);
  DelayedDll();
  EXPECT_EQ(RunVelkin({"imports", "--check", "--no-default-path", "--path", P("deps"), P("p/fine.exe")}).status, kExitOk);
  // With deps searched, "later" is now found, but new_fn and #7 are still missing from libv.dll,
  // so the status remains kExitUnresolved.
  const CRun json = RunVelkin({"imports", "--check", "--json", "--no-default-path", "--path", P("deps"), P("p/app.exe")});
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(json.status, kExitUnresolved);
  EXPECT_EQ(j[0]["modules"][0]["functions"][1], nlohmann::json::parse(R"({"name": "new_fn", "hint": 2, "found": false})"));
  EXPECT_EQ(j[0]["modules"][1]["functions"][0]["found"], true);
  // Without --check nothing is looked up.
  const auto plain = nlohmann::json::parse(RunVelkin({"imports", "--json", "--no-default-path", P("p/app.exe")}).out);
  EXPECT_FALSE(plain[0]["modules"][0]["functions"][0].contains("found"));
}

// Each command has to follow delay-loaded imports like ordinary ones. --flat prints only the paths
// of the modules, without the program itself; the tree marks the delayed one; bundle copies it.
TEST_F(CheckFunctionsCliTest, TreeFlatAndBundleTakeDelayLoadedModules) {
  DelayedDll();
  const CRun flat = RunVelkin({"tree", "--flat", "--no-default-path", "--path", P("deps"), P("p/fine.exe")});
  EXPECT_EQ(flat.out, P("p/libv.dll") + "\n" + P("deps/libd.dll") + "\n");
  const CRun text = RunVelkin({"tree", "--no-default-path", "--path", P("deps"), P("p/fine.exe")});
  EXPECT_NE(text.out.find("\tlibd.dll => " + P("deps/libd.dll") + " (delay)\n"), std::string::npos) << text.out;
  const CRun made = RunVelkin({"bundle", "--no-default-path", "--path", P("deps"), P("p/fine.exe"), tree.Dir("dist")});
  EXPECT_EQ(made.status, kExitOk) << made.out << made.err;
  EXPECT_TRUE(std::filesystem::exists(P("dist/libd.dll"))) << made.out;
  // The strict run on the copy gets no --path, so it passes only if dist/ holds everything
  // fine.exe needs, the delay-loaded module included.
  EXPECT_EQ(RunVelkin({"check", "--strict", "--no-default-path", P("dist/fine.exe")}).status, kExitOk);
}

}  // namespace
