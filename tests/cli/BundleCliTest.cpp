// bundle in a fake machine: what it refuses (nothing copied, DESTDIR left as
// it was), what it never writes through, and what a copy holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Cli.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace fs = std::filesystem;
namespace ig = velkin::imagegen;
using ig::Thunk;

// Each test gets a tree of its own for the machine, the modules and DESTDIR, and runs the command
// on it. The tests then compare the exit status, the output and what is left on disk, so that a
// refusal is shown to leave nothing behind.
class BundleCliTest : public testing::Test {
 protected:
  // KERNEL32.dll exists only in the prefix's system32. Programs that import it resolve, yet the
  // listings of DESTDIR below never hold it: a system module is found but not copied.
  BundleCliTest() : m_env(tree, config) {
    tree.Dir("sysroot/usr/x86_64-w64-mingw32/bin");
    Image("prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {});
  }
  std::string Image(const std::string& rel, EBits bits, const std::vector<std::string>& imports, bool dll = true) {
    return WriteModule(tree, rel, bits, imports, dll);
  }
  // Only names a path and makes nothing, so tests can pass a DESTDIR that does not exist yet and
  // check afterwards that it was not made.
  std::string P(const std::string& rel) const { return tree.Path(rel); }
  // Everything under dir, "name" for a file, "name/" for a directory,
  // "name -> target" for a link, in sorted order.
  static std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing directory gives an empty list instead of an exception, so an
    // empty Listing alone does not prove that dir exists. Folders inside dir are not entered.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      // Links are tested first, since is_directory follows a link and would show one to a folder
      // as the folder itself.
      if (e.is_symlink()) {
        name += " -> " + fs::read_symlink(e.path()).string();
      } else if (e.is_directory()) {
        name += "/";
      }
      out.push_back(std::move(name));
    }
    // Directory order is unspecified; the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A file that can't be opened gives an empty string, the same as an empty file.
  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // app/app.exe, which needs app/liba.dll and KERNEL32.dll.
  std::string App() {
    Image("app/liba.dll", EBits::b64, {"KERNEL32.dll"});
    return Image("app/app.exe", EBits::b64, {"liba.dll", "KERNEL32.dll"}, false);
  }

  CTempTree tree;
  CTempTree config;
  // Built from the two trees, so it must be declared after them: members are initialised in the
  // order of their declaration.
  CFakeMachineEnv m_env;
};

// What DESTDIR holds before the run; each case is refused, with DESTDIR and
// whatever its entries point at left as they were.
struct CInTheWayCase {
  // Chooses the set-up in the test body and is also the test's name, so it may hold only letters,
  // digits and underscores.
  const char* name;
  bool force;
  // What follows the path of liba.dll in the error line.
  const char* message;
};

class BundleInTheWayTest : public BundleCliTest, public testing::WithParamInterface<CInTheWayCase> {};

// Only liba.dll's place is taken. The listing of dist must still equal before, which also shows
// that app.exe, with nothing in its way, was not copied on its own.
TEST_P(BundleInTheWayTest, NothingIsWrittenThroughOrOver) {
  const CInTheWayCase& c = GetParam();
  const std::string app = App();
  const std::string dist = tree.Dir("dist");
  tree.File("elsewhere/precious.txt", "keep me");
  const std::string kind = c.name;
  std::vector<std::string> before;
  if (kind == "DanglingLink" || kind == "DanglingLinkForced") {
    // Writing through this link would create elsewhere/created.dll, which the listing of elsewhere
    // at the end would show.
    tree.Link("dist/liba.dll", P("elsewhere/created.dll"));
    before = {"liba.dll -> " + P("elsewhere/created.dll")};
  } else if (kind == "LinkToAFileForced" || kind == "LinkToAFile") {
    tree.Link("dist/liba.dll", P("elsewhere/precious.txt"));
    before = {"liba.dll -> " + P("elsewhere/precious.txt")};
  } else if (kind == "FifoForced") {
    // Opening a FIFO for writing waits for a reader, and there is none here: a run that opened it
    // would hang instead of failing.
    ASSERT_EQ(::mkfifo(P("dist/liba.dll").c_str(), 0600), 0);
    before = {"liba.dll"};
  } else if (kind == "DirectoryForced") {
    tree.Dir("dist/liba.dll");
    before = {"liba.dll/"};
  }
  std::vector<std::string> args = {"bundle"};
  if (c.force) args.push_back("--force");
  args.insert(args.end(), {app, dist});
  const CRun r = RunVelkin(args);
  EXPECT_EQ(r.status, kExitUnresolved) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dist + "/liba.dll: " + c.message + "\nvelkin-cli: nothing copied\n");
  EXPECT_EQ(Listing(dist), before);
  EXPECT_EQ(Listing(P("elsewhere")), std::vector<std::string>{"precious.txt"});
  EXPECT_EQ(Content(P("elsewhere/precious.txt")), "keep me");
}

