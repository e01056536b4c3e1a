#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  // The table moved to the end of the file and cut inside its second entry:
  // the half entry is no entry (its low byte alone would name USER).
  ig::Bytes halfEntry = NeImage().Module("KERNEL").Module("USER").Build();
  {
    const std::uint32_t h = NeLayout::Header(halfEntry);
    const std::uint32_t table = NeLayout::ModuleTable(halfEntry);
    const std::uint32_t moved = static_cast<std::uint32_t>(halfEntry.size());
    for (std::uint32_t i = 0; i < 3; ++i) ig::PutU8(halfEntry, moved + i, halfEntry[table + i]);
    ig::PutU16(halfEntry, h + 40, static_cast<std::uint16_t>(moved - h));
  }
  ig::Bytes manyRefs = NeImage().Module("KERNEL").Build();
  ig::PutU16(manyRefs, NeLayout::Header(manyRefs) + 30, 0xFFFF);
  return {
      {"NoModules", NeImage().ExpectedWindows(3, 0).Build(), true, 0, {3, 0}},
      {"LfarlcNot40", NeImage().Lfarlc(0x1C).Module("KERNEL").Build(), true, 0, {0, 0}},
      {"LfarlcOver40", NeImage().Lfarlc(0x50).Module("KERNEL").Build(), true, 0, {0, 0}},
      {"HeaderPast64K", far, false, 0, {0, 0}},
      {"ModuleTableCutShort", shortTable, true, 0, {3, 10}},
      {"ModuleTableCutInAnEntry", halfEntry, true, 1, {3, 10}},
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

TEST_F(ModuleReaderTest, NeNameEndsAtItsNulAndAnEmptyNameIsLeftOut) {
  system.File("KER.DLL");
  auto doc = Open(NeImage()
                      .Module(std::string("KER\0NEL", 7))
                      .Module("")
                      .Module(std::string("\0GDI", 4))
                      .Module("USER")
                      .Build());
  ASSERT_TRUE(opened);
  EXPECT_EQ(Table(*doc), (std::vector<std::pair<std::string, std::string>>{
                             {"KER", system.Path("KER.DLL")}, {"USER", ""}}));
}

// Only the file's bytes up to end are left; the version fields lie at the
// optional header's offsets 48 and 50.
struct CCutVersionCase {
  const char* name;
  std::uint32_t end;  // from the optional header's start
  std::pair<int, int> version;
};

class PeVersionTest : public ModuleReaderTest, public testing::WithParamInterface<CCutVersionCase> {};

TEST_P(PeVersionTest, EachFieldInsideTheFileIsShown) {
  ig::Bytes b = PeImage::Pe32().Subsystem(5, 1).Build();
  b.resize(PeLayout::OptionalHeader(b) + GetParam().end);
  auto doc = Open(b);
  EXPECT_TRUE(opened);
  EXPECT_EQ(doc->GetVersion(), GetParam().version);
  EXPECT_EQ(doc->m_mapModules.GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cut, PeVersionTest,
                         testing::ValuesIn(std::vector<CCutVersionCase>{
                             {"AfterTheMinorVersion", 52, {5, 1}},
                             {"InsideTheMinorVersion", 51, {5, 0}},
                             {"BeforeTheMajorVersion", 49, {0, 0}},
                         }),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModuleReaderTest, UnknownOptionalHeaderMagicIsReadAsPe32) {
  // No loader runs such an image; its table is read as PE32's, the
  // directory count at the PE32 place, whatever the magic says.
  for (const std::uint16_t magic : {0x0000, 0x0107, 0x010C, 0x020C}) {
    SCOPED_TRACE(magic);
    ig::Bytes b = PeImage::Pe32().Subsystem(4, 10).Import("KERNEL32.dll").Build();
    ig::PutU16(b, PeLayout::OptionalHeader(b), magic);
    auto doc = Open(b);
    EXPECT_TRUE(opened);
    ASSERT_EQ(doc->m_mapModules.GetCount(), 1);
    CString path;
    EXPECT_TRUE(doc->m_mapModules.Lookup("KERNEL32.dll", path));
    EXPECT_EQ(doc->GetVersion(), std::make_pair(4, 10));
  }
}

TEST_F(ModuleReaderTest, PeReadErrorIsReportedNotTakenForTheEnd) {
  // The descriptor is swapped, after the open, for one that cannot be read:
  // every pread fails (EBADF), as a failing disk fails them with EIO.
  tree.File("KERNEL32.dll");
  const std::string path = tree.Path("app.exe");
  ig::WriteFile(path, PeImage::Pe32().Import("KERNEL32.dll").Build());
  CFile file;
  CFileException openError;
  ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead, &openError));
  const int writeOnly = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  ASSERT_EQ(::dup2(writeOnly, file.m_hFile), file.m_hFile);
  ::close(writeOnly);

  CVelkinDoc doc;
  try {
    doc.ReadModuleReferences(file);
    ADD_FAILURE() << "the failed reads were taken for the end of the file";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_lOsError, EBADF);
    EXPECT_EQ(FileOpenFailureMessage(e, path), "An unexpected error occured while reading " + path + ".");
  }
  EXPECT_EQ(doc.m_nImageType, 0);
  EXPECT_EQ(doc.m_mapModules.GetCount(), 0);
}

}  // namespace
