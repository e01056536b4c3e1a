// The loader's view on generated images in a fake machine: a prefix with its
// system folders, a cross toolchain under a fake root, and folders given with
// --path. Covers the process view (tree), check, why and bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ApiSetGen.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// Puts a 64-bit KERNEL32.dll in system32 and a 32-bit one in syswow64, so a program of either
// width has a system module to find. The tests add their own images to the tree, run the command
// line through RunVelkin, and compare status, text or parsed JSON with the paths they wrote.
class LoaderCliTest : public testing::Test {
 protected:
  LoaderCliTest() : m_env(tree, config) {
    // The toolchain folder of each width exists from the start but holds nothing. A test that
    // wants a toolchain DLL adds it there, and until then no module can be found there by
    // accident.
    tree.Dir("sysroot/usr/x86_64-w64-mingw32/bin");
    tree.Dir("sysroot/usr/i686-w64-mingw32/bin");
    Image("prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    Image("prefix/drive_c/windows/syswow64/KERNEL32.dll", EBits::b32, {}, true);
  }

  // The returned path is what tests later look for in the output. A library is the default, since
  // the trees hold more of them than programs; Exe passes false for the program itself.
  std::string Image(const std::string& rel, EBits bits, const std::vector<std::string>& imports, bool dll = true) {
    return WriteModule(tree, rel, bits, imports, dll);
  }
  std::string Exe(const std::string& rel, EBits bits, const std::vector<std::string>& imports) {
    return Image(rel, bits, imports, false);
  }
  // Names a place without making it: the bundle tests expect P("dist") not to exist after a dry
  // run or a refusal, so this must not start creating folders.
  std::string P(const std::string& rel) const { return tree.Path(rel); }

  // Parsing throws when the output isn't JSON, so a run that printed plain text or nothing fails
  // the test here, before any field is compared.
  static nlohmann::json Json(const CRun& r) { return nlohmann::json::parse(r.out); }
  // The module of a check --json answer named name, in any letter case.
  static nlohmann::json Module(const nlohmann::json& check, const std::string& name) {
    // The cast to unsigned char comes first because std::tolower is undefined for a negative char,
    // which a byte above 127 can be.
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    // The first match is taken. A module listed twice under two spellings would go unnoticed here,
    // so the test on loading once also checks the number of modules.
    for (const auto& m : check["modules"]) {
      if (lower(m["name"].get<std::string>()) == lower(name)) return m;
    }
    // nullptr becomes a JSON null, which a test can compare with to say that a module is absent.
    // Indexing the returned temporary by key then gives another null and the comparison fails
    // plainly, while indexing a const copy of it throws.
    return nullptr;
  }
  // For lists whose order isn't what the test is about. It compares bytes, so capitals sort before
  // small letters; the test on needed_by order compares the raw list instead.
  static std::vector<std::string> Sorted(const nlohmann::json& list) {
    std::vector<std::string> out = list.get<std::vector<std::string>>();
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are built in the order declared and destroyed in reverse. Both trees must stay ahead
  // of m_env, which is constructed from them and so goes away before them.
  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
};

// The 32-bit program decides the folders: syswow64 and the i686 toolchain are listed, system32 and
// the x86_64 one are not. The folder extra is never created, yet its line is expected, so the list
// shows where the loader would look, not what is there.
TEST_F(LoaderCliTest, PathListsTheLoadersOrderWithLabels) {
  const std::string app = Exe("app/app.exe", EBits::b32, {"KERNEL32.dll"});
  const CRun r = RunVelkin({"path", "--path", P("extra"), app});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "# modules of " + app + " (i386) are looked for in:\n" + P("app") + "\t(application folder)\n" +
                       P("prefix/drive_c/windows/syswow64") + "\t(system folder)\n" + P("prefix/drive_c/windows") +
                       "\t(windows)\n" + P("extra") + "\t(--path)\n" + P("sysroot/usr/i686-w64-mingw32/bin") +
                       "\t(toolchain)\n");
}

TEST_F(LoaderCliTest, EveryModuleIsLookedForInTheProgramsFolder) {
  // app/chainx.exe needs lib/liba.dll, which needs libb.dll: the loader takes
  // app/libb.dll, the one beside the program, not lib/libb.dll.
  const std::string app = Exe("app/chainx.exe", EBits::b64, {"liba.dll"});
  // With lib given through --path, both copies of libb.dll can be reached, so the one printed
  // tells which rule was used. The application folder comes before --path, hence app/libb.dll in
  // the process view.
  const std::string liba = Image("lib/liba.dll", EBits::b64, {"libb.dll"});
  const std::string appB = Image("app/libb.dll", EBits::b64, {});
  const std::string libB = Image("lib/libb.dll", EBits::b64, {});
  const CRun flat = RunVelkin({"tree", "--flat", "--path", P("lib"), app});
  EXPECT_EQ(flat.status, 0) << flat.err;
  EXPECT_EQ(flat.out, liba + "\n" + appB + "\n");
  // The per-document walk still looks from each module's own folder.
  const CRun documents = RunVelkin({"tree", "--documents", "--flat", "--path", P("lib"), app});
  EXPECT_EQ(documents.out, liba + "\n" + libB + "\n");

  // With lib/libb.dll gone, a search starting at liba.dll's own folder would find nothing there.
  // That check still succeeds, and labels the module as the application's, shows that it too
  // starts from the program's folder.
  std::filesystem::remove(libB);
  const CRun check = RunVelkin({"check", "--path", P("lib"), app});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("\tlibb.dll => " + appB + " (application)\n"), std::string::npos) << check.out;
}

