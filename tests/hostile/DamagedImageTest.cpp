// Images damaged in one field each, built with the image builder: counts,
// offsets and RVAs past the end or wrapping around 32 bits, import arrays
// without their terminator, the most module references a format can name,
// e_lfanew at the last bytes, a 2 GiB sparse file, and every truncation of a
// small fixture. None may crash, hang or read outside the file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "HostileSupport.h"

namespace {

using velkin::imagegen::Bytes;
using velkin::imagegen::GetU16;
using velkin::imagegen::GetU32;
using velkin::imagegen::NeImage;
using velkin::imagegen::NeLayout;
using velkin::imagegen::PeImage;
using velkin::imagegen::PeLayout;
using velkin::imagegen::PutU16;
using velkin::imagegen::PutU32;

struct COpened {
  bool ok = false;
  int imageType = 0;
  std::set<std::string> modules;
};

class DamagedImage : public HostileTreeFixture {
 protected:
  COpened OpenPath(const std::string& path) {
    CVelkinDoc doc;
    doc.m_bAddToRecentFiles = false;
    COpened out;
    out.ok = doc.OnOpenDocument(path.c_str());
    out.imageType = doc.m_nImageType;
    doc.m_mapModules.ForEach([&](const CString& key, const CString&) { out.modules.insert(key.Str()); });
    return out;
  }
  COpened Open(const Bytes& bytes) {
    const std::string path = tree.Path("image.exe");
    velkin::imagegen::WriteFile(path, bytes);
    return OpenPath(path);
  }
};

Bytes Pe32ThreeImports() {
  return PeImage::Pe32().Import("KERNEL32.dll").Import("USER32.dll").Import("GDI32.dll").Build();
}
Bytes Pe32PlusThreeImports() {
  return PeImage::Pe32Plus().ImportSection(".rdata").Import("KERNEL32.dll").Import("USER32.dll").Import("GDI32.dll").Build();
}
const std::set<std::string> kThree = {"KERNEL32.dll", "USER32.dll", "GDI32.dll"};

// The index of the import section (the last one the builder writes).
int ImportSection(const Bytes& b) { return GetU16(b, PeLayout::FileHeader(b) + 2) - 1; }

struct CDamage {
  const char* name;
  std::function<void(Bytes&)> damage;
  bool ok;                           // what the open operation answers
  std::set<std::string> modules;     // the module table's keys
};

class DamagedPe : public DamagedImage, public ::testing::WithParamInterface<std::tuple<bool, CDamage>> {};

TEST_P(DamagedPe, OpensAsDocumented) {
  const auto& [plus, c] = GetParam();
  Bytes b = plus ? Pe32PlusThreeImports() : Pe32ThreeImports();
  c.damage(b);
  const COpened r = Open(b);
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.modules, c.modules);
  EXPECT_TRUE(messages.texts.empty());
}

