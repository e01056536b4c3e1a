#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/Fixtures.h"

namespace {

using ig::NeImage;
using ig::NeLayout;
using ig::PeImage;
using ig::PeLayout;

class ModuleReaderTest : public testing::Test {
 protected:
  // Writes bytes as name in the tree and opens them as a document.
  std::unique_ptr<CVelkinDoc> Open(const ig::Bytes& bytes, const std::string& name = "app.exe") {
    const std::string path = tree.Path(name);
    ig::WriteFile(path, bytes);
    auto doc = std::make_unique<CVelkinDoc>();
    opened = doc->OnOpenDocument(path.c_str());
    return doc;
  }
  CTempTree tree;
  CTempTree system;
  CLocatorDirs locator{{system.Root()}};
  CRecordingServices services;
  bool opened = false;
};

TEST_F(ModuleReaderTest, PeTableKeepsTheFileSpellingAndResolvesBesideTheFileFirst) {
  tree.File("KERNEL32.DLL");
  system.File("kernel32.dll");
  system.File("USER32.DLL");
  auto doc = Open(PeImage::Pe32().Subsystem(5, 1).Import("kernel32.dll").Import("USER32.dll").Import("USER32.dll")
                      .Import("nowhere.dll").Build());
  ASSERT_TRUE(opened);
  EXPECT_EQ(doc->m_nImageType, kSigPE);
  EXPECT_EQ(doc->GetVersion(), std::make_pair(5, 1));
  auto rows = Table(*doc);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"USER32.dll", system.Path("USER32.DLL")},
                      {"kernel32.dll", tree.Path("KERNEL32.DLL")},
                      {"nowhere.dll", ""},
                  }));
  EXPECT_TRUE(services.messages.empty());
}

TEST_F(ModuleReaderTest, Pe32PlusProgramListsItsModules) {
  system.File("msvcrt.dll");
  auto doc = Open(PeImage::Pe32Plus().Subsystem(6, 0).Section(".rdata", 0x2000, 0x200).ImportSection(".rdata")
                      .Import("KERNEL32.dll").Import("msvcrt.dll").Build());
  ASSERT_TRUE(opened);
  EXPECT_EQ(doc->m_eMachine, EImageMachine::amd64);
  EXPECT_EQ(doc->GetVersion(), std::make_pair(6, 0));
  EXPECT_EQ(doc->m_mapModules.GetCount(), 2);
  EXPECT_EQ(*doc->m_mapModules.Find("msvcrt.dll"), CString(system.Path("msvcrt.dll")));
}

TEST_F(ModuleReaderTest, NeNamesAreLookedUpWithDll) {
  system.File("KERNEL.DLL");
  auto doc = Open(NeImage().Module("KERNEL").Module("USER").Module("GDI").ExpectedWindows(3, 10).Build());
  ASSERT_TRUE(opened);
  EXPECT_EQ(doc->m_nImageType, kSigNE);
  EXPECT_EQ(doc->GetVersion(), std::make_pair(3, 10));
  EXPECT_EQ(Table(*doc), (std::vector<std::pair<std::string, std::string>>{
                             {"GDI", ""}, {"USER", ""}, {"KERNEL", system.Path("KERNEL.DLL")}}));
}

struct CNeCase {
  const char* name;
  ig::Bytes bytes;
  bool result;
  int modules;
  std::pair<int, int> version;
};

std::vector<CNeCase> NeCases() {
  // The header at 0x10080 is missed: only the low 16 bits of e_lfanew count,
  // and at 0x80 there is no NE header.
  ig::Bytes far = NeImage().HeaderOffset(0x10080).Module("KERNEL").Build();
  ig::Bytes shortTable = NeImage().Module("KERNEL").Module("USER").Build();
  // One whole entry and one byte are left; the names, which follow, are gone.
  shortTable.resize(NeLayout::ModuleTable(shortTable) + 3);
  ig::Bytes nameCut = NeImage().Module("KERNEL").Module("USERLONGNAME").Build();
  // Point the second entry at the very end of the file.
  ig::PutU16(nameCut, NeLayout::ModuleTable(nameCut) + 2,
             static_cast<std::uint16_t>(nameCut.size() - 2 - NeLayout::ImportedNames(nameCut)));
  ig::PutU8(nameCut, nameCut.size() - 2, 200);
  ig::Bytes manyRefs = NeImage().Module("KERNEL").Build();
  ig::PutU16(manyRefs, NeLayout::Header(manyRefs) + 30, 0xFFFF);
  return {
      {"NoModules", NeImage().ExpectedWindows(3, 0).Build(), true, 0, {3, 0}},
      {"LfarlcNot40", NeImage().Lfarlc(0x1C).Module("KERNEL").Build(), true, 0, {0, 0}},
      {"HeaderPast64K", far, false, 0, {0, 0}},
      {"ModuleTableCutShort", shortTable, true, 0, {3, 10}},
      {"NamePastTheEnd", nameCut, true, 1, {3, 10}},
      {"CountPastTheEnd", manyRefs, true, -1, {3, 10}},  // the bytes after the table are read as entries
  };
}

class NeReaderTest : public ModuleReaderTest, public testing::WithParamInterface<CNeCase> {};

TEST_P(NeReaderTest, DamagedAndOddFiles) {
  auto doc = Open(GetParam().bytes);
  EXPECT_EQ(opened, GetParam().result);
  EXPECT_EQ(doc->m_nImageType, kSigNE);
  if (GetParam().modules >= 0) {
    EXPECT_EQ(doc->m_mapModules.GetCount(), GetParam().modules);
  } else {
    EXPECT_TRUE(doc->m_mapModules.Find("KERNEL") != nullptr);
  }
  EXPECT_EQ(doc->GetVersion(), GetParam().version);
  EXPECT_TRUE(services.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Ne, NeReaderTest, testing::ValuesIn(NeCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModuleReaderTest, OtherImagesAreRefusedWithTheirType) {
  for (const auto& [bytes, type] : std::vector<std::pair<ig::Bytes, int>>{
           {ig::LeImage(), kSigLE}, {ig::MzOnly(), kSigMZ}, {ig::Bytes{'h', 'e', 'l', 'l', 'o'}, kSigNone}}) {
    auto doc = Open(bytes);
    EXPECT_FALSE(opened);
    EXPECT_EQ(doc->m_nImageType, type);
  }
  auto empty = Open({});
  EXPECT_FALSE(opened);
  EXPECT_EQ(empty->m_nImageType, 0);
  EXPECT_TRUE(services.messages.empty());
}

}  // namespace