TEST_F(LoaderCliTest, EachNameLoadsOncePerProcessWithoutRegardToCase) {
  const std::string app = Exe("app/app.exe", EBits::b64, {"LIBX.dll", "liba.dll"});
  Image("app/liba.dll", EBits::b64, {"libx.DLL", "KERNEL32.dll"});
  Image("app/libx.dll", EBits::b64, {"kernel32.DLL"});
  const CRun r = RunVelkin({"check", "--json", app});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json j = Json(r);
  // Five imports lead to three modules: app.exe names LIBX.dll and liba.dll, liba.dll names
  // libx.DLL and KERNEL32.dll, and libx.dll names kernel32.DLL.
  EXPECT_EQ(j["modules"].size(), 3u) << j.dump(1);
  EXPECT_EQ(Sorted(Module(j, "libx.dll")["needed_by"]), (std::vector<std::string>{"app.exe", "liba.dll"}));
  const std::vector<std::string> kernelUsers = Sorted(Module(j, "kernel32.dll")["needed_by"]);
  // Stops the test before kernelUsers[0] is read from a list that may be empty. The two users are
  // liba.dll and the module first asked for as LIBX.dll; app.exe doesn't import the kernel itself.
  ASSERT_EQ(kernelUsers.size(), 2u);
  EXPECT_EQ(kernelUsers[0], "liba.dll");
  EXPECT_EQ(Module(j, "KERNEL32.dll")["origin"], "system");
  EXPECT_EQ(Module(j, "KERNEL32.dll")["machine"], "amd64");
}

// needed_by names each importer once, in the order each first needs the
// module: liba.dll as the walk meets its import, then libv.dll, whose
// forwarders lead there for three functions.
TEST_F(LoaderCliTest, NeededByNamesEachImporterOnceInTheOrderFirstNeeded) {
  const std::string app = tree.File("app/app.exe");
  ig::WriteFile(app, ig::PeImage::Pe32Plus()
                         .ImportThunks("libv.dll", {ig::Thunk::Name("f1"), ig::Thunk::Name("f2"), ig::Thunk::Name("f3")})
                         .Import("liba.dll")
                         .Build());
  // libv.dll imports nothing: its link to libw.dll is the three forwarder strings. app.exe uses
  // all three functions, so a list that added an entry per function would name libv.dll three
  // times.
  ig::WriteFile(tree.File("app/libv.dll"), ig::PeImage::Pe32Plus()
                                               .Dll()
                                               .Export({1, "f1", 0, "libw.f1"})
                                               .Export({2, "f2", 0, "libw.f2"})
                                               .Export({3, "f3", 0, "libw.f3"})
                                               .Build());
  ig::WriteFile(tree.File("app/liba.dll"), ig::PeImage::Pe32Plus().Dll().Import("libw.dll").Export({1, "Func"}).Build());
  ig::WriteFile(tree.File("app/libw.dll"),
                ig::PeImage::Pe32Plus().Dll().Export({1, "f1"}).Export({2, "f2"}).Export({3, "f3"}).Export({4, "Func"}).Build());
  const CRun r = RunVelkin({"check", "--json", app});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Compared unsorted on purpose. app.exe lists libv.dll before liba.dll, yet liba.dll must come
  // first, because its import is met in the walk before the forwarders of libv.dll are followed.
  EXPECT_EQ(Module(Json(r), "libw.dll")["needed_by"], nlohmann::json({"liba.dll", "libv.dll"}));
}

// A program with a DLL of each machine in two folders: the one of the
// program's machine is taken wherever it is; a file of the other is passed
// over; with only files of the other, the module is not found.
struct CBitnessCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold just
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  EBits program;
  EBits beside;  // the copy in the application folder
  EBits further;  // the copy in the --path folder
  const char* taken;  // "app", "extra" or "" for none
};

// Joins the fixture to a parameter for the TEST_P below. A plain TEST_F on the same class runs
// without a parameter, so it must not call GetParam.
class LoaderBitnessTest : public LoaderCliTest, public testing::WithParamInterface<CBitnessCase> {};