// The links are tried with and without --force and the message is the same: the option replaces
// regular files, not other kinds of entry.
INSTANTIATE_TEST_SUITE_P(
    Bundle, BundleInTheWayTest,
    testing::Values(CInTheWayCase{"DanglingLink", false, "a symbolic link is there, not a file: nothing replaces it"},
                    CInTheWayCase{"DanglingLinkForced", true, "a symbolic link is there, not a file: nothing replaces it"},
                    CInTheWayCase{"LinkToAFile", false, "a symbolic link is there, not a file: nothing replaces it"},
                    CInTheWayCase{"LinkToAFileForced", true, "a symbolic link is there, not a file: nothing replaces it"},
                    CInTheWayCase{"FifoForced", true, "a FIFO is there, not a file: nothing replaces it"},
                    CInTheWayCase{"DirectoryForced", true, "a directory is there, not a file: nothing replaces it"}),
    [](const testing::TestParamInfo<CInTheWayCase>& param) { return std::string(param.param.name); });

// Four runs on one DESTDIR, each starting from what the one before left: a full copy, a repeat
// with nothing to do, a refusal over a changed file, and the same run with --force.
TEST_F(BundleCliTest, ADifferentFileOfTheSameSizeIsKeptAndAFullFolderIsLeftInPeace) {
  const std::string app = App();
  const std::string dist = P("dist");
  const CRun made = RunVelkin({"bundle", app, dist});
  ASSERT_EQ(made.status, kExitOk) << made.err;
  EXPECT_EQ(made.out, "copy " + app + " -> " + dist + "/app.exe\ncopy " + P("app/liba.dll") + " -> " + dist +
                          "/liba.dll\n");
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(Listing(dist), (std::vector<std::string>{"app.exe", "liba.dll"}));
  // Again, into the complete folder: nothing to do, nothing said.
  const CRun again = RunVelkin({"bundle", app, dist});
  EXPECT_EQ(again.status, kExitOk);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");

  // One byte changed, the size kept: a different file, not replaced, and
  // nothing else copied either.
  std::string changed = Content(dist + "/liba.dll");
  // Flipping the lowest bit always changes the byte, and the size stays equal, so only a
  // comparison of contents can tell the files apart.
  changed.back() = static_cast<char>(changed.back() ^ 1);
  std::ofstream(dist + "/liba.dll", std::ios::binary) << changed;
  // With app.exe gone the refused run has something it could copy; the listing below shows that it
  // did not.
  fs::remove(dist + "/app.exe");
  const CRun refused = RunVelkin({"bundle", app, dist});
  EXPECT_EQ(refused.status, kExitUnresolved);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, dist + "/liba.dll: a different file is there already (--force replaces it)\n"
                                "velkin-cli: nothing copied\n");
  EXPECT_EQ(Listing(dist), std::vector<std::string>{"liba.dll"});
  EXPECT_EQ(Content(dist + "/liba.dll"), changed);

  // Both effects are checked: the changed liba.dll is replaced by the source's bytes and the
  // missing app.exe is copied again.
  const CRun forced = RunVelkin({"bundle", "--force", app, dist});
  EXPECT_EQ(forced.status, kExitOk) << forced.err;
  EXPECT_EQ(Content(dist + "/liba.dll"), Content(P("app/liba.dll")));
  EXPECT_EQ(Listing(dist), (std::vector<std::string>{"app.exe", "liba.dll"}));
}

// Runs the command inside the test process with its output caught in strings. The seams stand in
// for steps of the copy, so a test can make a write fail or change the disk at a chosen moment.
// They are passed by pointer and must live until RunCli returns.
CRun RunWithSeams(const std::vector<std::string>& args, const CCliSeams& seams) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err, CCliTerminal{}, ECliEnd::returns, &seams);
  return {status, out.str(), err.str()};
}

