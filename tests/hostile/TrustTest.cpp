// What the program trusts: no file, name or profile value it reads can make
// it run anything, look outside the tree it was given, or write anywhere but
// the profile file.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "HostileSupport.h"
#include "platform/ProfileFile.h"

namespace {

using velkin::imagegen::PeImage;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every entry under root with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> Snapshot(const std::string& root) {
  std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = {static_cast<std::uintmax_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_nsec) +
                                                                             st.st_mtim.tv_sec * 1000000000ll};
  }
  return out;
}

class Trust : public HostileTreeFixture {};

TEST_F(Trust, ProfileRefusesWhatWouldForgeOtherKeys) {
  const std::string ini = tree.File("velkin.INI", "[Search]\nRoot=/home/user\n\n[Settings]\nA=1\n");
  const std::string before = ReadAll(ini);
  struct CCase {
    const char* section;
    const char* key;
    std::string value;
  };
  const CCase refused[] = {
      {"Search", "Root", "/tmp\n[Settings]\nA=2"},
      {"Search", "Root", "/tmp\rA=2"},
      {"Search", "Root", std::string("/tmp\0A=2", 8)},
      {"Search", "Root=x", "y"},
      {"Search", "[Settings]", "y"},
      {"Search", ";comment", "y"},
      {"Search]\n[Settings", "A", "2"},
      {"Search", "Ro\not", "y"},
      {"", "Root", "y"},
  };
  for (const CCase& c : refused) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, ini));
  }
  EXPECT_EQ(ReadAll(ini), before);
  EXPECT_EQ(GetPrivateProfileString("Settings", "A", "", ini, 260), "1");
}

TEST_F(Trust, ModuleNamesWithADirectoryPartStayInsideTheRoot) {
  // Outside the root, a file each name would reach if it were followed.
  CTempTree outside;
  outside.File("x.DLL", "outside");
  const std::string inside = tree.File("sub/x.DLL", "inside");
  const std::string passwd = tree.File("sub/passwd", "inside");
  const auto doc = DocFor(tree.Path("app.exe"));
  for (const std::string& name : {outside.Path("x.DLL"), std::string("../../x.DLL"), std::string("..\\..\\x.DLL"),
                                 std::string("sub/../../x.DLL")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ToSet(*doc->FindProviders(name.c_str())), (std::set<std::string>{inside}));
  }
  // Only the last component counts: "/etc/passwd" looks for files named passwd.
  EXPECT_EQ(ToSet(*doc->FindProviders("/etc/passwd")), (std::set<std::string>{passwd}));
}

TEST_F(Trust, ImportedNamesWithADirectoryPartAreCheckedAtThatPathOnly) {
  // The module exists beside the image, but the names point elsewhere; they
  // must not be found by searching for their last component.
  tree.File("app/KERNEL32.DLL");
  const std::string sibling = tree.File("other/EVIL.dll");
  const std::string image = tree.File("app/app.exe");
  velkin::imagegen::WriteFile(image, PeImage::Pe32()
                                         .Import("sub/KERNEL32.DLL")
                                         .Import("sub\\KERNEL32.DLL")
                                         .Import("../other/EVIL.dll")
                                         .Import("/nonexistent/KERNEL32.DLL")
                                         .Build());
  CVelkinDoc doc;
  doc.m_bAddToRecentFiles = false;
  ASSERT_TRUE(doc.OnOpenDocument(image.c_str()));
  std::map<std::string, std::string> table;
  doc.m_mapModules.ForEach([&](const CString& k, const CString& v) { table[k.Str()] = v.Str(); });
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"sub/KERNEL32.DLL", ""},
                                                       {"sub\\KERNEL32.DLL", ""},
                                                       {"../other/EVIL.dll", sibling},
                                                       {"/nonexistent/KERNEL32.DLL", ""}}));
}

TEST_F(Trust, SearchingAndOpeningWriteNothing) {
  WritePe("a/U.EXE", {"TARGET.dll", "$(touch PWNED).dll"});
  WritePe("a/b/V.DLL", {"TARGET.dll", "`touch PWNED`"}, true);
  tree.File("a/TARGET.dll");
  const auto before = Snapshot(tree.Root());
  const auto doc = DocFor(tree.Path("a/TARGET.dll"));
  EXPECT_EQ(doc->LocateUsage()->GetSize(), 2);
  EXPECT_EQ(doc->FindProviders("TARGET.dll")->GetSize(), 1);
  EXPECT_EQ(Snapshot(tree.Root()), before);
}

}  // namespace
