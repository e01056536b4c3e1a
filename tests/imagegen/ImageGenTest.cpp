// Reads built images back through the layout helpers, the way the reader
// tests use them, so a wrong offset in the builder or in a helper shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/imagegen/ImageGen.h"

namespace {

using namespace velkin::imagegen;

std::string CStringAt(const Bytes& b, std::size_t off) {
  std::string s;
  while (GetU8(b, off) != 0) {
    s += static_cast<char>(GetU8(b, off++));
  }
  return s;
}

// Walks the import descriptors until one has a zero name RVA, the field at offset 12. That is the
// empty descriptor that closes the array, so an image without one must not be passed in.
std::vector<std::string> PeImportNames(const Bytes& b) {
  std::vector<std::string> names;
  for (int i = 0; GetU32(b, PeLayout::ImportDescriptor(b, i) + 12) != 0; ++i) {
    names.push_back(CStringAt(b, PeLayout::ImportName(b, i)));
  }
  return names;
}

// What the headers must hold for one PE format. The values are written out rather than taken from
// the builder, so a wrong constant there cannot confirm itself.
struct PeCase {
  const char* name;
  bool plus;
  std::uint16_t magic;
  std::uint16_t machine;
  std::uint32_t optSize;
};

// Lets GoogleTest show the case's name in place of its raw bytes.
void PrintTo(const PeCase& c, std::ostream* os) { *os << c.name; }

class PeReadBack : public testing::TestWithParam<PeCase> {
 protected:
  PeImage Builder() const { return GetParam().plus ? PeImage::Pe32Plus() : PeImage::Pe32(); }
};

// KERNEL32.dll is imported twice to show that the builder keeps duplicates and their order instead
// of merging them.
TEST_P(PeReadBack, HeadersAndImports) {
  const PeCase& c = GetParam();
  const std::vector<std::string> modules = {"KERNEL32.dll", "USER32.dll", "KERNEL32.dll"};
  PeImage builder = Builder();
  for (const std::string& m : modules) {
    builder.Import(m, {"A", "LongerName"});
  }
  const Bytes img = builder.LfaNew(0xC8).Build();

  EXPECT_EQ(GetU16(img, 0), 0x5A4D);
  ASSERT_EQ(PeLayout::NtHeader(img), 0xC8u);
  EXPECT_EQ(GetU32(img, PeLayout::NtHeader(img)), 0x00004550u);
  EXPECT_EQ(GetU16(img, PeLayout::FileHeader(img)), c.machine);
  EXPECT_EQ(GetU16(img, PeLayout::OptionalHeader(img)), c.magic);
  EXPECT_EQ(GetU16(img, PeLayout::FileHeader(img) + 16), c.optSize);
  EXPECT_EQ(PeLayout::SectionTable(img), PeLayout::OptionalHeader(img) + c.optSize);
  EXPECT_EQ(GetU32(img, PeLayout::NumberOfRvaAndSizes(img)), 16u);

  // .text then .idata, the latter holding the descriptor array.
  ASSERT_EQ(GetU16(img, PeLayout::FileHeader(img) + 2), 2);
  // A section name is an 8-byte field padded with NULs, so these short names end inside it and can
  // be read as C strings.
  EXPECT_EQ(CStringAt(img, PeLayout::SectionHeader(img, 0)), ".text");
  EXPECT_EQ(CStringAt(img, PeLayout::SectionHeader(img, 1)), ".idata");
  const std::uint32_t idata = PeLayout::SectionHeader(img, 1);
  // Data directory 1 is the import directory. Its RVA equals the section's virtual address at
  // offset 12, so the descriptors start at the first byte of .idata.
  EXPECT_EQ(GetU32(img, PeLayout::DataDirectory(img, 1)), GetU32(img, idata + 12));
  // The size counts the closing empty descriptor: 20 * (3 + 1) = 80 bytes.
  EXPECT_EQ(GetU32(img, PeLayout::DataDirectory(img, 1) + 4), 20u * (modules.size() + 1));
  // Offset 20 is the section's file position, which has to be a multiple of the 0x200 file
  // alignment.
  EXPECT_EQ(GetU32(img, idata + 20) % 0x200, 0u);

  EXPECT_EQ(PeImportNames(img), modules);

  // Each ILT entry reaches a hint/name entry; the thunk width follows the format.
  const std::uint32_t ilt = PeLayout::RvaToOffset(img, GetU32(img, PeLayout::ImportDescriptor(img, 1)));
  const std::uint32_t thunk = c.plus ? 8 : 4;
  // A hint/name entry starts with a 16-bit hint, and the + 2 steps over it to the name.
  EXPECT_EQ(CStringAt(img, PeLayout::RvaToOffset(img, GetU32(img, ilt)) + 2), "A");
  EXPECT_EQ(CStringAt(img, PeLayout::RvaToOffset(img, GetU32(img, ilt + thunk)) + 2), "LongerName");
  // Two functions were imported, so the third thunk is the zero that ends the table.
  EXPECT_EQ(GetU32(img, ilt + 2 * thunk), 0u);
  if (c.plus) {
    // The upper half of the 8-byte thunk is zero, so the 32-bit reads above saw the whole RVA.
    EXPECT_EQ(GetU32(img, ilt + 4), 0u);
  }
}

// The imports go into a section that the caller declared. The count stays at three, .text and the
// two extras, with no .idata added, and .rdata keeps its raw size of 0x400.
TEST_P(PeReadBack, ImportsInANamedExtraSection) {
  const Bytes img = Builder()
                        .Section(".rdata", 0x2000, 0x400)
                        .Section(".data", 0x3000, 0x200)
                        .ImportSection(".rdata")
                        .Import("zlib1.dll")
                        .Build();
  ASSERT_EQ(GetU16(img, PeLayout::FileHeader(img) + 2), 3);
  EXPECT_EQ(GetU32(img, PeLayout::DataDirectory(img, 1)), 0x2000u);
  EXPECT_EQ(GetU32(img, PeLayout::SectionHeader(img, 1) + 16), 0x400u);
  EXPECT_EQ(PeImportNames(img), std::vector<std::string>{"zlib1.dll"});
}

TEST_P(PeReadBack, NoImportsMeansNoDirectoryAndNoSection) {
  const Bytes img = Builder().Dll().Build();
  EXPECT_EQ(GetU32(img, PeLayout::DataDirectory(img, 1)), 0u);
  EXPECT_EQ(GetU32(img, PeLayout::DataDirectory(img, 1) + 4), 0u);
  EXPECT_EQ(GetU16(img, PeLayout::FileHeader(img) + 2), 1);
  // Offset 18 holds the characteristics, where 0x2000 marks a DLL.
  EXPECT_NE(GetU16(img, PeLayout::FileHeader(img) + 18) & 0x2000, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PeReadBack,
                         testing::Values(PeCase{"Pe32", false, 0x10B, 0x14C, 224},
                                         PeCase{"Pe32Plus", true, 0x20B, 0x8664, 240}),
                         [](const auto& i) { return std::string(i.param.name); });

// The helpers follow the bytes in the image, not what the builder meant. With the optional header
// size cut from 224 to 200, the section table is found 24 bytes earlier.
TEST(PeLayoutTest, FollowsDamagedHeaders) {
  Bytes img = PeImage::Pe32().Import("KERNEL32.dll").Build();
  const std::uint32_t table = PeLayout::SectionTable(img);
  PutU16(img, PeLayout::FileHeader(img) + 16, 200);
  EXPECT_EQ(PeLayout::SectionTable(img), table - 24);
  // The field at 0x3C gives the position of the PE header. This value lies far beyond the end of
  // the image, so the lookup must throw instead of reading there.
  PutU32(img, 0x3C, 0xFFFFFF00);
  EXPECT_THROW(PeLayout::SectionTable(img), std::out_of_range);
}

// Reads the module names in two steps: each 16-bit entry of the module table is an offset into the
// imported names, where a length byte comes before the text. The count is at offset 30 of the
// header.
std::vector<std::string> NeModuleNames(const Bytes& b) {
  const std::uint32_t h = NeLayout::Header(b);
  std::vector<std::string> names;
  for (std::uint16_t i = 0; i < GetU16(b, h + 30); ++i) {
    const std::uint32_t name = NeLayout::ImportedNames(b) + GetU16(b, NeLayout::ModuleTable(b) + 2u * i);
    const std::uint8_t len = GetU8(b, name);
    names.emplace_back(b.begin() + name + 1, b.begin() + name + 1 + len);
  }
  return names;
}

TEST(NeReadBack, HeaderAndModuleNames) {
  const Bytes img = NeImage()
                        .HeaderOffset(0x100)
                        .Lfarlc(0x42)
                        .ExpectedWindows(3, 0)
                        .Module("KERNEL")
                        .Module("USER")
                        .Module("KERNEL")
                        .Build();
  ASSERT_EQ(NeLayout::Header(img), 0x100u);
  EXPECT_EQ(GetU16(img, 0x18), 0x42);
  EXPECT_EQ(GetU16(img, 0x100), 0x454E);
  EXPECT_EQ(GetU8(img, 0x100 + 54), 2);
  // The major version is in the high byte, so ExpectedWindows(3, 0) is stored as 0x0300.
  EXPECT_EQ(GetU16(img, 0x100 + 62), 0x0300);
  // The name table opens with an empty name, a single zero length byte.
  EXPECT_EQ(GetU8(img, NeLayout::ImportedNames(img)), 0);
  EXPECT_EQ(NeModuleNames(img), (std::vector<std::string>{"KERNEL", "USER", "KERNEL"}));
  // Two references to the same name point at two copies.
  EXPECT_NE(GetU16(img, NeLayout::ModuleTable(img)), GetU16(img, NeLayout::ModuleTable(img) + 4));
}

TEST(NeReadBack, LibraryBitAndEmptyModuleTable) {
  const Bytes lib = NeImage().Dll().Build();
  const std::uint32_t h = NeLayout::Header(lib);
  EXPECT_NE(GetU16(lib, h + 12) & 0x8000, 0);
  EXPECT_EQ(GetU16(lib, h + 30), 0);
  EXPECT_TRUE(NeModuleNames(lib).empty());
  // Reusing h works because both images are built with the same default header offset.
  EXPECT_EQ(GetU16(NeImage().Build(), h + 12) & 0x8000, 0);
}

// MzOnly still has a value at 0x3C, but what it points to is neither a PE nor an NE signature.
TEST(OtherSignatures, MzOnlyAndLe) {
  const Bytes mz = MzOnly();
  const std::uint32_t lfanew = GetU32(mz, 0x3C);
  EXPECT_EQ(GetU16(mz, 0), 0x5A4D);
  EXPECT_NE(GetU16(mz, lfanew), 0x4550);
  EXPECT_NE(GetU16(mz, lfanew), 0x454E);
  const Bytes le = LeImage();
  EXPECT_EQ(GetU16(le, GetU32(le, 0x3C)), 0x454C);
}

}  // namespace
