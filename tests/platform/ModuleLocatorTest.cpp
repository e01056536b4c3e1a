/*
 * Checks how CModuleLocator turns a module name and an image machine into a file on disk. The
 * fixtures build folders in a temporary tree and point the working directory at one of them; the
 * later fixture also redirects the environment variables the locator reads. A test then fixes or
 * discovers the search path, asks for a name, and compares the path, its origin and the candidates
 * turned down. Fixture tests share the one static locator, so TearDown has to undo what they set,
 * while the thread and note tests make locators of their own. Scopes decide how long listings and
 * probe answers are kept, so several tests depend on when a file is created relative to a scope.
 */
#include "platform/ModuleLocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PathOps.h"
#include "tests/support/TempTree.h"

namespace {

// Members are destroyed in reverse order, so m_enterCwd goes first, while the folder it entered
// still exists in m_tree.
class ModuleLocatorTest : public testing::Test {
 protected:
  // The folder has to exist before it is entered. With no application folder passed to a lookup,
  // m_cwd takes that role and is searched ahead of the directories a test sets.
  void SetUp() override {
    m_cwd = m_tree.Dir("cwd");
    m_enterCwd = std::make_unique<CScopedCwd>(m_cwd);
  }
  // Instance() outlives the test, so directories or flags left set here would change the search
  // path of the next test in the same process.
  void TearDown() override {
    Locator().SetExtraDirs({});
    Locator().SetUseDefaults(true);
    Locator().ClearDirsForTesting();
  }
  static CModuleLocator& Locator() { return CModuleLocator::Instance(); }
  // Passes neither an application folder nor a probe, so the working directory comes first and the
  // content of a file plays no part in the answer.
  std::string Locate(std::string_view name, EImageMachine machine = EImageMachine::i386) {
    return Locator().Locate(name, machine);
  }

  CTempTree m_tree;
  std::string m_cwd;
  std::unique_ptr<CScopedCwd> m_enterCwd;
};

TEST_F(ModuleLocatorTest, MatchesWithoutCaseAndReturnsNameOnDisk) {
  const std::string dir = m_tree.Dir("dlls");
  // The disk spelling differs from each spelling asked for below, so the answers show that the
  // path is built from the directory entry and not from the argument.
  m_tree.File("dlls/KERNEL32.DLL");
  Locator().SetDirsForTesting({dir});
  EXPECT_EQ(Locate("kernel32.dll"), dir + "/KERNEL32.DLL");
  // The file is empty and no probe is given, so nothing ties it to a machine and amd64 gets the
  // same file as i386.
  EXPECT_EQ(Locate("Kernel32.Dll", EImageMachine::amd64), dir + "/KERNEL32.DLL");
  // No extension is added: "kernel32" does not match KERNEL32.DLL, and the empty string stands for
  // not found.
  EXPECT_EQ(Locate("kernel32"), "");
  EXPECT_EQ(Locate(""), "");
}

TEST_F(ModuleLocatorTest, WorkingDirectoryThenDirsInOrder) {
  const std::string first = m_tree.Dir("first");
  const std::string second = m_tree.Dir("second");
  // The name also exists in the first listed directory, so this copy shows that the working
  // directory wins although it is not in the list.
  m_tree.File("cwd/Shared.dll");
  m_tree.File("first/SHARED.DLL");
  m_tree.File("first/only1.dll");
  // Present in both listed directories; the earlier one must answer, so list order matters and not
  // just presence.
  m_tree.File("second/only1.dll");
  m_tree.File("second/only2.dll");
  Locator().SetDirsForTesting({first, second});
  EXPECT_EQ(Locate("shared.dll"), m_cwd + "/Shared.dll");
  EXPECT_EQ(Locate("only1.dll"), first + "/only1.dll");
  EXPECT_EQ(Locate("only2.dll"), second + "/only2.dll");

  // Two directories were set and the application folder is put in front of them, hence three
  // entries. Directories given through SetDirsForTesting carry the label "test".
  const std::vector<CLocatorDir> path = Locator().SearchPath(EImageMachine::i386);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].path, m_cwd);
  EXPECT_EQ(path[0].label, "application folder");
  EXPECT_EQ(path[0].origin, EModuleOrigin::application);
  EXPECT_EQ(path[1].path, first);
  EXPECT_EQ(path[1].label, "test");
}

TEST_F(ModuleLocatorTest, SkipsDirectoriesAndDanglingLinks) {
  const std::string first = m_tree.Dir("first");
  const std::string second = m_tree.Dir("second");
  // A folder that bears the wanted name. The search must go on past it to the file in the second
  // directory instead of stopping at the first matching entry.
  m_tree.Dir("first/mod.dll");
  // Link targets are resolved from the folder that holds the link, so this one points at
  // first/nowhere.dll, which does not exist.
  ASSERT_EQ(::symlink("nowhere.dll", (first + "/gone.dll").c_str()), 0);
  // This link leads to a regular file and counts as found. The answer is the link's own path, not
  // that of second/real.dll.
  ASSERT_EQ(::symlink("../second/real.dll", (first + "/Linked.dll").c_str()), 0);
  m_tree.File("second/mod.dll");
  m_tree.File("second/gone.dll");
  m_tree.File("second/real.dll");
  Locator().SetDirsForTesting({first, second});
  EXPECT_EQ(Locate("MOD.DLL"), second + "/mod.dll");
  EXPECT_EQ(Locate("gone.dll"), second + "/gone.dll");
  EXPECT_EQ(Locate("linked.dll"), first + "/Linked.dll");
}