TEST_P(LoaderBitnessTest, CandidateOfAnotherMachineIsPassedOver) {
  const CBitnessCase& c = GetParam();
  // An NE program names its modules without the extension.
  const std::string app = Exe("app/app.exe", c.program, {c.program == EBits::ne ? "LIBGCC" : "libgcc.dll"});
  // The application folder is searched before --path, so this copy is met first. The second copy
  // is spelled in capitals, so finding it also needs a search that ignores case.
  Image("app/libgcc.dll", c.beside, {});
  Image("extra/LIBGCC.DLL", c.further, {});
  const CRun r = RunVelkin({"check", "--json", "--path", P("extra"), app});
  // check reports an NE import under its file name, LIBGCC.DLL, though the program names it
  // LIBGCC. Module ignores case but not a missing extension, so the name asked for has to differ
  // here.
  const nlohmann::json m = Module(Json(r), c.program == EBits::ne ? "LIBGCC.DLL" : "libgcc.dll");
  const std::string taken = c.taken;
  if (taken.empty()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(m["path"].is_null());
    // Neither copy fits, so both are counted as passed over. The problem is then wrong-machine and
    // not not-found, since files of that name do exist.
    EXPECT_EQ(m["passed_over"].size(), 2u);
    EXPECT_EQ(Json(r)["problems"][0]["kind"], "wrong-machine");
  } else {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(m["path"], taken == "app" ? P("app/libgcc.dll") : P("extra/LIBGCC.DLL"));
    // Counts just the candidates met before the one taken. In SameMachineBeside the further copy
    // is of the other machine too, but the search ended in the application folder, so the count is
    // 0; when extra is taken, the copy beside the program makes it 1.
    EXPECT_EQ(m["passed_over"].size(), taken == "app" ? 0u : 1u);
  }
}

// In Wide32BitBeside, an amd64 program meets the i386 copy in app, passes it over and takes the
// one in extra, which leaves one file passed over. In NeProgramTakesOnlyNe, a 32-bit PE file is
// passed over the same way for a 16-bit program.
INSTANTIATE_TEST_SUITE_P(
    Machines, LoaderBitnessTest,
    testing::Values(CBitnessCase{"Wide32BitBeside", EBits::b64, EBits::b32, EBits::b64, "extra"},
                    CBitnessCase{"Narrow64BitBeside", EBits::b32, EBits::b64, EBits::b32, "extra"},
                    CBitnessCase{"SameMachineBeside", EBits::b32, EBits::b32, EBits::b64, "app"},
                    CBitnessCase{"OnlyOtherMachine", EBits::b64, EBits::b32, EBits::b32, ""},
                    CBitnessCase{"NeProgramTakesOnlyNe", EBits::ne, EBits::b32, EBits::ne, "extra"}),
    [](const testing::TestParamInfo<CBitnessCase>& param) { return param.param.name; });