// The error names liba.dll, the second file, so app.exe was already written when the space ran out
// and has to be taken away again.
TEST_F(BundleCliTest, AFullDiskLeavesNoPartOfAnyCopyAndSaysWhy) {
  const std::string app = App();
  const std::string dist = P("new/dist");
  // Room for the program and part of liba.dll.
  const std::size_t room = fs::file_size(app) + 100;
  std::size_t written = 0;
  CCliSeams seams;
  seams.write = [&](int fd, const void* data, std::size_t size) -> long {
    if (written + size > room) {
      // The code set here is where the "No space left on device" in the expected message comes
      // from.
      errno = ENOSPC;
      return -1;
    }
    written += size;
    return static_cast<long>(::write(fd, data, size));
  };
  const CRun full = RunWithSeams({"bundle", app, dist}, seams);
  EXPECT_EQ(full.status, kExitUnreadable);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, dist + "/liba.dll: No space left on device\nvelkin-cli: nothing copied\n");
  // The folders made for the copy went with it.
  EXPECT_FALSE(fs::exists(P("new")));
  // In a folder that was there, nothing is left either.
  tree.Dir("new/dist");
  // The lambda counts through a reference. Without the reset the second run would start with the
  // space nearly used up and fail on the program instead of on liba.dll.
  written = 0;
  EXPECT_EQ(RunWithSeams({"bundle", app, dist}, seams).status, kExitUnreadable);
  EXPECT_EQ(Listing(dist), std::vector<std::string>{});
  // With room, the run that follows copies everything.
  const CRun made = RunVelkin({"bundle", app, dist});
  EXPECT_EQ(made.status, kExitOk) << made.err;
  EXPECT_EQ(Listing(dist), (std::vector<std::string>{"app.exe", "liba.dll"}));
}

// Opening a FIFO for reading waits for a writer, so a copy that trusted the earlier look at
// liba.dll would hang here. The error names the source path, not the one in DESTDIR.
TEST_F(BundleCliTest, ASourceSwappedForAFifoIsRefusedNotWaitedOn) {
  const std::string app = App();
  const std::string dist = P("dist");
  // While the program is copied, liba.dll becomes a FIFO nobody writes to.
  CCliSeams seams;
  bool swapped = false;
  seams.write = [&](int fd, const void* data, std::size_t size) -> long {
    // The swap is made once, at the first write, when the modules have been read for the plan but
    // liba.dll has not been copied yet.
    if (!swapped) {
      swapped = true;
      fs::remove(P("app/liba.dll"));
      if (::mkfifo(P("app/liba.dll").c_str(), 0600) != 0) return -1;
    }
    return static_cast<long>(::write(fd, data, size));
  };
  const CRun r = RunWithSeams({"bundle", app, dist}, seams);
  EXPECT_EQ(r.status, kExitUnreadable);
  EXPECT_EQ(r.err, P("app/liba.dll") + ": not a regular file\nvelkin-cli: nothing copied\n");
  EXPECT_EQ(Listing(dist), std::vector<std::string>{});
}

// The file is put in place just before the rename, after any earlier look at DESTDIR. It must
// survive with its own content, and app.exe must not stay behind without its module.
TEST_F(BundleCliTest, AFileThatAppearsAfterThePlanIsKept) {
  const std::string app = App();
  const std::string dist = P("dist");
  CCliSeams seams;
  seams.beforeRename = [&](const std::string& name) {
    if (name == "liba.dll") tree.File("dist/liba.dll", "theirs");
  };
  const CRun r = RunWithSeams({"bundle", app, dist}, seams);
  EXPECT_EQ(r.status, kExitUnresolved);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dist + "/liba.dll: something was put there meanwhile\nvelkin-cli: nothing copied\n");
  EXPECT_EQ(Listing(dist), std::vector<std::string>{"liba.dll"});
  EXPECT_EQ(Content(dist + "/liba.dll"), "theirs");
}