TEST_F(ModuleLocatorTest, OnlyRegularFilesAreFound) {
  // A device, FIFO or socket is never "found": the open that follows a find
  // would run the device's own open. Each name below resolves, if at all,
  // to the regular file of the same name in the second directory.
  const std::string first = m_tree.Dir("first");
  const std::string second = m_tree.Dir("second");
  const std::string fifo = first + "/pipe.dll";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The type has to be judged behind the link: the entry itself is a symlink in this case and the
  // next, and what it leads to is a FIFO and a device.
  ASSERT_EQ(::symlink(fifo.c_str(), (first + "/fifolink.dll").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (first + "/null.dll").c_str()), 0);
  for (const char* name : {"pipe.dll", "fifolink.dll", "null.dll"}) m_tree.File(std::string("second/") + name);
  Locator().SetDirsForTesting({first, second});
  for (const char* name : {"PIPE.DLL", "fifolink.dll", "Null.dll"}) {
    // The files in the second directory have lower-case names, so lowering the asked name gives
    // the disk spelling: "PIPE.DLL" must come back as second/pipe.dll.
    EXPECT_EQ(Locate(name), second + "/" + ToLowerAscii(name)) << name;
  }
  // A name with a directory part is checked there only, and refused there.
  EXPECT_EQ(Locate("/dev/null"), "");
  EXPECT_EQ(Locate(fifo), "");
  EXPECT_EQ(Locate(first + "/null.dll"), "");
  // The same kind of full path, now leading to a regular file, is accepted, so the refusals above
  // come from the file type and not from the path being absolute.
  EXPECT_EQ(Locate(second + "/null.dll"), second + "/null.dll");
}

TEST_F(ModuleLocatorTest, AnswersKeptInAScopeBelongToTheirWorkingDirectory) {
  // Two programs, each with its own helper beside it, looked up in one
  // scope: each working directory gets its own answer.
  const std::string a = m_tree.Dir("a");
  const std::string b = m_tree.Dir("b");
  m_tree.File("a/helper.dll");
  m_tree.File("b/HELPER.DLL");
  // An empty list leaves just the application folder, so no other directory can supply helper.dll.
  Locator().SetDirsForTesting({});
  const CModuleLocator::Scope scope;
  // The pointer names the application folder outright and replaces the working directory for this
  // call. An answer kept by name alone would hand a/helper.dll to the next call, which asks for b.
  EXPECT_EQ(Locator().Locate("helper.dll", EImageMachine::i386, &a), a + "/helper.dll");
  EXPECT_EQ(Locator().Locate("helper.dll", EImageMachine::i386, &b), b + "/HELPER.DLL");
  {
    // Same scope and same name, but the folder now comes from the working directory. Moving to b
    // below must change the answer although a's is already kept.
    const CScopedCwd inA(a);
    EXPECT_EQ(Locate("helper.dll"), a + "/helper.dll");
  }
  {
    const CScopedCwd inB(b);
    EXPECT_EQ(Locate("helper.dll"), b + "/HELPER.DLL");
  }
}

TEST_F(ModuleLocatorTest, PrefersExactCaseAmongCaseVariants) {
  const std::string dir = m_tree.Dir("dlls");
  // Two files whose names differ in case alone, which needs a file system that tells them apart.
  m_tree.File("dlls/abc.dll");
  m_tree.File("dlls/ABC.DLL");
  Locator().SetDirsForTesting({dir});
  const CModuleLocator::Scope scope;  // both spellings answered from one listing
  EXPECT_EQ(Locate("ABC.DLL"), dir + "/ABC.DLL");
  EXPECT_EQ(Locate("abc.dll"), dir + "/abc.dll");
  // Neither file has this exact spelling. Which variant is taken then is left open, so both are
  // accepted.
  const std::string other = Locate("Abc.Dll");
  EXPECT_TRUE(other == dir + "/abc.dll" || other == dir + "/ABC.DLL") << other;
}

