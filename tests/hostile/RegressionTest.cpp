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