// Three of the five folders hold a file, one for each outcome: the wrong machine is passed over,
// the first that fits is taken, and a later one that fits is shadowed. So why goes on through the
// whole search path after it has its answer.
TEST_F(LoaderBitnessTest, WhyShowsEachFolderAndWhatItHeld) {
  const std::string app = Exe("app/app.exe", EBits::b64, {"libgcc.dll"});
  Image("app/libgcc.dll", EBits::b32, {});
  Image("extra/libgcc.dll", EBits::b64, {});
  Image("sysroot/usr/x86_64-w64-mingw32/bin/libgcc.dll", EBits::b64, {});
  const CRun r = RunVelkin({"why", "--path", P("extra"), app, "LIBGCC.DLL"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The heading repeats the name as typed, LIBGCC.DLL, while the paths carry the files' own
  // spelling. Folders without a candidate still get a line, ending in nothing.
  EXPECT_EQ(r.out, "# LIBGCC.DLL for " + app + " (amd64):\n" + P("app") + "\t(application folder)\tpassed over: " +
                       P("app/libgcc.dll") + " (machine i386, not amd64)\n" + P("prefix/drive_c/windows/system32") +
                       "\t(system folder)\tnothing\n" + P("prefix/drive_c/windows") + "\t(windows)\tnothing\n" +
                       P("extra") + "\t(--path)\ttaken: " + P("extra/libgcc.dll") + "\n" +
                       P("sysroot/usr/x86_64-w64-mingw32/bin") + "\t(toolchain)\tshadowed: " +
                       P("sysroot/usr/x86_64-w64-mingw32/bin/libgcc.dll") + "\n");
  // The program doesn't import nowhere.dll. why searches for whatever name it is given, and status
  // 1 says that no folder gave a module for it.
  EXPECT_EQ(RunVelkin({"why", app, "nowhere.dll"}).status, 1);
}

// Two different failures in one program: libb.dll is in no folder and is needed one step down,
// through liba.dll, while libstdc++-6.dll is found, but in a toolchain folder, and is needed by
// the program directly.
TEST_F(LoaderCliTest, ProblemsCarryTheChainThatNeedsThem) {
  const std::string app = Exe("app/app.exe", EBits::b64, {"liba.dll", "libstdc++-6.dll"});
  Image("app/liba.dll", EBits::b64, {"libb.dll"});
  Image("sysroot/usr/x86_64-w64-mingw32/bin/libstdc++-6.dll", EBits::b64, {"KERNEL32.dll"});
  const CRun missing = RunVelkin({"tree", "--missing", app});
  EXPECT_EQ(missing.status, 1);
  // Each problem in check's words.
  EXPECT_EQ(missing.out,
            "not-found: libb.dll  needed by liba.dll <- app.exe: not in any folder of the search path\n"
            "toolchain-only: libstdc++-6.dll  needed by app.exe: found only in a toolchain folder: ship it with the "
            "program\n");
  // A toolchain DLL to ship stops the program as a missing one does: the run
  // fails, as check fails.
  const std::string shipped = Exe("app/shipped.exe", EBits::b64, {"libstdc++-6.dll"});
  const CRun toolchain = RunVelkin({"tree", "--missing", shipped});
  EXPECT_EQ(toolchain.status, 1) << toolchain.out;
  EXPECT_EQ(RunVelkin({"check", shipped}).status, 1);

  // In the tree the toolchain DLL counts as resolved and shows its path. The label after the path
  // is what marks it as something to ship.
  const CRun text = RunVelkin({"tree", app});
  EXPECT_NE(text.out.find("\tlibstdc++-6.dll => " + P("sysroot/usr/x86_64-w64-mingw32/bin/libstdc++-6.dll") +
                          " (toolchain: ship it)\n"),
            std::string::npos)
      << text.out;

  const CRun check = RunVelkin({"check", "--json", app});
  EXPECT_EQ(check.status, 1);
  const nlohmann::json j = Json(check);
  EXPECT_EQ(j["path"], app);
  EXPECT_EQ(j["machine"], "amd64");
  EXPECT_EQ(j["loads"], false);
  // The entries are read by index below, so a wrong count must end the test here.
  ASSERT_EQ(j["problems"].size(), 2u);
  EXPECT_EQ(j["problems"][0]["kind"], "not-found");
  EXPECT_EQ(j["problems"][0]["module"], "libb.dll");
  // The chain starts with the module that imports the missing one and climbs to the program. The
  // missing module itself is in the field module, not in the chain.
  EXPECT_EQ(j["problems"][0]["chain"], nlohmann::json({"liba.dll", "app.exe"}));
  EXPECT_EQ(j["problems"][1]["kind"], "toolchain-only");
  EXPECT_EQ(Module(j, "libstdc++-6.dll")["origin"], "toolchain");
}

// One import for each outcome: a system module, a toolchain one, one beside the program, and one
// found nowhere, whose origin is null. Status 1 is expected although three of the four have a
// file.
TEST_F(LoaderCliTest, ListGivesEveryModulesOrigin) {
  const std::string app = Exe("app/app.exe", EBits::b64, {"KERNEL32.dll", "libstdc++-6.dll", "mine.dll", "gone.dll"});
  Image("app/mine.dll", EBits::b64, {});
  const std::string toolchain = Image("sysroot/usr/x86_64-w64-mingw32/bin/libstdc++-6.dll", EBits::b64, {});
  const CRun json = RunVelkin({"list", "--json", app});
  EXPECT_EQ(json.status, 1);
  std::map<std::string, nlohmann::json> origins;
  const nlohmann::json listed = Json(json);
  for (const auto& m : listed[0]["modules"]) origins[m["name"]] = m["origin"];
  EXPECT_EQ(origins, (std::map<std::string, nlohmann::json>{{"KERNEL32.dll", "system"},
                                                            {"libstdc++-6.dll", "toolchain"},
                                                            {"mine.dll", "application"},
                                                            {"gone.dll", nullptr}}));
  const CRun text = RunVelkin({"list", app});
  EXPECT_NE(text.out.find("\tlibstdc++-6.dll => " + toolchain + " (toolchain: ship it)\n"), std::string::npos)
      << text.out;
  // In list's text a module of the application has no label: the line ends right after the path.
  // check, by contrast, writes (application) there.
  EXPECT_NE(text.out.find("\tmine.dll => " + P("app/mine.dll") + "\n"), std::string::npos) << text.out;
}

// An NE file names its modules bare; the one beside it (found as NAME.DLL) is
// the application's own, not a user's.
TEST_F(LoaderCliTest, ListGivesApplicationOriginForNeModuleBesideIt) {
  const std::string app = Exe("app/old.exe", EBits::ne, {"MINE"});
  Image("app/MINE.DLL", EBits::ne, {});
  const CRun json = RunVelkin({"list", "--json", app});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json mine = Json(json)[0]["modules"][0];
  // list keeps the name as the NE file spells it, without an extension, and the path shows the
  // file it led to. check differs here: it reports the name with .DLL added.
  EXPECT_EQ(mine["name"], "MINE");
  EXPECT_EQ(mine["path"], P("app/MINE.DLL"));
  EXPECT_EQ(mine["origin"], "application");
}

// API-set names resolve through the system folder's schema to their host's
// file; a name the schema gives no host is a problem of its own, and without
// the default folders no schema is read at all.
TEST_F(LoaderCliTest, ApiSetNamesResolveThroughTheSystemFoldersSchema) {
  // The schema's names are written without .dll, while the programs import them with it, and here
  // in capitals as well. The lookup has to bridge both differences for these tests to pass.
  const ig::Bytes schema = ig::ApiSetBuilder()
                               .Set("api-ms-win-crt-stdio-l1-1-0", "ucrtbase.dll")
                               .Set("api-ms-win-deprecated-apis-legacy-l1-1-0", "")
                               .Build();
  ig::WriteFile(tree.File("prefix/drive_c/windows/system32/apisetschema.dll"), ig::ApiSetImage(schema));
  const std::string host = Image("prefix/drive_c/windows/system32/ucrtbase.dll", EBits::b64, {"KERNEL32.dll"});
  const std::string app = Exe("app/app.exe", EBits::b64, {"API-MS-WIN-CRT-STDIO-L1-1-0.dll", "KERNEL32.dll"});

  const CRun good = RunVelkin({"check", "--json", app});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  // The entry is listed under the API set's name, but its path is the host's file. The origin
  // apiset is what tells that the two names differ on purpose.
  const nlohmann::json stdio = Module(Json(good), "api-ms-win-crt-stdio-l1-1-0.dll");
  EXPECT_EQ(stdio["path"], host);
  EXPECT_EQ(stdio["origin"], "apiset");
  const CRun text = RunVelkin({"tree", app});
  EXPECT_NE(text.out.find(host + " (apiset)"), std::string::npos) << text.out;
  // A document's own table takes the host's path too.
  const CRun list = RunVelkin({"list", app});
  EXPECT_NE(list.out.find("\tAPI-MS-WIN-CRT-STDIO-L1-1-0.dll => " + host), std::string::npos) << list.out;

  // The schema knows this name but gives it no host, so the problem is apiset-unhosted and not the
  // not-found of an ordinary missing file.
  const std::string unhosted = Exe("app/legacy.exe", EBits::b64, {"api-ms-win-deprecated-apis-legacy-l1-1-0.dll"});
  const CRun bad = RunVelkin({"check", "--json", unhosted});
  EXPECT_EQ(bad.status, 1);
  ASSERT_EQ(Json(bad)["problems"].size(), 1u) << bad.out;
  EXPECT_EQ(Json(bad)["problems"][0]["kind"], "apiset-unhosted");

  EXPECT_EQ(RunVelkin({"check", "--no-default-path", app}).status, 1);
}

// A schema that can't be read (here of an unknown version) leaves every API
// set without a host: that is said once, with why, on stderr and among the
// problems, each API set's problem names it as the cause, and why says it.
TEST_F(LoaderCliTest, RefusedApiSetSchemaIsSaidOnceWithWhy) {
  ig::Bytes schema = ig::ApiSetBuilder()
                         .Set("api-ms-win-crt-stdio-l1-1-0", "ucrtbase.dll")
                         .Set("api-ms-win-crt-heap-l1-1-0", "ucrtbase.dll")
                         .Build();
  // Overwrites the version at the start of the schema. The rest stays well formed, so the version
  // is what makes the reader refuse it, and the reason is expected to say version 5.
  schema[0] = 5;
  const std::string file = tree.File("prefix/drive_c/windows/system32/apisetschema.dll");
  ig::WriteFile(file, ig::ApiSetImage(schema));
  Image("prefix/drive_c/windows/system32/ucrtbase.dll", EBits::b64, {});
  const std::string app =
      Exe("app/app.exe", EBits::b64, {"api-ms-win-crt-stdio-l1-1-0.dll", "api-ms-win-crt-heap-l1-1-0.dll"});
  // Counts how often a text occurs, going on one character past each match. A plain find would
  // show that the message is there, but not that it is said once.
  const auto timesIn = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Ends before the reason itself, so the count doesn't depend on its wording. The reason is
  // checked apart, through the problem's detail.
  const std::string said = "the API-set schema could not be read, so no API set has a host: " + file + ": ";

  const CRun check = RunVelkin({"check", "--json", app});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(timesIn(check.err, said), 1u) << check.err;
  const nlohmann::json problems = Json(check)["problems"];
  // One problem for the schema and one for each of the two API sets. The schema's comes first, so
  // that the cause is read before what follows from it.
  ASSERT_EQ(problems.size(), 3u) << check.out;
  EXPECT_EQ(problems[0]["kind"], "apiset-schema-unreadable");
  EXPECT_EQ(problems[0]["module"], "apisetschema.dll");
  const std::string why = problems[0]["detail"];
  // rfind with position 0 can match at the very start only, so this tests that the detail begins
  // with the schema's path.
  EXPECT_EQ(why.rfind(file + ": ", 0), 0u) << why;
  EXPECT_NE(why.find("version 5"), std::string::npos) << why;
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(problems[i]["kind"], "apiset-unhosted");
    EXPECT_EQ(problems[i]["detail"], "no host is known: the API-set schema could not be read");
  }

  const CRun list = RunVelkin({"list", app});
  EXPECT_EQ(timesIn(list.err, said), 1u) << list.err;
  const CRun whyText = RunVelkin({"why", app, "api-ms-win-crt-stdio-l1-1-0.dll"});
  EXPECT_NE(whyText.out.find(", an API set, but the API-set schema could not be read: " + why), std::string::npos)
      << whyText.out;
  const CRun whyJson = RunVelkin({"why", "--json", app, "api-ms-win-crt-stdio-l1-1-0.dll"});
  EXPECT_EQ(Json(whyJson)["apiset_schema_error"], why) << whyJson.out;
  // A run that meets no API set says nothing of the schema.
  const CRun plain = RunVelkin({"check", Exe("app/plain.exe", EBits::b64, {})});
  EXPECT_EQ(plain.err.find("API-set schema"), std::string::npos) << plain.err;
}

// A forwarder to an API set goes through the same schema: its host loads,
// needed by the forwarding module, and must export the function.
TEST_F(LoaderCliTest, ForwardersToAnApiSetResolveThroughTheSchema) {
  ig::WriteFile(tree.File("prefix/drive_c/windows/system32/apisetschema.dll"),
                ig::ApiSetImage(ig::ApiSetBuilder().Set("api-ms-win-crt-heap-l1-1-0", "ucrtbase.dll").Build()));
  const std::string ucrt = tree.File("prefix/drive_c/windows/system32/ucrtbase.dll");
  // The host exports malloc and no free. Of the two forwarders in libv.dll, Alloc therefore ends
  // at a real function and Free at none.
  ig::WriteFile(ucrt, ig::PeImage::Pe32Plus().Dll().Export({1, "malloc"}).Build());
  ig::WriteFile(tree.File("app/libv.dll"), ig::PeImage::Pe32Plus()
                                               .Dll()
                                               .Export({1, "Alloc", 0, "api-ms-win-crt-heap-l1-1-0.malloc"})
                                               .Export({2, "Free", 0, "api-ms-win-crt-heap-l1-1-0.free"})
                                               .Build());
  const std::string app = tree.File("app/app.exe");
  ig::WriteFile(app, ig::PeImage::Pe32Plus().ImportThunks("libv.dll", {ig::Thunk::Name("Alloc")}).Build());
  // Alloc leads to api-ms-win-crt-heap-l1-1-0.malloc, the schema gives ucrtbase.dll for that name,
  // and malloc is exported there. The broken forwarder of Free is in libv.dll already, but does no
  // harm as long as no import uses it.
  const CRun good = RunVelkin({"check", "--json", app});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  // Reached through a forwarder, the host is listed under its own name, unlike an API set imported
  // directly. needed_by names libv.dll, which has no import table entry for it.
  const nlohmann::json host = Module(Json(good), "ucrtbase.dll");
  EXPECT_EQ(host["path"], ucrt);
  EXPECT_EQ(host["needed_by"], nlohmann::json::parse(R"(["libv.dll"])"));

  // Writes the same program again, now importing Free; the libraries stay as they were. The
  // message names the function as app.exe imports it, then the host that lacks it and the
  // forwarder that led there.
  ig::WriteFile(app, ig::PeImage::Pe32Plus().ImportThunks("libv.dll", {ig::Thunk::Name("Free")}).Build());
  const CRun bad = RunVelkin({"check", app});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("missing-function: Free in libv.dll, needed by app.exe: not exported by ucrtbase.dll (via "
                         "api-ms-win-crt-heap-l1-1-0.free)\n"),
            std::string::npos)
      << bad.out;
}

