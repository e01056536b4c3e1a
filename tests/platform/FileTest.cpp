// Opening a file for reading: only regular files open, and nothing else is
// even opened for reading (a FIFO would block, a device would act).

#include "platform/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

#include "tests/support/TempTree.h"

namespace {

struct COpenCase {
  const char* name;
  std::string (*make)(const CTempTree&);
  CFileException::Cause cause;  // none: the open succeeds
};

std::string MakeFifo(const CTempTree& t, const char* rel) {
  const std::string p = t.Path(rel);
  EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
  return p;
}

const COpenCase kOpenCases[] = {
    {"RegularFile", [](const CTempTree& t) { return t.File("a.dll", "MZ"); }, CFileException::none},
    {"LinkToRegularFile", [](const CTempTree& t) { return t.Link("l.dll", t.File("a.dll", "MZ")); },
     CFileException::none},
    {"Missing", [](const CTempTree& t) { return t.Path("gone.dll"); }, CFileException::fileNotFound},
    {"DanglingLink", [](const CTempTree& t) { return t.Link("l.dll", t.Path("gone.dll")); },
     CFileException::fileNotFound},
    {"Directory", [](const CTempTree& t) { return t.Dir("d.dll"); }, CFileException::accessDenied},
    // With no writer, a blocking open of a FIFO for reading never returns:
    // were it opened so, this case would hang.
    {"Fifo", [](const CTempTree& t) { return MakeFifo(t, "p.dll"); }, CFileException::invalidFile},
    {"LinkToFifo", [](const CTempTree& t) { return t.Link("l.dll", MakeFifo(t, "p")); }, CFileException::invalidFile},
    {"LinkToDevice", [](const CTempTree& t) { return t.Link("null.dll", "/dev/null"); }, CFileException::invalidFile},
    {"ThroughLinkedFolder",
     [](const CTempTree& t) {
       t.File("real/a.dll", "MZ");
       return t.Link("linked", t.Path("real")) + "/a.dll";
     },
     CFileException::none},
    {"Device", [](const CTempTree&) { return std::string("/dev/null"); }, CFileException::invalidFile},
};

class FileOpenTest : public testing::TestWithParam<COpenCase> {
 protected:
  CTempTree tree;
};

TEST_P(FileOpenTest, OpensOnlyRegularFiles) {
  const std::string path = GetParam().make(tree);
  CFile file;
  CFileException error;
  const bool opened = file.Open(path.c_str(), CFile::modeRead, &error);
  if (GetParam().cause == CFileException::none) {
    ASSERT_TRUE(opened) << error.m_cause;
    EXPECT_EQ(file.GetLengthAtOpen(), 2u);
    char bytes[4] = {};
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 2u);
    EXPECT_EQ(std::string(bytes, 2), "MZ");
    // Reads of the open file block as usual.
    EXPECT_EQ(::fcntl(file.m_hFile, F_GETFL) & O_NONBLOCK, 0);
  } else {
    EXPECT_FALSE(opened);
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
    EXPECT_EQ(error.m_cause, GetParam().cause);
    EXPECT_EQ(error.m_strFileName, path);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileOpenTest, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<COpenCase>& i) { return std::string(i.param.name); });

TEST(FileOpen, LeavesNoDescriptorBehind) {
  // A refused open and a successful one closed again leave the descriptor
  // table as it was (the type probe is closed on every way out).
  CTempTree tree;
  const std::string fifo = MakeFifo(tree, "p.dll");
  const std::string file = tree.File("a.dll", "MZ");
  // The lowest free descriptor, before and after.
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ::close(before);
  for (int i = 0; i < 3; ++i) {
    CFile f;
    CFileException e;
    EXPECT_FALSE(f.Open(fifo.c_str(), CFile::modeRead, &e));
    EXPECT_FALSE(f.Open(tree.Dir("d").c_str(), CFile::modeRead, &e));
    EXPECT_TRUE(f.Open(file.c_str(), CFile::modeRead, &e));
    f.Close();
  }
  const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  ::close(after);
}

TEST(FileOpen, AMovedFileIsOpenOnceInItsNewPlace) {
  CTempTree tree;
  const std::string a = tree.File("a.dll", "MZ-a");
  const std::string b = tree.File("b.dll", "MZ-b");
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ::close(before);
  CFileException e;
  CFile first;
  ASSERT_TRUE(first.Open(a.c_str(), CFile::modeRead, &e));
  CFile moved(std::move(first));
  EXPECT_EQ(first.m_hFile, CFile::hFileNull);
  EXPECT_EQ(moved.GetLengthAtOpen(), 4u);
  char bytes[4] = {};
  EXPECT_EQ(moved.Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "MZ-a");
  // Moved onto a file that is open, the one it held is closed.
  CFile second;
  ASSERT_TRUE(second.Open(b.c_str(), CFile::modeRead, &e));
  moved = std::move(second);
  EXPECT_EQ(moved.Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "MZ-b");
  moved.Close();
  const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  ::close(after);
}

// What a name found as a regular file is replaced by before it is opened.
struct CSwapCase {
  const char* name;
  void (*swap)(const CTempTree&, const std::string& path);
};

