// The verbs that walk a program's closure (tree, tree --documents, check,
// why, bundle, imports --check) print the same with any --jobs: stdout,
// stderr and the exit status of --jobs 8 are byte for byte those of
// --jobs 1, on closures of every shape in a fake machine.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"
#include "tools/imagegen/ApiSetGen.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;
using ig::Thunk;

// A fake machine: a prefix with both system folders, a cross toolchain, and
// the trees each case writes.
class CMachine {
 public:
  // The environment gets both trees, so whatever a case writes later under tree is already part of
  // the machine that the command lines see.
  CMachine() : m_env(tree, config) {
    tree.Dir("sysroot/usr/x86_64-w64-mingw32/bin");
    tree.Dir("sysroot/usr/i686-w64-mingw32/bin");
    // One KERNEL32.dll per folder, 64-bit in system32 and 32-bit in syswow64, so a case can import
    // it for either machine without writing it.
    Dll("prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {});
    Dll("prefix/drive_c/windows/syswow64/KERNEL32.dll", EBits::b32, {});
  }

  // A module importing Func from each of imports (an NE one names them bare).
  std::string Image(const std::string& rel, EBits bits, const std::vector<std::string>& imports, bool dll) const {
    return WriteModule(tree, rel, bits, imports, dll);
  }
  // Dll and Exe differ only in the last flag handed to Image. They are const because they change
  // the disk and not the object, which lets a case take a const CMachine.
  std::string Dll(const std::string& rel, EBits bits, const std::vector<std::string>& imports) const {
    return Image(rel, bits, imports, true);
  }
  std::string Exe(const std::string& rel, EBits bits, const std::vector<std::string>& imports) const {
    return Image(rel, bits, imports, false);
  }
  // For modules whose exports, forwarders, ordinals or delay imports matter: the case builds the
  // image itself instead of going through WriteModule.
  void Write(const std::string& rel, const ig::PeImage& image) const { ig::WriteFile(tree.File(rel), image.Build()); }

  CTempTree tree;
  CTempTree config;

 private:
  // Declared last because it is built from tree and config: members are initialised in the order
  // of declaration and destroyed in reverse, so the environment goes away before the folders it
  // was given.
  CFakeMachineEnv m_env;
};

// One closure and the questions asked about it. write fills the machine first; Commands then turns
// the other members into command lines, making full paths of those that lie under the tree. Only
// library has a default, so a case without a --loaded-by run stops after path.
struct CClosureCase {
  const char* name;
  std::function<void(const CMachine&)> write;
  const char* program;  // under the tree
  const char* why;      // a module name to ask why about
  std::vector<std::string> path;  // --path folders, under the tree
  const char* library = "";       // for check --loaded-by, under the tree
};

const CClosureCase kClosureCases[] = {
    {"DeepChain",
     [](const CMachine& m) {
       m.Exe("app/app.exe", EBits::b64, {"chain0.dll", "KERNEL32.dll"});
       // A closure as deep as possible and one module wide: chain0 imports chain1 and so on, and
       // at i == 39 the chain ends in KERNEL32.dll. The name of each next module is known only
       // once the one before it has been read.
       for (int i = 0; i < 40; ++i) {
         m.Dll("app/chain" + std::to_string(i) + ".dll", EBits::b64,
               {i == 39 ? "KERNEL32.dll" : "chain" + std::to_string(i + 1) + ".dll"});
       }
     },
     "app/app.exe",
     "chain39.dll",
     {}},
    {"DiamondsAndAWideLevel",
     [](const CMachine& m) {
       std::vector<std::string> wide;
       // Thirty modules on one level that share what they import: wide0 names left.dll and
       // bottom.dll, wide1 names right.dll and bottom.dll, and so on by turns. Many modules thus
       // ask for the same few names at once, where the order of finishing could show in the
       // output.
       for (int i = 0; i < 30; ++i) {
         wide.push_back("wide" + std::to_string(i) + ".dll");
         m.Dll("lib/" + wide.back(), EBits::b64, {i % 2 == 0 ? "left.dll" : "right.dll", "bottom.dll"});
       }
       m.Exe("app/app.exe", EBits::b64, wide);
       m.Dll("app/left.dll", EBits::b64, {"bottom.dll", "KERNEL32.dll"});
       // Spelled in capitals here and in small letters elsewhere, so the walk must take both
       // spellings for one module.
       m.Dll("lib/right.dll", EBits::b64, {"BOTTOM.DLL"});
       m.Dll("lib/bottom.dll", EBits::b64, {"kernel32.dll"});
       // Beside the program: the one every module loads.
       m.Dll("app/Bottom.dll", EBits::b64, {});
     },
     "app/app.exe",
     "bottom.dll",
     {"lib"}},
    {"MissingAndToolchainModules",
     [](const CMachine& m) {
       // nowhere.dll, gone.dll and lost.dll are written nowhere, one for each importer. The two
       // libraries of the toolchain exist only in its bin folder, and libwinpthread-1.dll is
       // reached from here.dll as well as from libstdc++-6.dll.
       m.Exe("app/app.exe", EBits::b64, {"here.dll", "nowhere.dll", "libstdc++-6.dll"});
       m.Dll("app/here.dll", EBits::b64, {"gone.dll", "libwinpthread-1.dll"});
       m.Dll("sysroot/usr/x86_64-w64-mingw32/bin/libstdc++-6.dll", EBits::b64, {"libwinpthread-1.dll", "lost.dll"});
       m.Dll("sysroot/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll", EBits::b64, {"KERNEL32.dll"});
     },
     "app/app.exe",
     "gone.dll",
     {}},
    {"WrongMachine",
     [](const CMachine& m) {
       // The program is 64-bit. For lib32.dll both folders hold only a 32-bit file, while
       // mixed.dll is 32-bit beside the program and 64-bit in extra, so a search that goes past
       // the first file has something to find.
       m.Exe("app/app.exe", EBits::b64, {"lib32.dll", "mixed.dll", "KERNEL32.dll"});
       m.Dll("app/lib32.dll", EBits::b32, {});
       m.Dll("extra/lib32.dll", EBits::b32, {});
       m.Dll("app/mixed.dll", EBits::b32, {});
       m.Dll("extra/MIXED.DLL", EBits::b64, {"lib32.dll"});
       // A 32-bit library for a 64-bit program, used by the --loaded-by runs. Its helper.dll is
       // written nowhere.
       m.Dll("plugins/plugin32.dll", EBits::b32, {"helper.dll"});
     },
     "app/app.exe",
     "lib32.dll",
     {"extra"},
     "plugins/plugin32.dll"},
    {"UnreadableModules",
     [](const CMachine& m) {
       // broken1.dll is imported by the program and by b.dll, broken3.dll by b.dll and c.dll. A
       // failure met twice must be printed the same way and in the same place, whichever thread
       // reads the file first.
       m.Exe("app/app.exe", EBits::b64, {"a.dll", "broken1.dll", "b.dll"});
       m.Dll("app/a.dll", EBits::b64, {"broken2.dll", "c.dll"});
       m.Dll("app/b.dll", EBits::b64, {"broken1.dll", "broken3.dll"});
       m.Dll("app/c.dll", EBits::b64, {"broken3.dll"});
       // Three ways to fail: text with no module header, an empty file, and one that has the first
       // two letters of a header and then stops.
       m.tree.File("app/broken1.dll", "not a module");
       m.tree.File("app/broken2.dll", "");
       m.tree.File("app/broken3.dll", "MZ but nothing more");
     },
     "app/app.exe",
     "broken2.dll",
     {}},
    {"UnreadableProgram",
     [](const CMachine& m) { m.tree.File("app/app.exe", "plain text"); },
     "app/app.exe",
     "a.dll",
     {}},
    {"ApiSets",
     [](const CMachine& m) {
       // The schema maps set names to host modules. The program spells the stdio set in capitals,
       // and liba.dll reaches ucrtbase.dll twice, through the heap set and by its own name. The
       // name asked of why is a set, not a file on disk.
       const ig::Bytes schema = ig::ApiSetBuilder()
                                    .Set("api-ms-win-crt-stdio-l1-1-0", "ucrtbase.dll")
                                    .Set("api-ms-win-crt-heap-l1-1-0", "ucrtbase.dll")
                                    .Set("api-ms-win-deprecated-apis-legacy-l1-1-0", "")
                                    .Build();
       ig::WriteFile(m.tree.File("prefix/drive_c/windows/system32/apisetschema.dll"), ig::ApiSetImage(schema));
       m.Dll("prefix/drive_c/windows/system32/ucrtbase.dll", EBits::b64, {"KERNEL32.dll"});
       m.Exe("app/app.exe", EBits::b64,
             {"API-MS-WIN-CRT-STDIO-L1-1-0.dll", "liba.dll", "api-ms-win-deprecated-apis-legacy-l1-1-0.dll"});
       m.Dll("app/liba.dll", EBits::b64, {"api-ms-win-crt-heap-l1-1-0.dll", "ucrtbase.dll"});
     },
     "app/app.exe",
     "api-ms-win-crt-heap-l1-1-0.dll",
     {}},
    {"ForwardersAndMissingFunctions",
     [](const CMachine& m) {
       // Of the functions taken from libv.dll, Ordinal(9) and new_fn match none of its exports,
       // which have ordinals 1 to 4; absent is likewise not exported by libw.dll.
       m.Write("app/app.exe", ig::PeImage::Pe32Plus()
                                  .ImportThunks("libv.dll", {Thunk::Name("fn"), Thunk::Name("gn"), Thunk::Ordinal(9),
                                                             Thunk::Name("new_fn"), Thunk::Name("loop")})
                                  .Import("libw.dll", {"real_fn", "absent"}));
       // Each forwarder ends differently: fn reaches real_fn in libw.dll, gn asks libx.dll for
       // ordinal 5 where only 4 exists, and loop goes to liby.dll and back to libv.dll without
       // end. The target of bad has no dot to part module from function.
       m.Write("app/libv.dll", ig::PeImage::Pe32Plus()
                                   .Dll()
                                   .Export({1, "fn", 0, "libw.real_fn"})
                                   .Export({2, "gn", 0, "libx.#5"})
                                   .Export({3, "loop", 0, "liby.loop"})
                                   .Export({4, "bad", 0, "nodot"}));
       m.Write("app/libw.dll", ig::PeImage::Pe32Plus().Dll().Export({1, "real_fn"}).Import("KERNEL32.dll"));
       m.Write("app/libx.dll", ig::PeImage::Pe32Plus().Dll().Export({4, ""}));
       m.Write("app/liby.dll", ig::PeImage::Pe32Plus().Dll().Export({1, "loop", 0, "LIBV.loop"}));
     },
     "app/app.exe",
     "libx.dll",
     {}},
    {"DelayLoads",
     [](const CMachine& m) {
       // gone.dll is delay loaded and written nowhere. liba.dll is both a normal import of the
       // program and an import of the delay loaded libd.dll, so the two kinds of edge meet in one
       // module.
       m.Write("app/app.exe", ig::PeImage::Pe32Plus()
                                  .DelayImport("libd.dll", {Thunk::Name("Func"), Thunk::Name("later")})
                                  .DelayImport("gone.dll", {Thunk::Name("Func")})
                                  .Import("liba.dll"));
       m.Dll("app/liba.dll", EBits::b64, {"KERNEL32.dll"});
       m.Dll("app/libd.dll", EBits::b64, {"liba.dll", "libe.dll"});
       // A second delay load further down: libf.dll is not written either, and is reached only
       // through libd.dll and libe.dll.
       m.Write("app/libe.dll", ig::PeImage::Pe32Plus().Dll().Export({1, "Func"}).DelayImport("libf.dll", {Thunk::Name("f")}));
     },
     "app/app.exe",
     "libd.dll",
     {}},
    {"NeModules",
     [](const CMachine& m) {
       // Imports are bare names while the files have an extension and mixed case: LIBB has to lead
       // to extra/libb.dll, found through --path. GONE leads to no file.
       m.Exe("app/app.exe", EBits::ne, {"LIBA", "LIBB", "KERNEL"});
       m.Dll("app/LIBA.DLL", EBits::ne, {"LIBB", "GONE"});
       m.Dll("extra/libb.dll", EBits::ne, {"LIBC"});
       m.Dll("extra/LIBC.DLL", EBits::ne, {});
     },
     "app/app.exe",
     "LIBB",
     {"extra"}},
    {"LoadedBy",
     [](const CMachine& m) {
       // The host's own closure is KERNEL32.dll, shared.dll and deep.dll. The plugin adds
       // helper.dll from its own folder, beside.dll from the host's folder, and shared.dll again
       // in capitals. why asks about helper.dll, which the host alone does not reach.
       m.Exe("app/host.exe", EBits::b64, {"KERNEL32.dll", "shared.dll"});
       m.Dll("app/shared.dll", EBits::b64, {"deep.dll"});
       m.Dll("app/deep.dll", EBits::b64, {});
       m.Dll("plugins/plugin.dll", EBits::b64, {"helper.dll", "SHARED.DLL", "beside.dll"});
       m.Dll("plugins/helper.dll", EBits::b64, {});
       m.Dll("app/beside.dll", EBits::b64, {"deep.dll", "missing.dll"});
     },
     "app/host.exe",
     "helper.dll",
     {},
     "plugins/plugin.dll"},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CClosureCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const CClosureCase& c, std::ostream* os) { *os << c.name; }

// Every command line run on a case: each output form of each verb.
std::vector<std::vector<std::string>> Commands(const CMachine& m, const CClosureCase& c) {
  const std::string file = m.tree.Path(c.program);
  // The verb comes first in each line; the insertion of --path below counts on that.
  std::vector<std::vector<std::string>> commands = {
      {"tree", file},
      {"tree", "--flat", file},
      {"tree", "--missing", file},
      {"tree", "--json", file},
      {"tree", "--missing", "--json", file},
      {"tree", "--documents", file},
      {"tree", "--documents", "--flat", file},
      {"tree", "--documents", "--missing", file},
      {"tree", "--documents", "--json", file},
      {"check", file},
      {"check", "--json", file},
      {"check", "--json", "--functions", file},
      {"check", "--strict", file},
      {"why", file, c.why},
      {"why", "--json", file, c.why},
      {"bundle", "--dry-run", file, m.tree.Path("dist")},
      // Checks the functions in the program's process view too.
      {"imports", "--check", file},
      {"imports", "--check", "--json", file},
  };
  // An empty library means the case has none, and the two --loaded-by forms are left out.
  if (*c.library != '\0') {
    commands.push_back({"check", "--loaded-by", file, m.tree.Path(c.library)});
    commands.push_back({"check", "--json", "--functions", "--loaded-by", file, m.tree.Path(c.library)});
  }
  for (std::vector<std::string>& command : commands) {
    // Goes right after the verb, before its other arguments: with the folder lib, "tree --flat
    // app.exe" becomes "tree --path lib --flat app.exe", with full paths. A second folder would
    // land in front of the first.
    for (const std::string& dir : c.path) command.insert(command.begin() + 1, {"--path", m.tree.Path(dir)});
  }
  return commands;
}

// Puts --jobs before the verb, so the command itself is the same in both runs, as in "--jobs 8
// check app.exe".
CRun RunWithJobs(const char* jobs, const std::vector<std::string>& command) {
  std::vector<std::string> args{"--jobs", jobs};
  args.insert(args.end(), command.begin(), command.end());
  return RunVelkin(args);
}

class ClosureJobsCliTest : public testing::TestWithParam<CClosureCase> {};

// Whether every command of a case prints the same with 1 and 8 jobs; the
// first that does not, with both outcomes, in *diff. A command line the
// verb refuses counts as a difference: the case would test nothing.
bool SameWithAnyJobs(const CMachine& machine, const CClosureCase& c, std::string* diff) {
  for (const std::vector<std::string>& command : Commands(machine, c)) {
    const CRun one = RunWithJobs("1", command);
    const CRun eight = RunWithJobs("8", command);
    // Testing one.status for 64 is enough: if only the run with 8 jobs were refused, the two
    // statuses would differ anyway.
    if (one.status != 64 && eight.out == one.out && eight.err == one.err && eight.status == one.status) continue;
    // Appends to *diff without clearing it, so the caller passes an empty string. It stays empty
    // when all commands agree.
    for (const std::string& arg : command) *diff += " " + arg;
    *diff += "\n--jobs 1: " + std::to_string(one.status) + "\n" + one.out + one.err + "--jobs 8: " +
             std::to_string(eight.status) + "\n" + eight.out + eight.err;
    return false;
  }
  return true;
}

TEST_P(ClosureJobsCliTest, EveryVerbPrintsTheSameWithAnyNumberOfJobs) {
  const CMachine machine;
  // Must come before the runs, which read the files from disk.
  GetParam().write(machine);
  std::string diff;
  // The message is streamed after the condition has been evaluated, so diff is already filled when
  // it is printed.
  EXPECT_TRUE(SameWithAnyJobs(machine, GetParam(), &diff)) << diff;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Closures, ClosureJobsCliTest, testing::ValuesIn(kClosureCases),
                         [](const testing::TestParamInfo<CClosureCase>& c) { return std::string(c.param.name); });

// A module the user may not read, met in both walks: its failure is
// reported where one thread reports it. Root reads everything, so the runs
// are made as an ordinary user.
TEST(ClosureJobsCliAccessTest, AModuleThatMayNotBeReadIsReportedInPlace) {
  const CMachine machine;
  const CClosureCase c{"AccessDenied",
                       [](const CMachine& m) {
                         // locked.dll is met twice, from the program and from a.dll; locked2.dll
                         // lies one level deeper, behind c.dll, which a.dll and b.dll share.
                         m.Exe("app/app.exe", EBits::b64, {"a.dll", "locked.dll", "b.dll"});
                         m.Dll("app/a.dll", EBits::b64, {"locked.dll", "c.dll"});
                         m.Dll("app/b.dll", EBits::b64, {"c.dll"});
                         m.Dll("app/c.dll", EBits::b64, {"locked2.dll"});
                         m.Dll("app/locked.dll", EBits::b64, {});
                         m.Dll("app/locked2.dll", EBits::b64, {});
                       },
                       "app/app.exe",
                       "locked.dll",
                       {}};
  c.write(machine);
  // Both trees are opened before the two files are closed with mode 0. In the other order, opening
  // the tree could give the files their permissions back.
  OpenToAll(machine.tree.Root());
  OpenToAll(machine.config.Root());
  ::chmod(machine.tree.Path("app/locked.dll").c_str(), 0);
  ::chmod(machine.tree.Path("app/locked2.dll").c_str(), 0);
  std::string diff;
  // Only a number comes back to the parent: 0 for equal output, 1 for a difference, 2 when the
  // locked module was not reported. What the child writes to diff stays in the child.
  const int result = RunUnprivileged([&] {
    // The case is about a failed open: make sure this user meets one.
    if (RunVelkin({"check", machine.tree.Path(c.program)}).err.find("locked.dll") == std::string::npos) return 2;
    if (SameWithAnyJobs(machine, c, &diff)) return 0;
    std::cerr << diff;  // from the child, where no expectation is seen
    return 1;
  });
  // Checked before the expectation, since -1 says that the case could not be run, not that it
  // failed.
  if (result == -1) GTEST_SKIP() << "no ordinary user to run as";
  EXPECT_EQ(result, 0) << (result == 2 ? "the locked module was not reported" : "outputs differ");
}

}  // namespace