// An API set's host can differ by importer (the schema's exceptions): the
// host is looked up for the module that imports it, in why and for each of
// several programs in one run, as the locator keeps answers between them.
TEST_F(LoaderCliTest, AnApiSetExceptionAppliesToItsImporterOnly) {
  // The same API set has bheap.dll as host for B.EXE and ucrtbase.dll for a.exe. The exception is
  // written in capitals and the file is b.exe, so the importer's name must match without regard to
  // case.
  ig::WriteFile(tree.File("prefix/drive_c/windows/system32/apisetschema.dll"),
                ig::ApiSetImage(ig::ApiSetBuilder()
                                    .Set("api-ms-win-crt-heap-l1-1-0", {{"", "ucrtbase.dll"}, {"B.EXE", "bheap.dll"}})
                                    .Build()));
  const std::string ucrt = tree.File("prefix/drive_c/windows/system32/ucrtbase.dll");
  ig::WriteFile(ucrt, ig::PeImage::Pe32Plus().Dll().Export({1, "malloc"}).Build());
  const std::string bheap = tree.File("prefix/drive_c/windows/system32/bheap.dll");
  // bheap.dll leaves out malloc on purpose: the import of b.exe is missing exactly when it is
  // bound to its own host, and would look fine if it got ucrtbase.dll.
  ig::WriteFile(bheap, ig::PeImage::Pe32Plus().Dll().Export({1, "other"}).Build());
  for (const char* name : {"app/a.exe", "app/b.exe"}) {
    ig::WriteFile(tree.File(name), ig::PeImage::Pe32Plus()
                                       .ImportThunks("api-ms-win-crt-heap-l1-1-0.dll", {ig::Thunk::Name("malloc")})
                                       .Build());
  }

  const CRun why = RunVelkin({"why", "--json", P("app/b.exe"), "api-ms-win-crt-heap-l1-1-0.dll"});
  EXPECT_EQ(why.status, 0) << why.err;
  EXPECT_EQ(Json(why)["resolved"], bheap);
  EXPECT_EQ(Json(why)["host"], "bheap.dll");
  EXPECT_EQ(Json(RunVelkin({"why", "--json", P("app/a.exe"), "api-ms-win-crt-heap-l1-1-0.dll"}))["resolved"], ucrt);

  // a.exe goes first in the same run, so its host is already known when b.exe is reached. Were
  // that answer reused without looking at the importer, the MISSING mark would be lost.
  const CRun imports = RunVelkin({"imports", "--check", P("app/a.exe"), P("app/b.exe")});
  EXPECT_EQ(imports.out, P("app/a.exe") + "\n\tapi-ms-win-crt-heap-l1-1-0.dll\n\t\tmalloc (hint 0)\n" + P("app/b.exe") +
                             "\n\tapi-ms-win-crt-heap-l1-1-0.dll\n\t\tmalloc (hint 0)  MISSING\n")
      << imports.err;
}