TEST_F(ModuleLocatorTest, NameWithDirectoryIsCheckedOnlyThere) {
  const std::string dir = m_tree.Dir("dlls");
  m_tree.File("cwd/sub/mine.dll");
  m_tree.File("dlls/other.dll");
  // A folder at the very path asked for below; a name with a directory part must lead to a file
  // just as a bare name must.
  m_tree.Dir("cwd/sub/folder.dll");
  Locator().SetDirsForTesting({dir});
  EXPECT_EQ(Locate("sub/mine.dll"), m_cwd + "/sub/mine.dll");
  // Backslashes count as separators, and the next line shows that "." and ".." steps are folded
  // away, so all these spellings give one path.
  EXPECT_EQ(Locate("sub\\mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate("./sub/../sub/mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate(m_cwd + "/sub/mine.dll"), m_cwd + "/sub/mine.dll");
  // The match without regard to case holds for bare names; a name with a directory part is taken
  // as spelled.
  EXPECT_EQ(Locate("sub/MINE.DLL"), "");  // exact case on disk
  EXPECT_EQ(Locate("sub/folder.dll"), "");
  EXPECT_EQ(Locate("./other.dll"), "");  // not looked for in the other dirs
  // With a trailing slash the path ends in a directory step, so the file of that name is not
  // accepted.
  EXPECT_EQ(Locate("sub/mine.dll/"), "");
}

TEST_F(ModuleLocatorTest, TooLongResultCountsAsNotFound) {
  // The loop below adds 9 characters at a time and stops once the full path has 250 or more.
  // Adding the slash and the 29-character name gives at least 280, well past the 259 asserted
  // below. Short steps are used because a single path component has a length limit of its own.
  std::string deep = "d";
  while (m_tree.Path(deep).size() < 250) deep += "/dddddddd";
  const std::string longDir = m_tree.Dir(deep);
  const std::string shortDir = m_tree.Dir("short");
  const std::string name = "a_rather_long_module_name.dll";
  m_tree.File(deep + "/" + name);
  // The same name in the later directory: an answer that is too long must not end the search, it
  // must let the next directory answer.
  m_tree.File("short/" + name);
  ASSERT_GT(longDir.size() + 1 + name.size(), 259u);
  Locator().SetDirsForTesting({longDir, shortDir});
  EXPECT_EQ(Locate(name), shortDir + "/" + name);
}

TEST_F(ModuleLocatorTest, ScopeKeepsListingsUntilItEnds) {
  const std::string dir = m_tree.Dir("dlls");
  m_tree.File("dlls/first.dll");
  Locator().SetDirsForTesting({dir});
  {
    const CModuleLocator::Scope outer;
    EXPECT_EQ(Locate("first.dll"), dir + "/first.dll");
    // Created after the lookup above has listed the folder, so the kept listing does not contain
    // it.
    m_tree.File("dlls/later.dll");
    {
      // Opened and closed at once. The end of an inner scope must not drop what the outer one
      // still keeps, or the next lookup would find later.dll.
      const CModuleLocator::Scope inner;
    }
    EXPECT_EQ(Locate("later.dll"), "") << "the directory was listed again inside the scope";
  }
  // The outer scope has ended and its listings are gone, so the folder is read again and the new
  // file appears.
  EXPECT_EQ(Locate("later.dll"), dir + "/later.dll");
  // With no scope alive nothing is kept from one lookup to the next.
  ::unlink((dir + "/later.dll").c_str());
  EXPECT_EQ(Locate("later.dll"), "");
}

TEST_F(ModuleLocatorTest, SearchPathOrderAndDuplicates) {
  // Linux's own PATH is not a Windows search path.
  const std::string a = m_tree.Dir("a");
  const std::string b = m_tree.Dir("b");
  const std::string p = m_tree.Dir("p");
  // Split at the colons this gives "b", an empty entry, a with a trailing slash, and the working
  // directory. "b" is relative and becomes m_cwd + "/b"; the empty entry is dropped; the last two
  // are already on the path and add nothing.
  CScopedEnv velkinPath("VELKIN_PATH", "b::" + a + "/:" + m_cwd);
  // Neither p nor b may turn up in the result. The b from VELKIN_PATH is a different folder, below
  // the working directory.
  CScopedEnv path("PATH", p + ":" + b);
  CScopedEnv winePath("WINEPATH", std::nullopt);
  // An empty root and a prefix that does not exist keep toolchains and system folders of the
  // machine running the test out of the comparison.
  CScopedEnv sysroot("VELKIN_SYSROOT", m_tree.Dir("emptyroot"));
  CScopedEnv prefix("WINEPREFIX", m_tree.Path("noprefix"));
  // Seen from the working directory "../a" is a again, so duplicates must be recognised after the
  // path is made absolute and folded.
  Locator().SetExtraDirs({a, "../a"});

  // A folder named twice keeps its first place and label: a is reported as "--path" although
  // VELKIN_PATH names it too. m_cwd/b was never created, so folders given by the user are listed
  // without being checked.
  const std::vector<std::pair<std::string, std::string>> expected{
      {m_cwd, "application folder"}, {a, "--path"}, {m_cwd + "/b", "VELKIN_PATH"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const CLocatorDir& d : Locator().SearchPath(EImageMachine::amd64)) got.emplace_back(d.path, d.label);
  EXPECT_EQ(got, expected);

  // Switching the defaults off must leave the folders given by option and by VELKIN_PATH in place.
  // Nothing was discovered in this environment, so the list stays the same.
  Locator().SetUseDefaults(false);
  got.clear();
  for (const CLocatorDir& d : Locator().SearchPath(EImageMachine::amd64)) got.emplace_back(d.path, d.label);
  EXPECT_EQ(got, expected);
}

// Tells a candidate's machine by its content: "PE 8664", "PE 014c", "NE";
// "builtin" anywhere marks the compatibility layer's placeholder.
class CFakeProbe : public IImageProbe {
 public:
  // Reads the whole file and goes by its first letters. For "PE 8664" the four characters from
  // index 3 are read as hexadecimal and give 0x8664. Text with neither prefix, an empty file
  // included, leaves the kind at its default.
  CCandidateImage Probe(const std::string& path) const override {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CCandidateImage c;
    if (text.starts_with("PE ")) {
      c.kind = CCandidateImage::EKind::pe;
      c.peMachine = static_cast<std::uint16_t>(std::stoul(text.substr(3, 4), nullptr, 16));
    } else if (text.starts_with("NE")) {
      c.kind = CCandidateImage::EKind::ne;
    }
    // Looked for apart from the kind, so "PE 8664 builtin" is both an amd64 image and a
    // placeholder.
    c.layerBuiltin = text.find("builtin") != std::string::npos;
    return c;
  }
};

class CFakeApiSets : public IApiSetResolver {
 public:
  // Notes each question before answering it, so tests can check the spelling and importer that
  // were handed over. Names that start with api-ms-win-crt- in any case get ucrtbase.dll as host;
  // others get no host.
  std::optional<std::string> Host(std::string_view name, std::string_view importer) override {
    asked.emplace_back(std::string(name) + " from " + std::string(importer));
    if (ToLowerAscii(name).starts_with("api-ms-win-crt-")) return std::string("ucrtbase.dll");
    return std::nullopt;
  }
  std::vector<std::string> asked;
};

// A fake machine: cross toolchains for two targets, the compatibility layer's
// DLL directories, and a prefix with every system directory.
class ModuleLocatorDiscoveryTest : public ModuleLocatorTest {
 protected:
  // The base SetUp runs first because it makes and enters the application folder. Everything the
  // locator could discover is then redirected below m_root.
  void SetUp() override {
    ModuleLocatorTest::SetUp();
    m_root = m_tree.Dir("root");
    // Some of these are decoys that must stay out of the expected lists: the folder
    // "not-a-version", the native x86_64-linux-gnu compiler and library folders, and the
    // x86_64-unix folder of the layer.
    for (const char* dir :
         {"usr/x86_64-w64-mingw32/bin", "usr/x86_64-w64-mingw32/lib", "usr/i686-w64-mingw32/bin",
          "usr/i686-w64-mingw32/lib", "usr/lib/gcc/x86_64-w64-mingw32/10-posix", "usr/lib/gcc/x86_64-w64-mingw32/12-win32",
          "usr/lib/gcc/x86_64-w64-mingw32/12-posix", "usr/lib/gcc/x86_64-w64-mingw32/9.3",
          "usr/lib/gcc/x86_64-w64-mingw32/not-a-version", "usr/lib/gcc/i686-w64-mingw32/12-posix",
          "usr/lib/gcc/x86_64-linux-gnu/12", "usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
          "usr/lib/x86_64-linux-gnu/wine/i386-windows", "usr/lib/x86_64-linux-gnu/wine/x86_64-unix",
          "usr/lib/wine/i386-windows", "usr/x86_64-linux-gnu/lib", "prefix/drive_c/windows/system32",
          "prefix/drive_c/windows/syswow64", "prefix/drive_c/windows/system", "prefix/drive_c/tools",
          "home/.wine/drive_c/windows/system32", "zroot/usr/lib", "user1", "user2"}) {
      m_tree.Dir("root/" + std::string(dir));
    }
    m_tree.Dir("root/prefix/dosdevices");
    m_tree.Link("root/prefix/dosdevices/c:", "../drive_c");
    m_tree.Link("root/prefix/dosdevices/z:", m_root + "/zroot");
    m_sysroot = std::make_unique<CScopedEnv>("VELKIN_SYSROOT", m_root);
    m_prefix = std::make_unique<CScopedEnv>("WINEPREFIX", m_root + "/prefix");
    m_home = std::make_unique<CScopedEnv>("HOME", m_root + "/home");
    // An empty folder, so programs installed on the real machine cannot be found through PATH.
    m_path = std::make_unique<CScopedEnv>("PATH", m_tree.Dir("bin"));
    m_velkinPath = std::make_unique<CScopedEnv>("VELKIN_PATH", m_root + "/user2");
    // Below the drive, names match without regard to case, as the layer
    // matches them: C:\Tools is the folder drive_c/tools.
    m_winePath = std::make_unique<CScopedEnv>("WINEPATH", "Z:\\usr\\lib;C:\\Tools;/unix/dir;Q:\\no-such-drive");
    Locator().SetExtraDirs({m_root + "/user1"});
  }

  // Flattens the search path to "path label origin" lines so that a whole list can be compared at
  // once. The fake root is cut off; m_cwd and /unix/dir lie outside it and stay whole. For example
  // root/user1 becomes "/user1 --path user".
  std::vector<std::string> Dirs(EImageMachine machine) {
    std::vector<std::string> out;
    for (const CLocatorDir& d : Locator().SearchPath(machine)) {
      std::string path = d.path.starts_with(m_root) ? d.path.substr(m_root.size()) : d.path;
      out.push_back(path + " " + d.label + " " + OriginName(d.origin));
    }
    return out;
  }

  // Runs the full lookup with the content probe and the working directory as application folder. A
  // null apisets means that API-set names are treated like other file names.
  CResolution Resolve(std::string_view name, EImageMachine machine, IApiSetResolver* apisets = nullptr) {
    CResolveContext ctx;
    ctx.appDir = m_cwd;
    ctx.machine = machine;
    ctx.importer = "app.exe";
    ctx.probe = &m_probe;
    ctx.apisets = apisets;
    return Locator().Resolve(name, ctx);
  }

  std::string m_root;
  CFakeProbe m_probe;
  // Held by pointer so that a test can drop one setting early with reset() and put its own in
  // place.
  std::unique_ptr<CScopedEnv> m_sysroot, m_prefix, m_home, m_path, m_velkinPath, m_winePath;
};

TEST_F(ModuleLocatorDiscoveryTest, ThirtyTwoBitImageGetsItsOwnDirs) {
  // The system folder of a 32-bit image is syswow64, and system32 is absent from the list. The
  // toolchain entries are the i686 ones alone.
  const std::vector<std::string> expected{
      m_cwd + " application folder application",
      "/prefix/drive_c/windows/syswow64 system folder system",
      "/prefix/drive_c/windows/system windows\\system system",
      "/prefix/drive_c/windows windows system",
      "/user1 --path user",
      "/user2 VELKIN_PATH user",
      "/zroot/usr/lib WINEPATH user",
      "/prefix/drive_c/tools WINEPATH user",
      "/unix/dir WINEPATH user",
      "/usr/i686-w64-mingw32/bin toolchain toolchain",
      "/usr/i686-w64-mingw32/lib toolchain toolchain",
      "/usr/lib/gcc/i686-w64-mingw32/12-posix toolchain toolchain",
  };
  EXPECT_EQ(Dirs(EImageMachine::i386), expected);
  // A 16-bit NE image gets the same folders as a 32-bit one.
  EXPECT_EQ(Dirs(EImageMachine::ne), expected);
}

TEST_F(ModuleLocatorDiscoveryTest, SixtyFourBitImageGetsSystem32) {
  // The compiler folders are ordered by version number, newest first: 12, 12, 10, 9.3. Sorting
  // them as text would put 9.3 on top. Between the two folders of version 12, posix comes before
  // win32.
  const std::vector<std::string> expected{
      m_cwd + " application folder application",
      "/prefix/drive_c/windows/system32 system folder system",
      "/prefix/drive_c/windows/system windows\\system system",
      "/prefix/drive_c/windows windows system",
      "/user1 --path user",
      "/user2 VELKIN_PATH user",
      "/zroot/usr/lib WINEPATH user",
      "/prefix/drive_c/tools WINEPATH user",
      "/unix/dir WINEPATH user",
      "/usr/x86_64-w64-mingw32/bin toolchain toolchain",
      "/usr/x86_64-w64-mingw32/lib toolchain toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-posix toolchain toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-win32 toolchain toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/10-posix toolchain toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/9.3 toolchain toolchain",
  };
  EXPECT_EQ(Dirs(EImageMachine::amd64), expected);
}

TEST_F(ModuleLocatorDiscoveryTest, WithoutPrefixTheInstalledDllFolderIsTheSystemFolder) {
  m_prefix.reset();
  m_home.reset();
  // A WINEPREFIX naming a folder that does not exist yields no system folder and no drives, so the
  // layer's own DLL folders take the place after the application folder.
  const CScopedEnv noPrefix("WINEPREFIX", m_root + "/no-prefix");
  const std::vector<std::string> dirs = Dirs(EImageMachine::i386);
  // Stops the test here if the list is short, since the lines below index up to entry 3.
  ASSERT_GE(dirs.size(), 4u);
  EXPECT_EQ(dirs[1], "/usr/lib/x86_64-linux-gnu/wine/i386-windows installed DLL folder system");
  EXPECT_EQ(dirs[2], "/usr/lib/wine/i386-windows installed DLL folder system");
  EXPECT_EQ(dirs[3], "/user1 --path user");  // no drives to map WINEPATH's Windows paths through
  EXPECT_EQ(Dirs(EImageMachine::amd64)[1], "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows installed DLL folder system");
}

TEST_F(ModuleLocatorDiscoveryTest, PrefixFromHomeWithoutSyswow64) {
  m_prefix.reset();
  // With WINEPREFIX unset, the prefix is .wine below HOME.
  const CScopedEnv noPrefix("WINEPREFIX", std::nullopt);
  const std::vector<std::string> dirs = Dirs(EImageMachine::i386);
  ASSERT_GE(dirs.size(), 3u);
  // This prefix has no syswow64, so system32 serves the 32-bit image. It has no windows/system
  // folder either, and that entry is left out, so the windows folder comes straight after.
  EXPECT_EQ(dirs[1], "/home/.wine/drive_c/windows/system32 system folder system");
  EXPECT_EQ(dirs[2], "/home/.wine/drive_c/windows windows system");
}

// One probe name in every folder of the order; the folders before the
// case's own are emptied, so the case's folder must be the one that answers.
struct COrderCase {
  // Becomes part of the test's name, so it is limited to letters, digits and underscores.
  const char* name;
  const char* dir;  // under the fake root; "" for the application folder
  EModuleOrigin origin;
};

// The parameter is an index into kOrder and not a row, because the test also needs the rows that
// follow its own.
class ModuleLocatorOrderTest : public ModuleLocatorDiscoveryTest, public testing::WithParamInterface<std::size_t> {};

// The rows stand in the search order of an amd64 image. The test fills the folders from its own
// row to the end, so a row in the wrong place makes a case fail.
const COrderCase kOrder[] = {
    {"Application", "", EModuleOrigin::application},
    {"SystemFolder", "prefix/drive_c/windows/system32", EModuleOrigin::system},
    {"WindowsSystem", "prefix/drive_c/windows/system", EModuleOrigin::system},
    {"Windows", "prefix/drive_c/windows", EModuleOrigin::system},
    {"PathOption", "user1", EModuleOrigin::user},
    {"VelkinPath", "user2", EModuleOrigin::user},
    {"WinePathDrive", "zroot/usr/lib", EModuleOrigin::user},
    {"Toolchain", "usr/x86_64-w64-mingw32/bin", EModuleOrigin::toolchain},
};

TEST_P(ModuleLocatorOrderTest, FirstFolderHoldingTheNameWins) {
  const std::size_t first = GetParam();
  auto dirOf = [&](const COrderCase& c) { return c.dir[0] == '\0' ? m_cwd : m_root + "/" + c.dir; };
  // For index 4, PathOption, the file is put into rows 4 to 7 while rows 0 to 3 stay empty, so
  // user1 must answer ahead of the three after it.
  for (std::size_t i = first; i < std::size(kOrder); ++i) {
    // File() takes a path relative to the tree, so the root and the slash after it are cut from
    // the absolute folder.
    m_tree.File(dirOf(kOrder[i]).substr(m_tree.Root().size() + 1) + "/Probe.dll", "PE 8664");
  }
  const CResolution r = Resolve("PROBE.DLL", EImageMachine::amd64);
  EXPECT_EQ(r.path, dirOf(kOrder[first]) + "/Probe.dll");
  EXPECT_EQ(r.origin, kOrder[first].origin);
  // Copies in later folders are not reported here: passedOver holds candidates that were turned
  // down, not those that came too late.
  EXPECT_TRUE(r.passedOver.empty());
  // The origin alone, asked with the path the lookup takes; a path it does
  // not take has none.
  CResolveContext ctx;
  ctx.appDir = m_cwd;
  ctx.machine = EImageMachine::amd64;
  ctx.probe = &m_probe;
  EXPECT_EQ(Locator().OriginIfResolvesTo("PROBE.DLL", ctx, r.path), kOrder[first].origin);
  // Two answers to keep apart: nullopt says the lookup does not lead to the given path, while
  // EModuleOrigin::none says the name resolves to nothing and the empty path asked about agrees
  // with that.
  EXPECT_EQ(Locator().OriginIfResolvesTo("PROBE.DLL", ctx, r.path + "x"), std::nullopt);
  EXPECT_EQ(Locator().OriginIfResolvesTo("MISSING.DLL", ctx, ""), EModuleOrigin::none);
}

// The range is half open, 0 up to the number of rows, so a new row in kOrder is run without a
// change here.
INSTANTIATE_TEST_SUITE_P(Folders, ModuleLocatorOrderTest, testing::Range<std::size_t>(0, std::size(kOrder)),
                         [](const testing::TestParamInfo<std::size_t>& param) { return kOrder[param.param].name; });

TEST_F(ModuleLocatorDiscoveryTest, CandidateOfAnotherMachineIsPassedOver) {
  m_tree.File("cwd/libgcc.dll", "PE 014c");
  // Holds the right machine for the amd64 lookup below, but syswow64 is not on that image's path,
  // so this file is neither taken nor listed as passed over.
  m_tree.File("root/prefix/drive_c/windows/syswow64/libgcc.dll", "PE 8664");
  m_tree.File("root/user1/libgcc.dll", "PE 8664");
  m_tree.File("root/user2/LIBGCC.DLL", "PE 014c");

  const CResolution wide = Resolve("libgcc.dll", EImageMachine::amd64);
  EXPECT_EQ(wide.path, m_root + "/user1/libgcc.dll");
  EXPECT_EQ(wide.origin, EModuleOrigin::user);
  ASSERT_EQ(wide.passedOver.size(), 1u);
  EXPECT_EQ(wide.passedOver[0].path, m_cwd + "/libgcc.dll");
  EXPECT_EQ(wide.passedOver[0].why, "machine i386, not amd64");

  // For i386 the copy in the application folder fits, so the first folder answers.
  const CResolution narrow = Resolve("libgcc.dll", EImageMachine::i386);
  EXPECT_EQ(narrow.path, m_cwd + "/libgcc.dll");
  EXPECT_EQ(narrow.origin, EModuleOrigin::application);

  // Only files of another machine: not found, and each is named.
  m_tree.File("cwd/only32.dll", "PE 014c");
  m_tree.File("root/user2/only32.dll", "NE");
  const CResolution none = Resolve("only32.dll", EImageMachine::amd64);
  EXPECT_EQ(none.path, "");
  // Passed-over files are listed in search order, which puts the PE file of the application folder
  // at index 0 and the NE file from user2 at index 1.
  ASSERT_EQ(none.passedOver.size(), 2u);
  EXPECT_EQ(none.passedOver[1].why, "NE image, not amd64");
}

TEST_F(ModuleLocatorDiscoveryTest, NeImageTakesOnlyNeModules) {
  // The application folder comes first and the name matches, yet a 16-bit image cannot use a PE
  // file, so the search goes on to user1.
  m_tree.File("cwd/COMMDLG.DLL", "PE 014c");
  m_tree.File("root/user1/commdlg.dll", "NE");
  const CResolution r = Resolve("COMMDLG.DLL", EImageMachine::ne);
  EXPECT_EQ(r.path, m_root + "/user1/commdlg.dll");
  ASSERT_EQ(r.passedOver.size(), 1u);
  EXPECT_EQ(r.passedOver[0].why, "PE image, not NE");
  // A file that is no image at all is left to the open to refuse.
  m_tree.File("cwd/notes.dll", "text");
  EXPECT_EQ(Resolve("notes.dll", EImageMachine::ne).path, m_cwd + "/notes.dll");
}

TEST_F(ModuleLocatorDiscoveryTest, ApiSetNamesGoToTheResolver) {
  m_tree.File("root/prefix/drive_c/windows/system32/ucrtbase.dll", "PE 8664");
  CFakeApiSets apisets;
  // The resolver names a host, and the host is then searched for like any other module. The origin
  // says apiset and not system, although the file lies in system32.
  const CResolution hosted = Resolve("API-MS-Win-CRT-stdio-l1-1-0.dll", EImageMachine::amd64, &apisets);
  EXPECT_EQ(hosted.path, m_root + "/prefix/drive_c/windows/system32/ucrtbase.dll");
  EXPECT_EQ(hosted.origin, EModuleOrigin::apiset);
  EXPECT_EQ(hosted.apisetHost, "ucrtbase.dll");
  EXPECT_TRUE(hosted.apiset);
  // One question, with the importer and the name in the spelling of the request.
  ASSERT_EQ(apisets.asked.size(), 1u);
  EXPECT_EQ(apisets.asked[0], "API-MS-Win-CRT-stdio-l1-1-0.dll from app.exe");

  // The resolver knows no host for this name. The result still marks it as an API-set name, so a
  // caller can tell this from an ordinary missing module.
  const CResolution unhosted = Resolve("ext-ms-win-gdi-l1-1-0.dll", EImageMachine::amd64, &apisets);
  EXPECT_EQ(unhosted.path, "");
  EXPECT_TRUE(unhosted.apiset);
  EXPECT_TRUE(unhosted.apisetHost.empty());
  // Without a resolver an API-set name is only found as a file.
  m_tree.File("cwd/api-ms-win-core-synch-l1-2-0.dll", "PE 8664");
  const CResolution asFile = Resolve("api-ms-win-core-synch-l1-2-0.dll", EImageMachine::amd64);
  EXPECT_EQ(asFile.path, m_cwd + "/api-ms-win-core-synch-l1-2-0.dll");
  EXPECT_EQ(asFile.origin, EModuleOrigin::application);
  // Beginning with "api" is not enough to count as an API-set name, and the check ignores case.
  EXPECT_FALSE(IsApiSetName("apix.dll"));
  EXPECT_TRUE(IsApiSetName("EXT-ms.dll"));
}

TEST_F(ModuleLocatorDiscoveryTest, BuiltinInTheSystemFolderIsReportedWhenTheNameResolvedElsewhere) {
  m_tree.File("cwd/msvcrt.dll", "PE 8664");
  m_tree.File("root/prefix/drive_c/windows/system32/msvcrt.dll", "PE 8664 builtin");
  m_tree.File("root/prefix/drive_c/windows/system32/user32.dll", "PE 8664 builtin");
  // The copy beside the program wins, and the placeholder that it hides in the system folder is
  // named in builtinElsewhere.
  EXPECT_EQ(Resolve("MSVCRT.DLL", EImageMachine::amd64).builtinElsewhere,
            m_root + "/prefix/drive_c/windows/system32/msvcrt.dll");
  const CResolution system = Resolve("user32.dll", EImageMachine::amd64);
  EXPECT_EQ(system.origin, EModuleOrigin::system);
  // Here the placeholder itself is the answer, so there is no second file to report.
  EXPECT_EQ(system.builtinElsewhere, "");
}

TEST_F(ModuleLocatorDiscoveryTest, ApiSetSchemaComesFromTheSystemFolder) {
  EXPECT_EQ(Locator().ApiSetSchemaFile(EImageMachine::amd64), "");
  m_tree.File("root/prefix/drive_c/windows/system32/ApiSetSchema.dll");
  m_tree.File("root/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/apisetschema.dll");
  // Both the prefix and the layer's installed folder hold a schema; the prefix is asked first. The
  // disk spelling is returned here too.
  EXPECT_EQ(Locator().ApiSetSchemaFile(EImageMachine::amd64),
            m_root + "/prefix/drive_c/windows/system32/ApiSetSchema.dll");
  EXPECT_EQ(Locator().ApiSetSchemaFile(EImageMachine::i386), "");  // syswow64 has none
  m_prefix.reset();
  m_home.reset();
  const CScopedEnv noPrefix("WINEPREFIX", m_root + "/no-prefix");
  // Without a prefix the installed folder is the system folder, so its copy answers.
  EXPECT_EQ(Locator().ApiSetSchemaFile(EImageMachine::amd64),
            m_root + "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/apisetschema.dll");
}

TEST_F(ModuleLocatorDiscoveryTest, TraceShowsWhatEveryFolderHeld) {
  m_tree.File("cwd/z.dll", "PE 014c");
  m_tree.File("root/user1/z.dll", "PE 8664");
  m_tree.File("root/usr/x86_64-w64-mingw32/bin/Z.DLL", "PE 8664");
  CResolveContext ctx;
  ctx.appDir = m_cwd;
  ctx.machine = EImageMachine::amd64;
  ctx.probe = &m_probe;
  std::vector<std::string> got;
  for (const CFolderTrial& t : Locator().Trace("z.dll", ctx)) {
    // Folders that held no such file are entries too; they are skipped here and counted at the end
    // of the test.
    if (t.what == CFolderTrial::EWhat::nothing) continue;
    const char* what = t.what == CFolderTrial::EWhat::taken ? "taken" : t.what == CFolderTrial::EWhat::shadowed ? "shadowed" : "passed over";
    got.push_back(std::string(what) + " " + t.file);
  }
  // The first fitting file is taken, a wrong machine before it is passed over, and a fitting file
  // after it is shadowed.
  EXPECT_EQ(got, (std::vector<std::string>{"passed over " + m_cwd + "/z.dll", "taken " + m_root + "/user1/z.dll",
                                           "shadowed " + m_root + "/usr/x86_64-w64-mingw32/bin/Z.DLL"}));
  // The trace has one entry for each folder of the search path, 15 for amd64 in this tree, and
  // does not end at the file that was taken.
  EXPECT_EQ(Locator().Trace("z.dll", ctx).size(), Dirs(EImageMachine::amd64).size());
}

TEST_F(ModuleLocatorDiscoveryTest, LocatesInDiscoveredDirs) {
  m_tree.File("root/usr/i686-w64-mingw32/bin/libwinpthread-1.dll");
  m_tree.File("root/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll");
  m_tree.File("root/prefix/drive_c/windows/system32/KERNEL32.dll");
  // The same file name lies in both toolchains. The files are empty and not probed, so the folder
  // chosen for the machine is what decides.
  EXPECT_EQ(Locate("LIBWINPTHREAD-1.DLL", EImageMachine::i386),
            m_root + "/usr/i686-w64-mingw32/bin/libwinpthread-1.dll");
  EXPECT_EQ(Locate("libwinpthread-1.dll", EImageMachine::amd64),
            m_root + "/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll");
  EXPECT_EQ(Locate("kernel32.dll", EImageMachine::amd64), m_root + "/prefix/drive_c/windows/system32/KERNEL32.dll");
  EXPECT_EQ(Locate("kernel32.dll", EImageMachine::i386), "");  // syswow64 is searched instead
}

TEST_F(ModuleLocatorDiscoveryTest, SixteenBitBuiltinsComeFromTheLayersThirtyTwoBitFolder) {
  const std::string krnl = m_tree.File("root/usr/lib/wine/i386-windows/krnl386.exe16", "PE 014c");
  // The same module in the other folder of the layer, in a different case. This folder is tried
  // first, so its file is the answer and the one above ends up shadowed.
  m_tree.File("root/usr/lib/x86_64-linux-gnu/wine/i386-windows/KRNL386.EXE16", "PE 014c");
  m_tree.File("root/usr/lib/wine/i386-windows/plain.dll", "PE 014c");
  // The prefix is in place, so the layer's folders are not on the ordinary path; the file is found
  // because of its 16-bit name.
  const CResolution r = Resolve("KRNL386.exe16", EImageMachine::i386);
  EXPECT_EQ(r.path, m_root + "/usr/lib/x86_64-linux-gnu/wine/i386-windows/KRNL386.EXE16");
  EXPECT_EQ(r.origin, EModuleOrigin::system);
  // Only such names are looked for there, and only for a 32-bit module.
  EXPECT_EQ(Resolve("plain.dll", EImageMachine::i386).path, "");
  EXPECT_EQ(Resolve("krnl386.exe16", EImageMachine::amd64).path, "");
  // why shows the folders it tried.
  CResolveContext ctx;
  ctx.appDir = m_cwd;
  ctx.machine = EImageMachine::i386;
  // The two extra folders come after the ordinary ones, which is why the checks count from the
  // end: the second to last entry was taken and the last one shadowed.
  const std::vector<CFolderTrial> trials = Locator().Trace("krnl386.exe16", ctx);
  ASSERT_GE(trials.size(), 2u);
  EXPECT_EQ(trials[trials.size() - 2].dir.label, "16-bit builtins");
  EXPECT_EQ(trials[trials.size() - 2].what, CFolderTrial::EWhat::taken);
  EXPECT_EQ(trials.back().file, krnl);
  EXPECT_EQ(trials.back().what, CFolderTrial::EWhat::shadowed);
  EXPECT_TRUE(IsSixteenBitBuiltinName("user.exe16"));
  EXPECT_TRUE(IsSixteenBitBuiltinName("COMMDLG.DLL16"));
  EXPECT_FALSE(IsSixteenBitBuiltinName("a.dll"));
  // An extension with no name before it does not count.
  EXPECT_FALSE(IsSixteenBitBuiltinName(".exe16"));
}

TEST(MachineFromPeTest, MapsKnownMachines) {
  EXPECT_EQ(MachineFromPe(0x014C), EImageMachine::i386);
  EXPECT_EQ(MachineFromPe(0x8664), EImageMachine::amd64);
  EXPECT_EQ(MachineFromPe(0xAA64), EImageMachine::arm64);
  // Codes outside the known set give unknown, as does 0, and are not mapped to a neighbouring
  // machine.
  EXPECT_EQ(MachineFromPe(0x01C4), EImageMachine::unknown);
  EXPECT_EQ(MachineFromPe(0), EImageMachine::unknown);
}

}  // namespace

namespace {

// Lookups from many threads sharing one scope give what one thread gives:
// every name in each of several application folders, resolved, traced and
// probed while the caches fill from all sides at once.
TEST(ModuleLocatorThreads, ConcurrentLookupsInOneScopeAgreeWithOneThread) {
  CTempTree tree;
  const std::string shared = tree.Dir("shared");
  std::vector<std::string> apps;
  std::vector<std::string> names;
  for (int d = 0; d < 6; ++d) apps.push_back(tree.Dir("app" + std::to_string(d)));
  for (int n = 0; n < 40; ++n) {
    const std::string name = "Mod" + std::to_string(n) + ".DLL";
    names.push_back(name);
    // Multiples of 3 go to an application folder, the rest to the shared one. Since n % 6 is then
    // 0 or 3, app0 and app3 hold 7 files each and shared holds 26. Mod3.DLL is thus found from
    // app3 and missing from app1, so mixed-up answers would show.
    tree.File((n % 3 == 0 ? "app" + std::to_string(n % 6) : std::string("shared")) + "/" + name);
  }
  names.push_back("missing.dll");

  class CCountingProbe : public IImageProbe {
   public:
    // Calls every file an i386 image without reading it. It keeps no state, so the threads can
    // share one object.
    CCandidateImage Probe(const std::string&) const override { return {CCandidateImage::EKind::pe, 0x014C, false}; }
  } probe;
  // Asks for each name in three ways and joins the answers into one text, so comparing two strings
  // compares a whole run. Locate gets the name in lower case to bring in the match without regard
  // to case.
  auto lookups = [&](CModuleLocator& locator, std::size_t app) {
    std::string out;
    for (const std::string& name : names) {
      CResolveContext ctx;
      ctx.appDir = apps[app];
      ctx.machine = EImageMachine::i386;
      ctx.probe = &probe;
      out += locator.Locate(ToLowerAscii(name), EImageMachine::i386, &apps[app], &probe) + '\n';
      out += locator.Resolve(name, ctx).path + '\n';
      out += std::to_string(locator.Trace(name, ctx).size()) + '\n';
    }
    return out;
  };

  // The reference run has no scope, so its answers do not come from kept listings.
  CModuleLocator single;
  single.SetDirsForTesting({shared});
  std::vector<std::string> expected;
  for (std::size_t app = 0; app < apps.size(); ++app) expected.push_back(lookups(single, app));

  CModuleLocator locator;
  locator.SetDirsForTesting({shared});
  // Opened in the main thread on this locator before the threads start, and alive until after they
  // are joined, so all of them fill and read the same caches.
  CModuleLocator::Scope scope(locator);
  // Sized before the threads start: each one writes its own element and the vector never moves.
  // With six folders that is 24 threads, four for each folder.
  std::vector<std::string> got(apps.size() * 4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    // t is copied because the loop changes it while the thread runs. The rest is captured by
    // reference and outlives the joins below.
    threads.emplace_back([&, t] { got[t] = lookups(locator, t % apps.size()); });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], expected[t % apps.size()]) << t;
}

}  // namespace

