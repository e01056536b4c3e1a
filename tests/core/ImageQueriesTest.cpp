#include <gtest/gtest.h>

#include <cstring>

#include "tests/core/Fixtures.h"

namespace {

using ig::PeImage;
using ig::PeLayout;
using ig::PutU16;
using ig::PutU32;

struct CSignatureCase {
  const char* name;
  ig::Bytes bytes;
  int expected;
};

ig::Bytes WithNewHeader(const char* sig4) {
  ig::Bytes b = ig::MzOnly();
  const std::uint32_t n = ig::GetU32(b, 0x3C);
  for (int i = 0; i < 4; ++i) ig::PutU8(b, n + i, static_cast<std::uint8_t>(sig4[i]));
  return b;
}

std::vector<CSignatureCase> SignatureCases() {
  ig::Bytes lfanewPastEnd = ig::MzOnly();
  PutU32(lfanewPastEnd, 0x3C, 0x7FFFFFF0);
  ig::Bytes lfanewLastTwoBytes = ig::MzOnly();
  lfanewLastTwoBytes.resize(0x40);
  lfanewLastTwoBytes.push_back('N');
  lfanewLastTwoBytes.push_back('E');
  PutU32(lfanewLastTwoBytes, 0x3C, 0x40);
  ig::Bytes shortMz = {'M', 'Z'};
  return {
      {"NotMz", ig::Bytes{'Z', 'M', 0, 0}, kSigNone},
      {"PeAfterMz", PeImage::Pe32().Build(), kSigPE},
      {"Pe32Plus", PeImage::Pe32Plus().Build(), kSigPE},
      {"NeAnyTail", WithNewHeader("NE\x12\x34"), kSigNE},
      {"LeAnyTail", WithNewHeader("LE\xFF\xFF"), kSigLE},
      {"PeNonZeroTail", WithNewHeader("PE\x01\x00"), kSigMZ},
      {"PlainMz", ig::MzOnly(), kSigMZ},
      {"LfanewPastEnd", lfanewPastEnd, kSigMZ},
      {"NeAtTheLastTwoBytes", lfanewLastTwoBytes, kSigNE},
      {"MzWithoutNewHeader", shortMz, kSigMZ},
  };
}

class SignatureTest : public testing::TestWithParam<CSignatureCase> {};

TEST_P(SignatureTest, Classifies) {
  CImageFile file(GetParam().bytes);
  ASSERT_TRUE(file.Image().IsMapped());
  EXPECT_EQ(ImageSignature(file.Image()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Images, SignatureTest, testing::ValuesIn(SignatureCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DirectoryPointer, IndexMustBeBelowTheDirectoryCount) {
  ig::Bytes b = PeImage::Pe32().Import("KERNEL32.dll").Build();
  PutU32(b, PeLayout::NumberOfRvaAndSizes(b), 1);
  CImageFile file(b);
  EXPECT_FALSE(DirectoryPointer(file.Image(), 1).has_value());
  EXPECT_TRUE(ImportNames(file.Image()).empty());
}

TEST(DirectoryPointer, RvaInTheUninitialisedTailLiesInNoSection) {
  ig::Bytes b = PeImage::Pe32().Import("KERNEL32.dll").Build();
  const std::uint32_t dir = PeLayout::DataDirectory(b, 1);
  const std::uint32_t rva = ig::GetU32(b, dir);
  // Shrink the raw size of the import section so the directory lies past it.
  const std::uint32_t sec = PeLayout::SectionHeader(b, 1);
  ASSERT_EQ(ig::GetU32(b, sec + 12), rva);
  PutU32(b, sec + 16, 0);
  CImageFile file(b);
  EXPECT_FALSE(DirectoryPointer(file.Image(), 1).has_value());
}

TEST(DirectoryPointer, EarlierSectionWinsWhenTwoCoverTheRva) {
  // A bogus first section claims the import RVA but points at zeros.
  ig::Bytes b = PeImage::Pe32().Import("KERNEL32.dll").Build();
  const std::uint32_t rva = ig::GetU32(b, PeLayout::DataDirectory(b, 1));
  const std::uint32_t text = PeLayout::SectionHeader(b, 0);
  PutU32(b, text + 12, rva);     // VirtualAddress
  PutU32(b, text + 16, 0x200);   // SizeOfRawData
  PutU32(b, text + 20, 0x40);    // PointerToRawData: inside the (zero) DOS stub area
  CImageFile file(b);
  const auto dir = DirectoryPointer(file.Image(), 1);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->Offset(), 0x40u);
}

TEST(FindSectionHeader, MatchesTheWholeNameWithCase) {
  CImageFile file(PeImage::Pe32().Section(".idata2", 0x3000, 0x200).Section(".IDATA", 0x4000, 0x200).Build());
  std::uint8_t header[kSectionHeaderSize];
  EXPECT_FALSE(FindSectionHeader(file.Image(), header, ".idata"));
  ASSERT_TRUE(FindSectionHeader(file.Image(), header, ".IDATA"));
  EXPECT_EQ(header[12] | header[13] << 8, 0x4000);
  EXPECT_TRUE(FindSectionHeader(file.Image(), header, ".text"));
}

TEST(ListImportModules, NamesInDescriptorOrderDuplicatesKept) {
  CImageFile file(PeImage::Pe32().Import("USER32.dll").Import("kernel32.dll").Import("USER32.dll").Build());
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"USER32.dll", "kernel32.dll", "USER32.dll"}));
}

