// Faults the fuzzers and the hostile-input tests found, one test each, named
// after the fault.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <set>

#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"
#include "platform/ProfileFile.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file ending in a lone carriage return: the new key was put after it as if
// the line were ended, joined the last line, and could not be read back.
TEST(FuzzRegression, ProfileKeyAfterAFinalCarriageReturnGetsItsOwnLine) {
  CTempTree tree;
  const std::string ini = tree.File("velkin.INI", "[Recent File List]\r\nFile1=\"a\"\r\r");
  const std::string file1 = GetPrivateProfileString("Recent File List", "File1", "", ini, 260);
  ASSERT_TRUE(WritePrivateProfileString("Recent File List", "File2", " spaced ", ini));
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File2", "", ini, 260), " spaced ");
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File1", "", ini, 260), file1);
  EXPECT_EQ(ReadAll(ini).substr(0, 33), "[Recent File List]\r\nFile1=\"a\"\r\r\r\n");
}

// A descriptor whose name is empty (its RVA points at a NUL byte) put an
// empty string into the name block, which ends the list there: every module
// named after it was dropped.
TEST(HostileRegression, EmptyImportNameDoesNotHideTheNamesAfterIt) {
  using velkin::imagegen::PeLayout;
  CTempTree tree;
  CCwdRestorer cwd;
  CModuleLocator::Instance().SetDirsForTesting({});
  for (auto image : {velkin::imagegen::PeImage::Pe32(), velkin::imagegen::PeImage::Pe32Plus()}) {
    velkin::imagegen::Bytes b = image.Import("KERNEL32.dll").Import("USER32.dll").Import("GDI32.dll").Build();
    const std::uint32_t name = PeLayout::ImportDescriptor(b, 0) + 12;
    // The NUL that ends "KERNEL32.dll".
    velkin::imagegen::PutU32(b, name, velkin::imagegen::GetU32(b, name) + 12);
    const std::string path = tree.Path("app.exe");
    velkin::imagegen::WriteFile(path, b);
    CVelkinDoc doc;
    doc.m_bAddToRecentFiles = false;
    ASSERT_TRUE(doc.OnOpenDocument(path.c_str()));
    std::set<std::string> modules;
    doc.m_mapModules.ForEach([&](const CString& key, const CString&) { modules.insert(key.Str()); });
    EXPECT_EQ(modules, (std::set<std::string>{"USER32.dll", "GDI32.dll"}));
  }
  CModuleLocator::Instance().ClearDirsForTesting();
}

}  // namespace

namespace {

// Writes after a file whose last line ends in a bare carriage return. Ending
// that line with "\n" alone turned the CR into a CRLF and changed the line:
// an unfinished "[Recent File List\r" became a header of the section being
// added (so the key went to a second section and could not be read back), and
// "x=1\r" lost the CR of its value.
struct CBareCrCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  const char* value;
  const char* otherKey;        // a key of section that must keep its value; null for none
  const char* otherValue;
};

void PrintTo(const CBareCrCase& c, std::ostream* os) { *os << c.name; }

class ProfileAfterBareCr : public testing::TestWithParam<CBareCrCase> {};

TEST_P(ProfileAfterBareCr, NewKeyReadsBackAndTheOldLineKeepsItsText) {
  const CBareCrCase& c = GetParam();
  CTempTree tree;
  const std::string ini = tree.File("velkin.INI", c.content);
  if (c.otherKey != nullptr) {
    ASSERT_EQ(GetPrivateProfileString(c.section, c.otherKey, "", ini, 260), c.otherValue);
  }
  ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, ini));
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "", ini, 260), c.value);
  if (c.otherKey != nullptr) {
    EXPECT_EQ(GetPrivateProfileString(c.section, c.otherKey, "", ini, 260), c.otherValue);
  }
  EXPECT_EQ(ReadAll(ini).substr(0, c.content.size()), c.content) << "the old bytes stay as they were";
}

const CBareCrCase kBareCrCases[] = {
    {"AppendAfterUnfinishedHeader", "\xEF\xBB\xBF[Recent File List\r", "Recent File List", "File1", "a", nullptr,
     nullptr},
    {"InsertAfterValueEndingInCr", "[S]\nx=1\r", "S", "y", "2", "x", "1\r"},
    {"InsertIntoCrlfFileAfterBareCr", "[S]\r\nx=1\r", "S", "y", "2", "x", "1\r"},
};

INSTANTIATE_TEST_SUITE_P(FuzzRegression, ProfileAfterBareCr, testing::ValuesIn(kBareCrCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