// One name twice in a table, for two exports: each hint binds its own, one
// found, the other forwarded to nothing; imports --check tells them apart.
TEST_F(LoaderCliTest, ImportsCheckTellsOneNameByItsHint) {
  // The first fn is a real export; the second forwards to libv.gone, which the same library
  // doesn't export. ExportNamesUnsorted is set for this table, in which the place of each fn is
  // what the hints refer to.
  ig::WriteFile(tree.File("app/libv.dll"), ig::PeImage::Pe32Plus()
                                               .Dll()
                                               .ExportNamesUnsorted()
                                               .Export({1, "fn"})
                                               .Export({2, "fn", 0, "libv.gone"})
                                               .Build());
  const std::string app = tree.File("app/app.exe");
  ig::WriteFile(app, ig::PeImage::Pe32Plus()
                         .ImportThunks("libv.dll", {ig::Thunk::Name("fn", 0), ig::Thunk::Name("fn", 1)})
                         .Build());
  const CRun r = RunVelkin({"imports", "--check", app});
  // Hint 0 picks the first fn and is found, hint 1 picks the second and is MISSING. A lookup by
  // name alone would give both lines the same answer.
  EXPECT_EQ(r.out, app + "\n\tlibv.dll\n\t\tfn (hint 0)\n\t\tfn (hint 1)  MISSING\n") << r.err;
}