const CDamage kPeDamage[] = {
    {"NameRvaPastTheEnd",
     [](Bytes& b) { PutU32(b, PeLayout::ImportDescriptor(b, 1) + 12, 0x7FFFFFF0); },
     true, {"KERNEL32.dll", "GDI32.dll"}},
    {"NameRvaWrapping",
     [](Bytes& b) { PutU32(b, PeLayout::ImportDescriptor(b, 0) + 12, 0xFFFFFFFF); },
     true, {"USER32.dll", "GDI32.dll"}},
    {"ImportDirectoryRvaWrapping",
     [](Bytes& b) { PutU32(b, PeLayout::DataDirectory(b, 1), 0xFFFFFFF0); },
     true, {}},
    {"SectionRawDataPastTheEnd",
     [](Bytes& b) { PutU32(b, PeLayout::SectionHeader(b, ImportSection(b)) + 20, 0xFFFFFFF0); },
     true, {}},
    {"SectionVirtualRangeWrapping",
     // 0xFFFFFFF0 + size: the range must not wrap round to hold small RVAs.
     [](Bytes& b) { PutU32(b, PeLayout::SectionHeader(b, ImportSection(b)) + 12, 0xFFFFFFF0); },
     true, {}},
    {"SectionSizeHuge",
     [](Bytes& b) { PutU32(b, PeLayout::SectionHeader(b, ImportSection(b)) + 16, 0xFFFFFFFF); },
     true, kThree},
    {"SectionCountMax",
     [](Bytes& b) { PutU16(b, PeLayout::FileHeader(b) + 2, 0xFFFF); },
     true, kThree},
    {"OptionalHeaderSizePastTheEnd",
     [](Bytes& b) { PutU16(b, PeLayout::FileHeader(b) + 16, 0xFFFF); },
     true, {}},
    {"DirectoryCountMax",
     [](Bytes& b) { PutU32(b, PeLayout::NumberOfRvaAndSizes(b), 0xFFFFFFFF); },
     true, kThree},
    {"DirectoryCountHidesImports",
     [](Bytes& b) { PutU32(b, PeLayout::NumberOfRvaAndSizes(b), 1); },
     true, {}},
    {"LfanewAtTheLastTwoBytes",
     [](Bytes& b) { PutU32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); },
     false, {}},
    {"LfanewAtTheLastFourBytes",
     [](Bytes& b) {
       PutU32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 4));
       PutU32(b, b.size() - 4, 0x4550);
     },
     true, {}},
    {"LfanewMax",
     [](Bytes& b) { PutU32(b, 0x3C, 0xFFFFFFFF); },
     false, {}},
    {"NameUnterminatedAtTheEnd",
     [](Bytes& b) {
       const std::uint32_t name = PeLayout::ImportName(b, 2);
       b.resize(name + 3);  // "GDI" and no NUL
     },
     true, {"KERNEL32.dll", "USER32.dll"}},
};

INSTANTIATE_TEST_SUITE_P(Damage, DamagedPe, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kPeDamage)),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param) ? "Pe32Plus_" : "Pe32_") +
                                  std::get<1>(p.param).name;
                         });

// Whether name, with its NUL, stands somewhere in the file.
bool FileHoldsName(const Bytes& b, const std::string& name) {
  const std::string needle = name + '\0';
  return std::search(b.begin(), b.end(), needle.begin(), needle.end()) != b.end();
}

TEST_F(DamagedImage, ImportArrayWithoutTerminatorReadsOnWithinTheFile) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Bytes b = plus ? Pe32PlusThreeImports() : Pe32ThreeImports();
    // The all-zero end of the array overwritten: the walk runs on into the
    // lookup tables that follow and takes whatever names their values lead to.
    for (int i = 0; i < 20; ++i) b[PeLayout::ImportDescriptor(b, 3) + i] = 0xAB;
    const COpened r = Open(b);
    EXPECT_TRUE(r.ok);
    for (const std::string& m : kThree) EXPECT_TRUE(r.modules.count(m)) << m;
    for (const std::string& m : r.modules) EXPECT_TRUE(FileHoldsName(b, m)) << m;
  }
}

TEST_F(DamagedImage, ImportArrayWithoutTerminatorStopsAtTheNameCap) {
  // More descriptors than the name block holds, and garbage where the
  // terminator was: only the first kMaxImportNames names are kept.
  PeImage image = PeImage::Pe32();
  std::set<std::string> first;
  for (int i = 0; i < 1100; ++i) {
    const std::string name = "M" + std::to_string(i) + ".dll";
    image.Import(name);
    if (i < 1024) first.insert(name);
  }
  Bytes b = image.Build();
  for (int i = 0; i < 20; ++i) b[PeLayout::ImportDescriptor(b, 1100) + i] = 0xAB;
  const COpened r = Open(b);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.modules, first);
}