TEST_F(BundleCliTest, ACopyKeepsThePermissionBitsButNotSetuidOrSetgid) {
  const std::string app = App();
  // Setuid and setgid on top of rwxr-xr-x: 06755 must arrive as 0755, while the plain 0640 of
  // liba.dll arrives unchanged.
  ASSERT_EQ(::chmod(app.c_str(), 06755), 0);
  ASSERT_EQ(::chmod(P("app/liba.dll").c_str(), 0640), 0);
  const CRun r = RunVelkin({"bundle", app, P("dist")});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(P("dist/app.exe").c_str(), &st), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison; 0777 would hide the
  // ones this test is about.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(P("dist/liba.dll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Imports whose names say where the module is: the loader takes them from
// there, so a flat copy would not be what the program loads.
struct CPlacedImportCase {
  const char* name;
  // The name as it is written in the program's import table, and as the error line must repeat it.
  const char* import;
  const char* file;  // where the module is, under the tree ("" none)
};

class BundlePlacedImportTest : public BundleCliTest, public testing::WithParamInterface<CPlacedImportCase> {};

// An ordinary foo.dll always lies beside the program, so the refusal comes from the other import
// alone. In the SubFolder case both modules are called foo.dll and would take the same place in a
// flat copy.
TEST_P(BundlePlacedImportTest, IsRefusedWithNothingCopied) {
  const CPlacedImportCase& c = GetParam();
  Image("app/foo.dll", EBits::b64, {});
  // The drive cases name no file in the tree; they are refused by the form of the name, with the
  // same message as the modules that do exist.
  if (*c.file != '\0') Image(c.file, EBits::b64, {});
  const std::string app = Image("app/app.exe", EBits::b64, {"foo.dll", c.import}, false);
  const CRun r = RunVelkin({"bundle", app, P("dist")});
  EXPECT_EQ(r.status, kExitUnresolved) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string(c.import) +
                       "  needed by app.exe: the name holds a folder or a drive; the program loads it from there, "
                       "not from beside it\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(P("dist")));
}

// Both separators are covered, and "c:d.dll" has none at all: the drive's colon is enough to be
// refused.
INSTANTIATE_TEST_SUITE_P(
    Bundle, BundlePlacedImportTest,
    testing::Values(CPlacedImportCase{"SubFolder", "sub\\foo.dll", "app/sub/foo.dll"},
                    CPlacedImportCase{"SlashSubFolder", "sub/bar.dll", "app/sub/bar.dll"},
                    CPlacedImportCase{"UpAndOver", "..\\other\\up.dll", "other/up.dll"},
                    CPlacedImportCase{"Drive", "C:\\lib\\d.dll", ""},
                    CPlacedImportCase{"DriveRelative", "c:d.dll", ""}),
    [](const testing::TestParamInfo<CPlacedImportCase>& param) { return std::string(param.param.name); });

// libv.dll exports old_fn but not new_fn. The whole error text is compared, so a line about
// old_fn, which resolves, would fail the test too.
TEST_F(BundleCliTest, ProblemsOfErrorSeverityRefuseAndNameTheFunction) {
  ig::WriteFile(tree.File("app/app.exe"),
                ig::PeImage::Pe32Plus()
                    .ImportThunks("libv.dll", {Thunk::Name("old_fn", 1), Thunk::Name("new_fn", 2)})
                    .Build());
  ig::WriteFile(tree.File("app/libv.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "old_fn"}).Build());
  const CRun r = RunVelkin({"bundle", P("app/app.exe"), P("dist")});
  EXPECT_EQ(r.status, kExitUnresolved);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "missing-function: new_fn in libv.dll, needed by app.exe: not exported by libv.dll\n"
            "velkin-cli: nothing copied: the program would not load\n");
  EXPECT_FALSE(fs::exists(P("dist")));
}

// A missing function again, but behind a delay load: later is not among the exports of libd.dll.
// The run warns and succeeds, and libd.dll is copied with the rest.
TEST_F(BundleCliTest, AFunctionMissingOnlyThroughADelayLoadIsAWarning) {
  ig::WriteFile(tree.File("app/app.exe"), ig::PeImage::Pe32Plus()
                                              .ImportThunks("libv.dll", {Thunk::Name("old_fn", 1)})
                                              .DelayImport("libd.dll", {Thunk::Name("later", 3)})
                                              .Build());
  ig::WriteFile(tree.File("app/libv.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "old_fn"}).Build());
  ig::WriteFile(tree.File("app/libd.dll"), ig::PeImage::Pe32Plus().Dll().Export({1, "sooner"}).Build());
  const CRun r = RunVelkin({"bundle", P("app/app.exe"), P("dist")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.err, "warning: missing-function: later in libd.dll, needed by app.exe: not exported by libd.dll\n");
  EXPECT_EQ(Listing(P("dist")), (std::vector<std::string>{"app.exe", "libd.dll", "libv.dll"}));
}

// Modules that can't be copied: nothing is, DESTDIR is not even made.
struct CUncopiableCase {
  const char* name;
  const char* problem;  // the line that says why
};

class BundleUncopiableTest : public BundleCliTest, public testing::WithParamInterface<CUncopiableCase> {};

// liba.dll is sound in each case, so libx.dll alone stops the copy: it is plain text, a 32-bit
// module for a 64-bit program, or not there at all.
TEST_P(BundleUncopiableTest, RefusesWithNothingCopied) {
  const std::string kind = GetParam().name;
  if (kind == "Unreadable") {
    tree.File("app/libx.dll", "not a module");
  } else if (kind == "OtherMachineOnly") {
    Image("app/libx.dll", EBits::b32, {});  // of another machine, the only one
  }
  Image("app/liba.dll", EBits::b64, {});
  std::string app = P("app/app.exe");
  if (kind == "DelayLoadedMissing") {
    // Only a warning for check, but there is nothing to copy.
    ig::WriteFile(app, ig::PeImage::Pe32Plus().Import("liba.dll").DelayImport("libx.dll", {Thunk::Name("f", 0)}).Build());
  } else {
    Image("app/app.exe", EBits::b64, {"liba.dll", "libx.dll"}, false);
  }
  const CRun r = RunVelkin({"bundle", app, P("dist")});
  EXPECT_EQ(r.status, kExitUnresolved) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(std::string(GetParam().problem) + ": libx.dll  needed by app.exe: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("velkin-cli: nothing copied: a module is missing\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(P("dist")));
  // The tree command must report the same program as unresolved, so the two commands agree on a
  // module of the wrong machine.
  if (kind == "OtherMachineOnly") {
    EXPECT_EQ(RunVelkin({"tree", app}).status, kExitUnresolved);
  }
}

INSTANTIATE_TEST_SUITE_P(Bundle, BundleUncopiableTest,
                         testing::Values(CUncopiableCase{"Unreadable", "unreadable"},
                                         CUncopiableCase{"OtherMachineOnly", "wrong-machine"},
                                         CUncopiableCase{"DelayLoadedMissing", "not-found"}),
                         [](const testing::TestParamInfo<CUncopiableCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(BundleCliTest, EveryPathInDestdirMustFitTheLimit) {
  // liba.dll's path in DESTDIR is the longest: at the limit it is copied,
  // one character past it nothing is.
  const std::string app = App();
  const std::string name = "/liba.dll";
  // Makes a path of exactly length characters from pieces of 101, a slash and 100 letters, so that
  // no single name gets too long for the file system. From a start of 30 characters and a length
  // of 251 it grows to 131 and 232, and the last 19 are a slash and 18 letters. The start must not
  // be longer than length, or the subtraction below wraps.
  auto destOfLength = [&](std::size_t length) {
    std::string dir = P("d");
    while (dir.size() + 101 < length) dir += "/" + std::string(100, 'x');
    const std::size_t rest = length - dir.size();
    // When one character is left, a slash would add no name, so the last name grows by a letter
    // instead.
    return rest >= 2 ? dir + "/" + std::string(rest - 1, 'x') : dir + std::string(rest, 'x');
  };
  // The name with its slash has 9 characters, so the folder gets 251 and liba.dll's path 260. The
  // path of app.exe is one shorter, 259, and fits: liba.dll alone causes the refusal.
  const std::string over = destOfLength(260 - name.size());
  ASSERT_EQ((over + name).size(), 260u);
  const CRun refused = RunVelkin({"bundle", app, over});
  EXPECT_EQ(refused.status, kExitUnresolved) << refused.err;
  EXPECT_EQ(refused.err, over + name + ": the path is longer than 259 characters: the program could not load it "
                                       "from there\nvelkin-cli: nothing copied\n");
  EXPECT_FALSE(fs::exists(over));

  const std::string at = destOfLength(259 - name.size());
  ASSERT_EQ((at + name).size(), 259u);
  const CRun made = RunVelkin({"bundle", app, at});
  EXPECT_EQ(made.status, kExitOk) << made.err;
  // The copy at the limit is also checked from its new place, where its modules must still be
  // found.
  EXPECT_EQ(RunVelkin({"check", at + "/app.exe"}).status, kExitOk);
}

}  // namespace