// Status 0 means the program loads and 1 that a module is missing. A file that isn't a module, or
// isn't there, gives 2, and a wrong command line, with no file or an unknown option, gives 64.
TEST_F(LoaderCliTest, CheckExitStatuses) {
  const std::string good = Exe("app/good.exe", EBits::b64, {"KERNEL32.dll"});
  const std::string bad = Exe("app/bad.exe", EBits::b64, {"gone.dll"});
  tree.File("app/text.exe", "plain text");
  EXPECT_EQ(RunVelkin({"check", good}).status, 0);
  EXPECT_EQ(RunVelkin({"check", bad}).status, 1);
  EXPECT_EQ(RunVelkin({"check", P("app/text.exe")}).status, 2);
  EXPECT_EQ(RunVelkin({"check", P("app/none.exe")}).status, 2);
  EXPECT_EQ(RunVelkin({"check"}).status, 64);
  EXPECT_EQ(RunVelkin({"check", "--bogus", good}).status, 64);
}

TEST_F(LoaderCliTest, BuiltinOfTheLayerInTheSystemFolderIsNamed) {
  const std::string app = Exe("app/app.exe", EBits::b64, {"msvcrt.dll"});
  Image("app/msvcrt.dll", EBits::b64, {});
  // Image is called for the path; its content is replaced below by an image that carries the mark.
  const std::string builtin = Image("prefix/drive_c/windows/system32/msvcrt.dll", EBits::b64, {});
  ig::Bytes bytes = ig::PeImage::Pe32Plus().Dll().Build();
  // Wine marks its own DLLs with this text right behind the 64-byte DOS header, at offset 0x40. It
  // is written into the finished image, so a change to the image's layout must leave that place
  // free.
  ig::PutBytes(bytes, 0x40, "Wine builtin DLL");
  ig::WriteFile(builtin, bytes);
  const nlohmann::json j = Json(RunVelkin({"check", "--json", app}));
  // The unmarked copy beside the program is the one loaded. The builtin is reported next to it, as
  // another file of that name, without changing the origin.
  EXPECT_EQ(Module(j, "msvcrt.dll")["builtin_elsewhere"], builtin);
  EXPECT_EQ(Module(j, "msvcrt.dll")["origin"], "application");
}