TEST_F(DamagedImage, RawDataPastTheVirtualSizeHidesNoSection) {
  // .text maps 0x200 bytes but its raw data runs on over the RVAs of .idata;
  // there it holds a decoy array naming innocent.dll. The loader maps .idata
  // at those RVAs and reads evil.dll.
  Bytes b = PeImage::Pe32()
                .Section(".text", 0x1000, 0x4000)
                .Section(".idata", 0x3000, 0x200)
                .ImportSection(".idata")
                .Import("evil.dll")
                .Build();
  const std::uint32_t text = PeLayout::SectionHeader(b, 0);
  PutU32(b, text + 8, 0x200);
  const std::uint32_t decoy = GetU32(b, text + 20) + 0x2000;  // RVA 0x3000 through .text's raw data
  PutU32(b, decoy + 12, 0x3000 + 0x100);
  velkin::imagegen::PutBytes(b, decoy + 0x100, std::string("innocent.dll\0", 13));
  const COpened r = Open(b);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.modules, (std::set<std::string>{"evil.dll"}));
}

TEST_F(DamagedImage, MostSectionsAndNamesFoundThroughTheSortedTable) {
  // 65 535 sections: decoys in descending address order with no file bytes,
  // the import section, and a decoy that claims the import section's own
  // addresses (zeros only). The decoy stands after the import section in the
  // table, so the import section keeps its addresses; moved before it, it
  // takes them, as the earlier section always does.
  constexpr int kDecoys = 0xFFFF - 3;  // with .text, .idata and the late decoy
  PeImage image = PeImage::Pe32();
  for (int i = 0; i < kDecoys; ++i) {
    image.Section("d" + std::to_string(i), 0x7FFF0000u - 0x1000u * static_cast<std::uint32_t>(i), 0);
  }
  image.Section(".idata", 0x2000, 0x200).ImportSection(".idata");
  image.Section("late", 0x2000, 0);
  std::set<std::string> names;
  for (int i = 0; i < 1023; ++i) {
    names.insert("M" + std::to_string(i) + ".dll");
    image.Import("M" + std::to_string(i) + ".dll");
  }
  Bytes b = image.Build();
  ASSERT_EQ(GetU16(b, PeLayout::FileHeader(b) + 2), 0xFFFF);
  for (int k = 1; k <= kDecoys; ++k) PutU32(b, PeLayout::SectionHeader(b, k) + 8, 0x1000);
  const std::uint32_t late = PeLayout::SectionHeader(b, 0xFFFE);
  PutU32(b, late + 8, 0x100000);  // spans all of .idata and far past it
  EXPECT_EQ(Open(b).modules, names);

  // Swap the late decoy with the import section (header 0xFFFD).
  const std::uint32_t idata = PeLayout::SectionHeader(b, 0xFFFD);
  for (std::uint32_t i = 0; i < 40; ++i) std::swap(b[idata + i], b[late + i]);
  const COpened r = Open(b);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.modules.empty());
}

TEST_F(DamagedImage, NeWithTheMostModuleReferences) {
  // ne_cmod = 65535 over a complete table whose entries all name the real
  // three modules, placed at the end of the file.
  Bytes b = NeImage().Module("KERNEL").Module("USER").Module("GDI").Build();
  const std::uint32_t h = NeLayout::Header(b);
  const std::uint32_t names = NeLayout::ImportedNames(b);
  std::uint16_t offsets[3];
  for (int i = 0; i < 3; ++i) offsets[i] = GetU16(b, NeLayout::ModuleTable(b) + 2 * i);
  (void)names;
  const std::uint32_t table = static_cast<std::uint32_t>(b.size());
  ASSERT_LT(table - h, 0x10000u);
  PutU16(b, h + 40, static_cast<std::uint16_t>(table - h));
  PutU16(b, h + 30, 0xFFFF);
  for (std::uint32_t i = 0; i < 0xFFFF; ++i) PutU16(b, table + 2 * i, offsets[i % 3]);
  const COpened r = Open(b);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.modules, (std::set<std::string>{"KERNEL", "USER", "GDI"}));
}

