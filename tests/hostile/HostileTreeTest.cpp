// Searches over trees built to trip them: link cycles, a link to "/",
// unreadable parts, special files named like candidates, files that change
// between listing and opening, odd names, long paths, wide and deep trees.
// Every search must end, return what it could read, and report through the
// message service each candidate it could not open.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "HostileSupport.h"
#include "platform/Limits.h"
#include "directory/Directory.h"
#include "tests/support/Unprivileged.h"

namespace {

// Leaves a socket file at path: bind creates the directory entry, and it outlives the descriptor
// closed right after. Returns false if the socket cannot be made or bound, or if path does not
// fit.
bool MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must stay below that of sun_path, not merely equal it: the copy brings no terminator,
  // so the NUL comes from the zeroed bytes left after it.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Gives these tests a suite name of their own. gtest builds a fresh fixture for each test, so the
// tree, the recorded messages and the search root start anew every time.
class HostileTree : public HostileTreeFixture {};

TEST_F(HostileTree, LinkCyclesAndALinkToRootAreNotWalked) {
  const std::string a = WritePe("a/X.DLL", {"TARGET.dll"}, true);
  const std::string b = WritePe("a/b/X.DLL", {"TARGET.dll"}, true);
  // The links mix relative and absolute targets, and lead to a parent, the tree's root, the
  // directory holding the link and the file system's root.
  tree.Link("a/b/up", "..");
  tree.Link("a/b/top", tree.Root());
  tree.Link("a/b/loop", tree.Path("a/b"));
  tree.Link("slash", "/");
  tree.Link("a/self", ".");

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  // ToSet folds duplicates, so what is compared is spelling: a module reached through a link, such
  // as a/b/up/X.DLL, would be a path that is neither a nor b.
  EXPECT_EQ(ToSet(*doc->FindProviders("X.DLL")), (std::set<std::string>{a, b}));
  EXPECT_EQ(ToSet(*doc->LocateUsage()), (std::set<std::string>{a, b}));
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HostileTree, SpecialFilesNamedLikeCandidatesAreNeitherListedNorOpened) {
  const std::string user = WritePe("U.EXE", {"TARGET.dll"});
  // Each of these, were it opened, would be refused with a message: none
  // comes, so none was a candidate.
  const std::string fifo = tree.Path("FIFO.DLL");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  tree.Link("LINKEDFIFO.EXE", fifo);
  ASSERT_TRUE(MakeSocket(tree.Path("SOCK.DLL")));
  tree.Link("NULL.DLL", "/dev/null");
  tree.Dir("sub");
  tree.Link("sub/DEVLINK.EXE", "/dev/null");
  tree.Link("DANGLING.DLL", tree.Path("nowhere"));
  const std::string dev = tree.Path("DEV.EXE");
  (void)::mknod(dev.c_str(), S_IFCHR | 0644, makedev(1, 3));  // only where allowed
  // A plain file that is no module is opened and skipped without a word.
  tree.File("PLAIN.DLL", "just text, no header");

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  EXPECT_EQ(ToSet(*doc->LocateUsage()), (std::set<std::string>{user}));
  EXPECT_TRUE(messages.texts.empty());
  for (const char* name : {"FIFO.DLL", "LINKEDFIFO.EXE", "SOCK.DLL", "NULL.DLL", "DEVLINK.EXE", "DANGLING.DLL",
                           "DEV.EXE"}) {
    EXPECT_TRUE(doc->FindProviders(name)->IsEmpty()) << name;
  }
  // Providers are matched by file name, so the text file counts as one here although LocateUsage,
  // which needs its imports, left it out above.
  EXPECT_EQ(doc->FindProviders("PLAIN.DLL")->GetSize(), 1);
}

TEST_F(HostileTree, UnreadableDirectoriesAndFilesAreLeftOutAndReported) {
  const std::string visible = WritePe("open/X.DLL", {"TARGET.dll"}, true);
  WritePe("locked/X.DLL", {"TARGET.dll"}, true);
  const std::string secret = WritePe("SECRET.EXE", {"TARGET.dll"});
  const std::string user = WritePe("USER.EXE", {"TARGET.dll"});
  OpenToAll(tree.Root());
  // Both modes are dropped only after the tree has been opened to all, so that step cannot undo
  // them. The objects are named so that they live past the run below.
  const CScopedMode locked(tree.Path("locked"), 0);
  const CScopedMode unreadable(secret, 0);

  // The body reports through its return value instead of gtest assertions: 0 for success, 10 to 13
  // for the step that failed, while -1 is kept for having no user to run as.
  const int status = RunUnprivileged([&] {
    if (::chdir(tree.Root().c_str()) != 0) return 10;
    const auto doc = DocFor(tree.Path("TARGET.dll"));
    if (ToSet(*doc->FindProviders("X.DLL")) != std::set<std::string>{visible}) return 11;
    // Cleared so that the count below covers LocateUsage alone, whatever the provider search
    // reported.
    messages.texts.clear();
    if (ToSet(*doc->LocateUsage()) != std::set<std::string>{visible, user}) return 12;
    // Exactly one message is expected, for the unreadable file; the locked directory is left out
    // without one.
    if (messages.texts.size() != 1 || !messages.Mentions(secret)) return 13;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(status, 0) << "10: chdir, 11: providers, 12: users, 13: messages";
}

TEST_F(HostileTree, FilesThatVanishOrShrinkAfterListingAreHandled) {
  const std::string gone = WritePe("GONE.EXE", {"TARGET.dll"});
  const std::string empty = WritePe("EMPTY.EXE", {"TARGET.dll"});
  const std::string partial = WritePe("PARTIAL.EXE", {"TARGET.dll"});
  const std::string intact = WritePe("INTACT.EXE", {"TARGET.dll"});
  CDirectory dir;
  // The list is taken while all four files are whole. CollectUsers is then handed this stale list,
  // which stands in for a tree that changes between listing and opening.
  const std::unique_ptr<CStringArray> candidates = dir.SearchTree(".EXE", 1, tree.Root().c_str());
  ASSERT_EQ(candidates->GetSize(), 4);

  ASSERT_EQ(::unlink(gone.c_str()), 0);
  ASSERT_EQ(::truncate(empty.c_str(), 0), 0);
  ASSERT_EQ(::truncate(partial.c_str(), 0x100), 0);  // headers only, no import data
  CStringArray results;
  CVelkinDoc::CollectUsers(candidates.get(), &results, "TARGET", "TARGET.dll");

  EXPECT_EQ(ToSet(results), (std::set<std::string>{intact}));
  // Only the unlinked file is reported. The emptied and the shortened one still open, and drop out
  // of the results without a message.
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.Mentions(gone));
}

TEST_F(HostileTree, OddNamesAreFoundAndOpenedAsTheyAre) {
  // Names a shell or a UTF-8 decoder would trip on; the directories too.
  const std::vector<std::string> names = {
      "\xFF\xFE latin1 \xE9.DLL", "back\\slash.DLL", "c:colon.DLL", "-rf.DLL", "new\nline.DLL",
      "$(touch PWNED).DLL",       "`touch PWNED`.EXE", "; touch PWNED;.EXE",
  };
  std::set<std::string> users;
  // Three directories, the root among them, times eight names make 24 users. The byte C3 opens a
  // two-byte UTF-8 sequence that 28 cannot continue, so that name is invalid UTF-8.
  for (const std::string& dirName : {std::string(""), std::string("\xC3\x28 dir/"), std::string("-dash\n/")}) {
    for (const std::string& name : names) users.insert(WritePe(dirName + name, {"TARGET.dll"}, true));
  }

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  EXPECT_EQ(ToSet(*doc->LocateUsage()), users);
  EXPECT_EQ(doc->FindProviders("-rf.DLL")->GetSize(), 3);
  // One match per directory: letters compare without regard to case, while the newline has to
  // match as it stands.
  EXPECT_EQ(doc->FindProviders("NEW\nLINE.dll")->GetSize(), 3);
  EXPECT_TRUE(messages.texts.empty());
  // A shell given one of these names would create PWNED in its current directory, so both the tree
  // and the test's own directory are checked.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("PWNED")));
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

TEST_F(HostileTree, PathsPastTheLimitAreLeftOut) {
  // Four levels of 60-character names: the deepest files lie past 259 bytes.
  const std::string level(60, 'L');
  std::string rel;
  std::set<std::string> reachable;
  for (int depth = 0; depth < 5; ++depth) {
    const std::string path = WritePe(rel + "X.DLL", {"TARGET.dll"}, true);
    // A path of exactly kMaxPathChars still counts as reachable. How many depths qualify depends
    // on the length of the temporary root, so the set is computed and not written out.
    if (path.size() <= kMaxPathChars) reachable.insert(path);
    // Each level adds 62 characters: 60 letters, one digit and the slash. At depth 4, rel is 248
    // long and the file 253, before the root's own length is added.
    rel += level + std::to_string(depth) + "/";
  }
  ASSERT_GT(tree.Path(rel).size(), kMaxPathChars);
  ASSERT_FALSE(reachable.empty());

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  const auto found = doc->FindProviders("X.DLL");
  EXPECT_EQ(ToSet(*found), reachable);
  // Users past the limit cannot even be named; those within it are found.
  EXPECT_EQ(ToSet(*doc->LocateUsage()), reachable);
  // Unlike a file that cannot be opened, a path past the limit is dropped without a message.
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HostileTree, ARootPastTheLimitEndsWithTheCursorsDirectory) {
  const std::string here = tree.Dir("here");
  // The current directory is an empty one, so a search that stays there finds nothing, and both
  // counts below are 0.
  ASSERT_EQ(::chdir(here.c_str()), 0);
  std::string longRoot = tree.Root();
  while (longRoot.size() <= kMaxPathChars) longRoot += "/" + std::string(50, 'r');
  std::filesystem::create_directories(longRoot);
  // WritePe takes a path relative to the tree, so the root and the slash after it are cut off.
  WritePe(longRoot.substr(tree.Root().size() + 1) + "/X.DLL", {"TARGET.dll"}, true);
  // SearchRoot() gives a reference, so this replaces the root the fixture set; its destructor puts
  // the saved one back.
  SearchRoot() = CString(longRoot);

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  EXPECT_EQ(doc->FindProviders("X.DLL")->GetSize(), 0);
  EXPECT_EQ(doc->LocateUsage()->GetSize(), 0);
}

TEST_F(HostileTree, AHundredThousandEntriesInOneDirectory) {
  const std::string wide = tree.Dir("wide");
  constexpr int kEntries = 100000;
  for (int i = 0; i < kEntries; ++i) {
    // Gives 1000 candidates, such as /E000100.DLL, among names like /e000101 that have no
    // extension. The slash is part of the name because it is appended to wide directly.
    char name[32];
    // Every hundredth entry is a candidate that is no module.
    std::snprintf(name, sizeof name, i % 100 == 0 ? "/E%06d.DLL" : "/e%06d", i);
    const int fd = ::open((wide + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string user = WritePe("wide/USER.EXE", {"TARGET.dll"});
  // Imports something other than the target, so it must turn up as a provider but not as a user.
  const std::string provider = WritePe("wide/X.DLL", {"KERNEL32.dll"}, true);

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  EXPECT_EQ(ToSet(*doc->FindProviders("x.dll")), (std::set<std::string>{provider}));
  EXPECT_EQ(ToSet(*doc->LocateUsage()), (std::set<std::string>{user}));
  // The thousand empty .DLL files are passed over without a message.
  EXPECT_TRUE(messages.texts.empty());
}

TEST_F(HostileTree, ThreeHundredLevelsDeep) {
  // Built with relative steps: the full path passes every limit on the way.
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);
  std::string rel;
  std::set<std::string> reachable;
  for (int depth = 0; depth < 300; ++depth) {
    ASSERT_EQ(::mkdir("d", 0755), 0);
    ASSERT_EQ(::chdir("d"), 0);
    rel += "d/";
    // Six files, at depths 0, 50 and so on to 250. At depth 100 the relative path has 207
    // characters, at 150 it has 307, so the deeper ones are expected to be left out.
    if (depth % 50 == 0) {
      velkin::imagegen::WriteFile("X.DLL", velkin::imagegen::PeImage::Pe32().Dll().Import("TARGET.dll").Build());
      const std::string path = tree.Path(rel + "X.DLL");
      if (path.size() <= kMaxPathChars) reachable.insert(path);
    }
  }
  // The loop leaves the process 300 levels down; the searches are to start from the root again.
  ASSERT_EQ(::chdir(tree.Root().c_str()), 0);

  const auto doc = DocFor(tree.Path("TARGET.dll"));
  EXPECT_EQ(ToSet(*doc->FindProviders("X.DLL")), reachable);
  EXPECT_EQ(ToSet(*doc->LocateUsage()), reachable);
}

}  // namespace