namespace {

// Answers i386 for any path and counts the calls, which shows whether the locator asked the probe
// or used what had been noted.
class CCountingProbe : public IImageProbe {
 public:
  CCandidateImage Probe(const std::string&) const override {
    ++calls;
    return {CCandidateImage::EKind::pe, 0x014C, false};
  }
  mutable int calls = 0;
};

// What a caller noted of a file stands for its probe while the scope lives,
// and only then.
TEST(ModuleLocatorNotes, ANotedProbeIsUsedWithinItsScopeOnly) {
  CTempTree tree;
  const std::string dir = tree.Dir("dlls");
  const std::string file = tree.File("dlls/x.dll");
  CCountingProbe probe;
  CResolveContext ctx;
  ctx.machine = EImageMachine::i386;
  ctx.probe = &probe;
  // Contradicts the probe on purpose: the lookups want i386, so the file is refused if the note is
  // used and found if the probe is.
  const CCandidateImage amd64{CCandidateImage::EKind::pe, 0x8664, false};

  CModuleLocator outside;
  outside.SetDirsForTesting({dir});
  outside.NoteProbe(file, amd64);  // no scope: nothing kept
  EXPECT_EQ(outside.Resolve("x.dll", ctx).path, file);
  EXPECT_EQ(probe.calls, 1);

  CModuleLocator locator;
  locator.SetDirsForTesting({dir});
  {
    CModuleLocator::Scope scope(locator);
    locator.NoteProbe(file, amd64);
    const CResolution r = locator.Resolve("x.dll", ctx);
    // The noted machine is amd64, so the file is passed over.
    EXPECT_EQ(r.path, "");
    ASSERT_EQ(r.passedOver.size(), 1u);
    EXPECT_EQ(r.passedOver[0].why, "machine amd64, not i386");
    // Still 1 from the first locator: the note took the place of a call.
    EXPECT_EQ(probe.calls, 1);
  }
  // The note ended with its scope, so the probe is asked again and the file fits.
  EXPECT_EQ(locator.Resolve("x.dll", ctx).path, file);
  EXPECT_EQ(probe.calls, 2);
}

}  // namespace