TEST_F(DamagedImage, NeReferencesPastTheEnd) {
  struct CCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool ok;
    std::set<std::string> modules;
  };
  const CCase cases[] = {
      {"count past the table", [](Bytes& b) { PutU16(b, NeLayout::Header(b) + 30, 0xFFFF); }, true, {"KERNEL", "USER"}},
      {"table past the end", [](Bytes& b) { PutU16(b, NeLayout::Header(b) + 40, 0xFFF0); }, true, {}},
      {"name offset past the end", [](Bytes& b) { PutU16(b, NeLayout::ModuleTable(b), 0xFFF0); }, true, {"USER"}},
      {"name length past the end",
       [](Bytes& b) {
         const std::uint32_t at = NeLayout::ImportedNames(b) + GetU16(b, NeLayout::ModuleTable(b) + 2);
         b.resize(at + 3);
       },
       true, {"KERNEL"}},
      {"header past the end", [](Bytes& b) { PutU16(b, 0x3C, 0xFFFE); }, false, {}},
      {"header in the last bytes",
       [](Bytes& b) {
         PutU16(b, 0x3C, static_cast<std::uint16_t>(b.size() - 2));
         PutU16(b, b.size() - 2, 0x454E);
       },
       false, {}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = NeImage().Module("KERNEL").Module("USER").Build();
    c.damage(b);
    const COpened r = Open(b);
    EXPECT_EQ(r.ok, c.ok);
    if (c.name == std::string("count past the table")) {
      // The entries past the real two are whatever bytes follow; the names
      // they lead to are read from the file, never from past its end.
      EXPECT_TRUE(r.modules.count("KERNEL") && r.modules.count("USER"));
      for (const std::string& m : r.modules) {
        EXPECT_NE(std::search(b.begin(), b.end(), m.begin(), m.end()), b.end()) << m;
      }
    } else {
      EXPECT_EQ(r.modules, c.modules);
    }
  }
}

TEST_F(DamagedImage, TwoGibibyteSparseFile) {
  const std::string path = tree.Path("big.exe");
  velkin::imagegen::WriteFile(path, Pe32ThreeImports());
  constexpr off_t kSize = off_t{2} << 30;
  if (::truncate(path.c_str(), kSize) != 0) GTEST_SKIP() << "the file system refuses a 2 GiB file";
  EXPECT_EQ(OpenPath(path).modules, kThree);

  // The headers at the far end of the file, the import data at its start.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Bytes head = Pe32ThreeImports();
  const std::uint32_t nt = PeLayout::NtHeader(head);
  const std::uint32_t far = static_cast<std::uint32_t>(kSize - 0x1000);
  ASSERT_EQ(::pwrite(fd, head.data() + nt, 0x400, far), 0x400);
  std::uint8_t lfanew[4] = {static_cast<std::uint8_t>(far), static_cast<std::uint8_t>(far >> 8),
                            static_cast<std::uint8_t>(far >> 16), static_cast<std::uint8_t>(far >> 24)};
  ASSERT_EQ(::pwrite(fd, lfanew, 4, 0x3C), 4);
  ::close(fd);
  EXPECT_EQ(OpenPath(path).modules, kThree);
  EXPECT_TRUE(messages.texts.empty());
}

class TruncationSweep : public DamagedImage, public ::testing::WithParamInterface<int> {};

TEST_P(TruncationSweep, EveryPrefixOpensAndNamesOnlyTheFilesModules) {
  const Bytes full = GetParam() == 0   ? Pe32ThreeImports()
                     : GetParam() == 1 ? Pe32PlusThreeImports()
                                       : NeImage().Module("KERNEL").Module("USER").Module("GDI").Build();
  const COpened whole = Open(full);
  ASSERT_TRUE(whole.ok);
  ASSERT_EQ(whole.modules.size(), 3u);
  for (std::size_t len = 0; len < full.size(); ++len) {
    const COpened r = Open(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
    for (const std::string& m : r.modules) {
      EXPECT_TRUE(whole.modules.count(m)) << "prefix " << len << " names " << m;
    }
  }
  EXPECT_TRUE(messages.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, TruncationSweep, ::testing::Values(0, 1, 2), [](const auto& p) {
  return std::string(p.param == 0 ? "Pe32" : p.param == 1 ? "Pe32Plus" : "Ne");
});

}  // namespace