TEST_F(LoaderCliTest, LoadedByLooksInTheProgramsFolderNotTheLibrarys) {
  // The program's own closure lacks gone.dll: that is not the library's
  // problem, and is not reported.
  const std::string program = Exe("app/host.exe", EBits::b64, {"KERNEL32.dll", "shared.dll", "gone.dll"});
  Image("app/shared.dll", EBits::b64, {});
  // helper.dll lies beside the plugin, not beside host.exe, and is expected to be missing.
  // SHARED.DLL is found because the program has loaded it, under another spelling.
  const std::string plugin = Image("plugins/plugin.dll", EBits::b64, {"helper.dll", "SHARED.DLL"});
  Image("plugins/helper.dll", EBits::b64, {});
  const CRun alone = RunVelkin({"check", "--json", "--loaded-by", program, plugin});
  EXPECT_EQ(alone.status, 1) << alone.out;
  const nlohmann::json j = Json(alone);
  EXPECT_EQ(j["path"], plugin);
  ASSERT_EQ(j["problems"].size(), 1u);
  EXPECT_EQ(j["problems"][0]["module"], "helper.dll");
  // The library stands in the chain like any importer, and the chain ends at the program that
  // loads it, whose folder is the one searched.
  EXPECT_EQ(j["problems"][0]["chain"], nlohmann::json({"plugin.dll", "host.exe"}));
  EXPECT_EQ(Module(j, "SHARED.DLL"), nullptr);  // loaded already, by the program
  // The same helper.dll in the program's folder is enough to make the check pass, while gone.dll,
  // which the program itself lacks, is still missing.
  Image("app/helper.dll", EBits::b64, {});
  EXPECT_EQ(RunVelkin({"check", "--loaded-by", program, plugin}).status, 0);

  // Here the library itself is what doesn't fit: a 16-bit NE file can't be loaded into an amd64
  // process, even with no imports of its own.
  const std::string sixteen = Image("plugins/old.dll", EBits::ne, {});
  const CRun wrong = RunVelkin({"check", "--json", "--loaded-by", program, sixteen});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(Json(wrong)["problems"][0]["kind"], "wrong-machine");
}

TEST_F(LoaderCliTest, BundleMakesAProgramThatLoadsOnItsOwn) {
  // Gathers modules from two places: libstdc++-6.dll from the toolchain, with libwinpthread-1.dll
  // reached through it, and libz.dll from --path. KERNEL32.dll belongs to the system and must not
  // be copied.
  const std::string app = Exe("build/app.exe", EBits::b64, {"libstdc++-6.dll", "libz.dll", "KERNEL32.dll"});
  Image("sysroot/usr/x86_64-w64-mingw32/bin/libstdc++-6.dll", EBits::b64, {"libwinpthread-1.dll"});
  Image("sysroot/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll", EBits::b64, {"KERNEL32.dll"});
  Image("deps/LibZ.dll", EBits::b64, {});
  const std::string dist = P("dist");

  const CRun dry = RunVelkin({"bundle", "--dry-run", "--path", P("deps"), app, dist});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(std::filesystem::exists(dist));
  // The copy keeps the spelling of the file on disk, LibZ.dll, not the libz.dll that the program
  // imports.
  EXPECT_NE(dry.out.find("would copy " + P("deps/LibZ.dll") + " -> " + dist + "/LibZ.dll\n"), std::string::npos)
      << dry.out;

  const CRun made = RunVelkin({"bundle", "--path", P("deps"), app, dist});
  EXPECT_EQ(made.status, 0) << made.err;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dist)) names.push_back(e.path().filename().string());
  // A directory iterator gives entries in no set order, so the names are sorted before they are
  // compared. Capitals come first, hence LibZ.dll ahead of app.exe.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LibZ.dll", "app.exe", "libstdc++-6.dll", "libwinpthread-1.dll"}));
  // Run without --path, so libz.dll must be found in dist. A toolchain DLL left uncopied would
  // fail the check as well, as toolchain-only.
  EXPECT_EQ(RunVelkin({"check", dist + "/app.exe"}).status, 0);

  // Again: everything is in place, nothing to copy.
  EXPECT_EQ(RunVelkin({"bundle", "--path", P("deps"), app, dist}).out, "");
  // A different file of one name is kept unless --force.
  tree.File("dist/LibZ.dll", "mine");
  const CRun refused = RunVelkin({"bundle", "--path", P("deps"), app, dist});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  // The four bytes of "mine" are still there, so the refusal came before the file was touched. The
  // empty output above says that nothing else was copied either.
  EXPECT_EQ(std::filesystem::file_size(dist + "/LibZ.dll"), 4u);
  EXPECT_EQ(RunVelkin({"bundle", "--force", "--path", P("deps"), app, dist}).status, 0);
  // Loading again proves that --force put the real library back over the text file.
  EXPECT_EQ(RunVelkin({"check", dist + "/app.exe"}).status, 0);
}

// A bundle that couldn't load is not begun: the missing module is reported on stderr in check's
// words, and dist isn't even created. The modules must therefore be resolved before the first
// write.
TEST_F(LoaderCliTest, BundleRefusesWhenAModuleIsMissing) {
  const std::string app = Exe("build/app.exe", EBits::b64, {"gone.dll"});
  Image("build/here.dll", EBits::b64, {});
  const CRun r = RunVelkin({"bundle", app, P("dist")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(P("dist")));
  EXPECT_NE(r.err.find("not-found: gone.dll  needed by app.exe"), std::string::npos) << r.err;
}

}  // namespace