const CSwapCase kSwapCases[] = {
    // Opened so that it waits for a writer, this case would hang.
    {"ByFifo", [](const CTempTree&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"ByLinkToDevice", [](const CTempTree&, const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }},
    {"ByAnotherFile", [](const CTempTree& t, const std::string& p) {
       ASSERT_EQ(::rename(t.File("other.dll", "MZ-other").c_str(), p.c_str()), 0);
     }},
    {"ByDirectory", [](const CTempTree&, const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
};

class FileSwapTest : public testing::TestWithParam<std::tuple<CSwapCase, bool>> {};

TEST_P(FileSwapTest, ANameReplacedAfterItsLookupIsRefused) {
  // The open reads only the file its lookup judged: whatever took the name
  // meanwhile is refused, on the direct way and on the one through a link.
  const auto& [swap, throughLink] = GetParam();
  CTempTree tree;
  tree.File("real/a.dll", "MZ");
  const std::string path = (throughLink ? tree.Link("linked", tree.Path("real")) : tree.Path("real")) + "/a.dll";
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ::close(before);
  CFile file;
  CFileException error;
  ASSERT_TRUE(file.Find(path.c_str(), &error));
  // (moved aside, not removed: a new file could take a removed one's number)
  ASSERT_EQ(::rename(tree.Path("real/a.dll").c_str(), tree.Path("real/judged.dll").c_str()), 0);
  swap.swap(tree, tree.Path("real/a.dll"));
  EXPECT_FALSE(file.OpenFound(&error));
  EXPECT_EQ(file.m_hFile, CFile::hFileNull);
  EXPECT_EQ(error.m_cause, CFileException::invalidFile);
  EXPECT_EQ(error.m_strFileName, path);
  // A second open takes nothing that was found before.
  EXPECT_FALSE(file.OpenFound(&error));
  EXPECT_EQ(error.m_cause, CFileException::badPath);
  const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, before);
  ::close(after);
}

INSTANTIATE_TEST_SUITE_P(Swaps, FileSwapTest, testing::Combine(testing::ValuesIn(kSwapCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<CSwapCase, bool>>& i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) ? "ThroughLink" : "Direct");
                         });

// The open used where /proc is missing: it reaches the judged file through
// folders and links, relative and absolute, and reads it.
TEST(OpenJudgedFile, FollowsFoldersAndLinksToTheJudgedFile) {
  CTempTree tree;
  const std::string real = tree.File("real/sub/a.dll", "MZ-judged");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  tree.Link("abs", tree.Path("real"));
  tree.Link("real/up", "..");
  tree.Link("rel", "real/sub/a.dll");
  tree.Link("chain", "rel");
  tree.Link("real/sub/self", "../sub");
  for (const char* rel : {"real/sub/a.dll", "abs/sub/a.dll", "real/up/real/./sub/a.dll", "chain",
                          "abs/sub/self/self/a.dll", "real//sub/../sub/a.dll"}) {
    const int fd = OpenJudgedFile(tree.Path(rel).c_str(), O_RDONLY | O_CLOEXEC, st.st_dev, st.st_ino);
    ASSERT_GE(fd, 0) << rel << ": " << std::strerror(errno);
    char bytes[9] = {};
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 9) << rel;
    EXPECT_EQ(std::string(bytes, 9), "MZ-judged") << rel;
    ::close(fd);
  }
  tree.Link("loop", "loop");
  EXPECT_EQ(OpenJudgedFile(tree.Path("loop").c_str(), O_RDONLY, st.st_dev, st.st_ino), -1);
  EXPECT_EQ(errno, ELOOP);
}

// A name judged as a file and then swapped, through a link or not, for a
// link to a FIFO, a FIFO, another file or a folder: refused, and the FIFO
// (a stand-in for a device, whose open could act) never opened.
TEST(OpenJudgedFile, OpensNothingButTheJudgedFile) {
  const std::pair<const char*, void (*)(const CTempTree&, const std::string&)> swaps[] = {
      {"LinkToFifo", [](const CTempTree& t, const std::string& p) { ASSERT_EQ(::symlink(t.Path("p").c_str(), p.c_str()), 0); }},
      {"Fifo", [](const CTempTree&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"AnotherFile", [](const CTempTree& t, const std::string& p) { ASSERT_EQ(::rename(t.File("o", "MZ").c_str(), p.c_str()), 0); }},
      {"Folder", [](const CTempTree&, const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
  };
  for (const auto& [name, swap] : swaps) {
    for (const bool throughLink : {false, true}) {
      CTempTree tree;
      const std::string judged = tree.File("real/a.dll", "MZ");
      ASSERT_EQ(::mkfifo(tree.Path("p").c_str(), 0600), 0);
      const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, tree.Path("p").c_str(), IN_OPEN), 0);
      struct stat st {};
      ASSERT_EQ(::stat(judged.c_str(), &st), 0);
      ASSERT_EQ(::rename(judged.c_str(), tree.Path("real/judged.dll").c_str()), 0);
      swap(tree, judged);
      const std::string path = (throughLink ? tree.Link("linked", tree.Path("real")) : tree.Path("real")) + "/a.dll";
      EXPECT_EQ(OpenJudgedFile(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, st.st_dev, st.st_ino), -1) << name;
      EXPECT_EQ(errno, ENXIO) << name;
      char events[256];
      EXPECT_EQ(::read(watch, events, sizeof events), -1) << name << ": the FIFO was opened";
      ::close(watch);
    }
  }
}

TEST(ReserveDescriptors, OpensNothingAndKeepsNumbersLow) {
  // However much is asked for (more than the process may open, too), the
  // lowest free descriptor stays the lowest free one.
  const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(before, 0);
  ::close(before);
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{1} << 40}) {
    ReserveDescriptors(count);
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(after, before) << count;
    ::close(after);
  }
}

}  // namespace
