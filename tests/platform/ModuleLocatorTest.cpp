#include "platform/ModuleLocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/PathOps.h"
#include "tests/support/TempTree.h"

namespace {

class ModuleLocatorTest : public testing::Test {
 protected:
  void SetUp() override {
    m_cwd = m_tree.Dir("cwd");
    m_enterCwd = std::make_unique<CScopedCwd>(m_cwd);
  }
  void TearDown() override {
    Locator().SetExtraDirs({});
    Locator().SetUseDefaults(true);
    Locator().ClearDirsForTesting();
  }
  static CModuleLocator& Locator() { return CModuleLocator::Instance(); }
  std::string Locate(std::string_view name, EImageMachine machine = EImageMachine::i386) {
    return Locator().Locate(name, machine);
  }

  CTempTree m_tree;
  std::string m_cwd;
  std::unique_ptr<CScopedCwd> m_enterCwd;
};

TEST_F(ModuleLocatorTest, MatchesWithoutCaseAndReturnsNameOnDisk) {
  const std::string dir = m_tree.Dir("dlls");
  m_tree.File("dlls/KERNEL32.DLL");
  Locator().SetDirsForTesting({dir});
  EXPECT_EQ(Locate("kernel32.dll"), dir + "/KERNEL32.DLL");
  EXPECT_EQ(Locate("Kernel32.Dll", EImageMachine::amd64), dir + "/KERNEL32.DLL");
  EXPECT_EQ(Locate("kernel32"), "");
  EXPECT_EQ(Locate(""), "");
}

TEST_F(ModuleLocatorTest, WorkingDirectoryThenDirsInOrder) {
  const std::string first = m_tree.Dir("first");
  const std::string second = m_tree.Dir("second");
  m_tree.File("cwd/Shared.dll");
  m_tree.File("first/SHARED.DLL");
  m_tree.File("first/only1.dll");
  m_tree.File("second/only1.dll");
  m_tree.File("second/only2.dll");
  Locator().SetDirsForTesting({first, second});
  EXPECT_EQ(Locate("shared.dll"), m_cwd + "/Shared.dll");
  EXPECT_EQ(Locate("only1.dll"), first + "/only1.dll");
  EXPECT_EQ(Locate("only2.dll"), second + "/only2.dll");

  const std::vector<CLocatorDir> path = Locator().SearchPath(EImageMachine::i386);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0].path, m_cwd);
  EXPECT_EQ(path[0].origin, "cwd");
  EXPECT_EQ(path[1].path, first);
  EXPECT_EQ(path[1].origin, "test");
}

TEST_F(ModuleLocatorTest, SkipsDirectoriesAndDanglingLinks) {
  const std::string first = m_tree.Dir("first");
  const std::string second = m_tree.Dir("second");
  m_tree.Dir("first/mod.dll");
  ASSERT_EQ(::symlink("nowhere.dll", (first + "/gone.dll").c_str()), 0);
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
  ASSERT_EQ(::symlink(fifo.c_str(), (first + "/fifolink.dll").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (first + "/null.dll").c_str()), 0);
  for (const char* name : {"pipe.dll", "fifolink.dll", "null.dll"}) m_tree.File(std::string("second/") + name);
  Locator().SetDirsForTesting({first, second});
  for (const char* name : {"PIPE.DLL", "fifolink.dll", "Null.dll"}) {
    EXPECT_EQ(Locate(name), second + "/" + ToLowerAscii(name)) << name;
  }
  // A name with a directory part is checked there only, and refused there.
  EXPECT_EQ(Locate("/dev/null"), "");
  EXPECT_EQ(Locate(fifo), "");
  EXPECT_EQ(Locate(first + "/null.dll"), "");
  EXPECT_EQ(Locate(second + "/null.dll"), second + "/null.dll");
}