TEST(ListImportModules, FoundThroughWhicheverSectionHoldsThem) {
  // The usual layout of one major toolchain: imports merged into .rdata.
  for (PeImage img : {PeImage::Pe32(), PeImage::Pe32Plus()}) {
    CImageFile file(img.Section(".rdata", 0x2000, 0x400).ImportSection(".rdata").Import("KERNEL32.dll").Import(
        "msvcrt.dll").Build());
    EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
  }
}

TEST(ListImportModules, Pe32PlusReadsItsOwnDirectoryPositions) {
  ig::Bytes b = PeImage::Pe32Plus().Import("KERNEL32.dll").Import("ntdll.dll").Build();
  // The PE32 position of the import directory lies inside the PE32+ one's
  // neighbours; wipe it to prove it is not what is read.
  const std::uint32_t opt = PeLayout::OptionalHeader(b);
  PutU32(b, opt + 96 + 8, 0);
  CImageFile file(b);
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"KERNEL32.dll", "ntdll.dll"}));
}

TEST(ListImportModules, SectionTableFoundThroughSizeOfOptionalHeader) {
  ig::Bytes b = PeImage::Pe32().Import("KERNEL32.dll").Build();
  // Move the section table 16 bytes further and say so in the file header.
  const std::uint32_t table = PeLayout::SectionTable(b);
  const std::uint16_t count = ig::GetU16(b, PeLayout::FileHeader(b) + 2);
  ig::Bytes moved(b.begin() + table, b.begin() + table + 40 * count);
  for (std::size_t i = 0; i < moved.size(); ++i) ig::PutU8(b, table + 16 + i, moved[i]);
  PutU16(b, PeLayout::FileHeader(b) + 16, static_cast<std::uint16_t>(224 + 16));
  CImageFile file(b);
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"KERNEL32.dll"}));
}

TEST(ListImportModules, EmptyOrAbsentDirectoryGivesNoBlock) {
  ig::Bytes first = PeImage::Pe32().Import("KERNEL32.dll").Build();
  PutU32(first, PeLayout::ImportDescriptor(first, 0) + 12, 0);
  for (const ig::Bytes& b : {first, PeImage::Pe32().Build(), PeImage::Pe32().ImportSection(".idata").Build()}) {
    CImageFile file(b);
    std::unique_ptr<char[]> block;
    EXPECT_EQ(ListImportModules(file.Image(), &block), 0);
    EXPECT_EQ(block, nullptr);
  }
}

TEST(ListImportModules, DamagedNamesAreLeftOut) {
  ig::Bytes b = PeImage::Pe32().Import("A.dll").Import("B.dll").Import("C.dll").Build();
  PutU32(b, PeLayout::ImportDescriptor(b, 0) + 12, 0xFFFFFFF0);  // RVA in no section, wraps when added
  // The last name loses its terminator and runs to the end of the file.
  const std::uint32_t last = PeLayout::ImportName(b, 2);
  b.resize(last + 5);
  std::memcpy(b.data() + last, "C.dll", 5);
  CImageFile file(b);
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"B.dll"}));
}

TEST(ListImportModules, AtMostTheNameCapAndAnUnterminatedArrayEnds) {
  PeImage img = PeImage::Pe32();
  for (int i = 0; i < kMaxImportNames + 10; ++i) img.Import("M" + std::to_string(i) + ".dll");
  ig::Bytes b = img.Build();
  CImageFile file(b);
  const auto names = ImportNames(file.Image());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kMaxImportNames));
  EXPECT_EQ(names.front(), "M0.dll");
  EXPECT_EQ(names.back(), "M1023.dll");
}

}  // namespace