TEST_F(ModuleLocatorTest, AnswersKeptInAScopeBelongToTheirWorkingDirectory) {
  // Two programs, each with its own helper beside it, looked up in one
  // scope: each working directory gets its own answer.
  const std::string a = m_tree.Dir("a");
  const std::string b = m_tree.Dir("b");
  m_tree.File("a/helper.dll");
  m_tree.File("b/HELPER.DLL");
  Locator().SetDirsForTesting({});
  const CModuleLocator::Scope scope;
  EXPECT_EQ(Locator().Locate("helper.dll", EImageMachine::i386, &a), a + "/helper.dll");
  EXPECT_EQ(Locator().Locate("helper.dll", EImageMachine::i386, &b), b + "/HELPER.DLL");
  {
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
  m_tree.File("dlls/abc.dll");
  m_tree.File("dlls/ABC.DLL");
  Locator().SetDirsForTesting({dir});
  const CModuleLocator::Scope scope;  // both spellings answered from one listing
  EXPECT_EQ(Locate("ABC.DLL"), dir + "/ABC.DLL");
  EXPECT_EQ(Locate("abc.dll"), dir + "/abc.dll");
  const std::string other = Locate("Abc.Dll");
  EXPECT_TRUE(other == dir + "/abc.dll" || other == dir + "/ABC.DLL") << other;
}

TEST_F(ModuleLocatorTest, NameWithDirectoryIsCheckedOnlyThere) {
  const std::string dir = m_tree.Dir("dlls");
  m_tree.File("cwd/sub/mine.dll");
  m_tree.File("dlls/other.dll");
  m_tree.Dir("cwd/sub/folder.dll");
  Locator().SetDirsForTesting({dir});
  EXPECT_EQ(Locate("sub/mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate("sub\\mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate("./sub/../sub/mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate(m_cwd + "/sub/mine.dll"), m_cwd + "/sub/mine.dll");
  EXPECT_EQ(Locate("sub/MINE.DLL"), "");  // exact case on disk
  EXPECT_EQ(Locate("sub/folder.dll"), "");
  EXPECT_EQ(Locate("./other.dll"), "");  // not looked for in the other dirs
  EXPECT_EQ(Locate("sub/mine.dll/"), "");
}

TEST_F(ModuleLocatorTest, TooLongResultCountsAsNotFound) {
  std::string deep = "d";
  while (m_tree.Path(deep).size() < 250) deep += "/dddddddd";
  const std::string longDir = m_tree.Dir(deep);
  const std::string shortDir = m_tree.Dir("short");
  const std::string name = "a_rather_long_module_name.dll";
  m_tree.File(deep + "/" + name);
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
    m_tree.File("dlls/later.dll");
    {
      const CModuleLocator::Scope inner;
    }
    EXPECT_EQ(Locate("later.dll"), "") << "the directory was listed again inside the scope";
  }
  EXPECT_EQ(Locate("later.dll"), dir + "/later.dll");
  // With no scope alive nothing is kept from one lookup to the next.
  ::unlink((dir + "/later.dll").c_str());
  EXPECT_EQ(Locate("later.dll"), "");
}

TEST_F(ModuleLocatorTest, SearchPathOrderAndDuplicates) {
  const std::string a = m_tree.Dir("a");
  const std::string b = m_tree.Dir("b");
  const std::string p = m_tree.Dir("p");
  CScopedEnv velkinPath("VELKIN_PATH", "b::" + a + "/:" + m_cwd);
  CScopedEnv path("PATH", p + ":" + b);
  CScopedEnv sysroot("VELKIN_SYSROOT", m_tree.Dir("emptyroot"));
  CScopedEnv prefix("WINEPREFIX", m_tree.Path("noprefix"));
  Locator().SetExtraDirs({a, "../a"});

  const std::vector<std::pair<std::string, std::string>> expected{
      {m_cwd, "cwd"}, {a, "--path"}, {m_cwd + "/b", "VELKIN_PATH"}, {p, "PATH"}, {b, "PATH"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const CLocatorDir& d : Locator().SearchPath(EImageMachine::amd64)) got.emplace_back(d.path, d.origin);
  EXPECT_EQ(got, expected);

  Locator().SetUseDefaults(false);
  got.clear();
  for (const CLocatorDir& d : Locator().SearchPath(EImageMachine::amd64)) got.emplace_back(d.path, d.origin);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>(expected.begin(), expected.begin() + 3)));
}

// A fake machine: cross toolchains for two targets, the compatibility layer's
// DLL directories, and a prefix with both system directories.
class ModuleLocatorDiscoveryTest : public ModuleLocatorTest {
 protected:
  void SetUp() override {
    ModuleLocatorTest::SetUp();
    m_root = m_tree.Dir("root");
    for (const char* dir :
         {"usr/x86_64-w64-mingw32/bin", "usr/x86_64-w64-mingw32/lib", "usr/i686-w64-mingw32/bin",
          "usr/i686-w64-mingw32/lib", "usr/lib/gcc/x86_64-w64-mingw32/10-posix", "usr/lib/gcc/x86_64-w64-mingw32/12-win32",
          "usr/lib/gcc/x86_64-w64-mingw32/12-posix", "usr/lib/gcc/x86_64-w64-mingw32/9.3",
          "usr/lib/gcc/x86_64-w64-mingw32/not-a-version", "usr/lib/gcc/i686-w64-mingw32/12-posix",
          "usr/lib/gcc/x86_64-linux-gnu/12", "usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
          "usr/lib/x86_64-linux-gnu/wine/i386-windows", "usr/lib/x86_64-linux-gnu/wine/x86_64-unix",
          "usr/lib/wine/i386-windows", "usr/x86_64-linux-gnu/lib", "prefix/drive_c/windows/system32",
          "prefix/drive_c/windows/syswow64", "home/.wine/drive_c/windows/system32"}) {
      m_tree.Dir("root/" + std::string(dir));
    }
    m_sysroot = std::make_unique<CScopedEnv>("VELKIN_SYSROOT", m_root);
    m_prefix = std::make_unique<CScopedEnv>("WINEPREFIX", m_root + "/prefix");
    m_home = std::make_unique<CScopedEnv>("HOME", m_root + "/home");
    m_path = std::make_unique<CScopedEnv>("PATH", m_tree.Dir("bin"));
    m_velkinPath = std::make_unique<CScopedEnv>("VELKIN_PATH", std::nullopt);
  }

  std::vector<std::string> Dirs(EImageMachine machine) {
    std::vector<std::string> out;
    for (const CLocatorDir& d : Locator().SearchPath(machine)) {
      std::string path = d.path.starts_with(m_root) ? d.path.substr(m_root.size()) : d.path;
      out.push_back(path + " " + d.origin);
    }
    return out;
  }

  std::string m_root;
  std::unique_ptr<CScopedEnv> m_sysroot, m_prefix, m_home, m_path, m_velkinPath;
};

TEST_F(ModuleLocatorDiscoveryTest, ThirtyTwoBitImageGetsItsOwnDirsFirst) {
  const std::vector<std::string> expected{
      m_cwd + " cwd",
      "/prefix/drive_c/windows/syswow64 prefix",
      "/prefix/drive_c/windows prefix",
      "/usr/i686-w64-mingw32/bin toolchain",
      "/usr/i686-w64-mingw32/lib toolchain",
      "/usr/lib/gcc/i686-w64-mingw32/12-posix toolchain",
      "/usr/lib/x86_64-linux-gnu/wine/i386-windows toolchain",
      "/usr/lib/wine/i386-windows toolchain",
      "/usr/x86_64-w64-mingw32/bin toolchain",
      "/usr/x86_64-w64-mingw32/lib toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-posix toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-win32 toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/10-posix toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/9.3 toolchain",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows toolchain",
      m_tree.Path("bin") + " PATH",
  };
  EXPECT_EQ(Dirs(EImageMachine::i386), expected);
  EXPECT_EQ(Dirs(EImageMachine::unknown), expected);
}

TEST_F(ModuleLocatorDiscoveryTest, SixtyFourBitImageGetsSystem32AndItsOwnDirsFirst) {
  const std::vector<std::string> expected{
      m_cwd + " cwd",
      "/prefix/drive_c/windows/system32 prefix",
      "/prefix/drive_c/windows prefix",
      "/usr/x86_64-w64-mingw32/bin toolchain",
      "/usr/x86_64-w64-mingw32/lib toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-posix toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/12-win32 toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/10-posix toolchain",
      "/usr/lib/gcc/x86_64-w64-mingw32/9.3 toolchain",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows toolchain",
      "/usr/i686-w64-mingw32/bin toolchain",
      "/usr/i686-w64-mingw32/lib toolchain",
      "/usr/lib/gcc/i686-w64-mingw32/12-posix toolchain",
      "/usr/lib/x86_64-linux-gnu/wine/i386-windows toolchain",
      "/usr/lib/wine/i386-windows toolchain",
      m_tree.Path("bin") + " PATH",
  };
  EXPECT_EQ(Dirs(EImageMachine::amd64), expected);
}

TEST_F(ModuleLocatorDiscoveryTest, PrefixFromHomeWithoutSyswow64) {
  m_prefix.reset();
  const CScopedEnv noPrefix("WINEPREFIX", std::nullopt);
  const std::vector<std::string> dirs = Dirs(EImageMachine::i386);
  ASSERT_GE(dirs.size(), 3u);
  EXPECT_EQ(dirs[1], "/home/.wine/drive_c/windows/system32 prefix");
  EXPECT_EQ(dirs[2], "/home/.wine/drive_c/windows prefix");
}

TEST_F(ModuleLocatorDiscoveryTest, LocatesInDiscoveredDirs) {
  m_tree.File("root/usr/i686-w64-mingw32/bin/libwinpthread-1.dll");
  m_tree.File("root/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll");
  m_tree.File("root/prefix/drive_c/windows/system32/KERNEL32.dll");
  EXPECT_EQ(Locate("LIBWINPTHREAD-1.DLL", EImageMachine::i386),
            m_root + "/usr/i686-w64-mingw32/bin/libwinpthread-1.dll");
  EXPECT_EQ(Locate("libwinpthread-1.dll", EImageMachine::amd64),
            m_root + "/usr/x86_64-w64-mingw32/bin/libwinpthread-1.dll");
  EXPECT_EQ(Locate("kernel32.dll", EImageMachine::amd64), m_root + "/prefix/drive_c/windows/system32/KERNEL32.dll");
  EXPECT_EQ(Locate("kernel32.dll", EImageMachine::i386), "");  // syswow64 is searched instead
}

TEST(MachineFromPeTest, MapsKnownMachines) {
  EXPECT_EQ(MachineFromPe(0x014C), EImageMachine::i386);
  EXPECT_EQ(MachineFromPe(0x8664), EImageMachine::amd64);
  EXPECT_EQ(MachineFromPe(0xAA64), EImageMachine::arm64);
  EXPECT_EQ(MachineFromPe(0x01C4), EImageMachine::unknown);
  EXPECT_EQ(MachineFromPe(0), EImageMachine::unknown);
}

}  // namespace
