#include <gtest/gtest.h>

#include <cstdio>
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

TEST(DirectoryPointer, RvaInTheUninitialisedTailHasNoFileBytes) {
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

// An image whose sections stand where the address cases below need them:
//   .text  VA 0x1000 VirtualSize 3       raw 0x200 (the builder's)
//   .a     VA 0x2000 VirtualSize 0x400   raw 0x200: a zero-filled tail
//   .b     VA 0x2400 VirtualSize 0x200   raw 0x200: starts where .a ends
//   .c     VA 0x3000 VirtualSize 0       raw 0x200: spans its raw size
//   .d     VA 0x4000 VirtualSize 0x10    raw 0x200: the file backs more than is mapped
ig::Bytes AddressImage() {
  ig::Bytes b = PeImage::Pe32()
                    .Section(".a", 0x2000, 0x200)
                    .Section(".b", 0x2400, 0x200)
                    .Section(".c", 0x3000, 0x200)
                    .Section(".d", 0x4000, 0x200)
                    .Build();
  PutU32(b, PeLayout::SectionHeader(b, 1) + 8, 0x400);
  PutU32(b, PeLayout::SectionHeader(b, 3) + 8, 0);
  PutU32(b, PeLayout::SectionHeader(b, 4) + 8, 0x10);
  return b;
}

struct CRvaCase {
  const char* name;
  std::uint32_t rva;
  int section;           // the section whose raw data backs it, -1: none
  std::uint32_t offset;  // from that section's PointerToRawData
};

class RvaToOffsetTest : public testing::TestWithParam<CRvaCase> {};

TEST_P(RvaToOffsetTest, FollowsTheLoadersMapping) {
  const ig::Bytes b = AddressImage();
  CImageFile file(b);
  const auto off = RvaToOffset(file.Image(), GetParam().rva);
  if (GetParam().section < 0) {
    EXPECT_FALSE(off.has_value());
  } else {
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, ig::GetU32(b, PeLayout::SectionHeader(b, GetParam().section) + 20) + GetParam().offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RvaToOffsetTest,
    testing::ValuesIn(std::vector<CRvaCase>{
        {"FirstByteOfASection", 0x2000, 1, 0},
        {"LastByteOfTheRawData", 0x21FF, 1, 0x1FF},
        {"EndOfTheRawDataIsTheZeroTail", 0x2200, -1, 0},
        {"LastByteOfTheZeroTail", 0x23FF, -1, 0},
        {"EndOfTheVirtualSizeIsTheNextSection", 0x2400, 2, 0},
        {"PastTheVirtualSizeOfTheCode", 0x1003, -1, 0},
        {"VirtualSizeZeroSpansTheRawData", 0x31FF, 3, 0x1FF},
        {"EndOfTheRawDataOfVirtualSizeZero", 0x3200, -1, 0},
        {"LastMappedByte", 0x400F, 4, 0xF},
        {"RawDataPastTheVirtualSizeIsNotMapped", 0x4010, -1, 0},
    }),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RvaToOffset, ATableOutOfAddressOrderMapsAsOneInOrder) {
  // The same sections, the table listing .b, .c and .d before .a.
  ig::Bytes b = AddressImage();
  const std::uint32_t first = PeLayout::SectionHeader(b, 1);
  ig::Bytes a(b.begin() + first, b.begin() + first + 40);
  std::memmove(b.data() + first, b.data() + first + 40, 3 * 40);
  std::memcpy(b.data() + first + 3 * 40, a.data(), 40);
  const std::uint32_t rawA = ig::GetU32(b, PeLayout::SectionHeader(b, 4) + 20);
  const std::uint32_t rawB = ig::GetU32(b, PeLayout::SectionHeader(b, 1) + 20);
  CImageFile file(b);
  EXPECT_EQ(RvaToOffset(file.Image(), 0x21FF), std::optional<std::uint64_t>(rawA + 0x1FF));
  EXPECT_FALSE(RvaToOffset(file.Image(), 0x2200).has_value());
  EXPECT_EQ(RvaToOffset(file.Image(), 0x2400), std::optional<std::uint64_t>(rawB));
  EXPECT_FALSE(RvaToOffset(file.Image(), 0x4010).has_value());
}

// The names of an image whose import section ends its raw data with name,
// unterminated, and maps a zero-filled tail of tail bytes after it.
std::vector<std::string> NamesWithTail(const std::string& name, std::uint32_t tail) {
  ig::Bytes b = PeImage::Pe32().Import("A.dll").Import("B.dll").Build();
  const std::uint32_t sec = PeLayout::SectionHeader(b, 1);
  const std::uint32_t va = ig::GetU32(b, sec + 12);
  const std::uint32_t raw = ig::GetU32(b, sec + 16);
  PutU32(b, sec + 8, raw + tail);
  ig::PutBytes(b, ig::GetU32(b, sec + 20) + raw - name.size(), name);
  PutU32(b, PeLayout::ImportDescriptor(b, 1) + 12, va + raw - static_cast<std::uint32_t>(name.size()));
  CImageFile file(b);
  return ImportNames(file.Image());
}

TEST(ListImportModules, TheZeroTailOfASectionReadsAsZeros) {
  // A name at the very end of the raw data is empty (left out); one that runs
  // up to it is ended there; without a tail it is unterminated (left out).
  EXPECT_EQ(NamesWithTail("", 0x100), (std::vector<std::string>{"A.dll"}));
  EXPECT_EQ(NamesWithTail("TAIL.dll", 0x100), (std::vector<std::string>{"A.dll", "TAIL.dll"}));
  EXPECT_EQ(NamesWithTail("TAIL.dll", 0), (std::vector<std::string>{"A.dll"}));
}

TEST(ListImportModules, DescriptorsEndWhereTheFileStopsBackingThem) {
  // The names stand in a section of their own; the import section's raw data
  // ends in the middle of the second descriptor's Name, and the loader reads
  // zeros from there: the first name, then a Name of 0x10 (no section), then
  // the terminator, although the file goes on with the real descriptors.
  ig::Bytes b = PeImage::Pe32().Section(".names", 0x10000, 0x200).Import("A.dll").Import("B.dll").Import("C.dll").Build();
  const std::uint32_t names = ig::GetU32(b, PeLayout::SectionHeader(b, 1) + 20);
  for (int i = 0; i < 3; ++i) {
    ig::PutBytes(b, names + 0x10 * i, std::string(1, static_cast<char>('A' + i)) + ".dll");
    PutU32(b, PeLayout::ImportDescriptor(b, i) + 12, 0x10000 + 0x10 * i);
  }
  {
    CImageFile file(b);
    ASSERT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"A.dll", "B.dll", "C.dll"}));
  }
  PutU32(b, PeLayout::SectionHeader(b, 2) + 16, 20 + 12 + 2);
  CImageFile file(b);
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"A.dll"}));
}

TEST(ListImportModules, AFieldRunningPastTheEndOfTheLastSectionIsAbsent) {
  // The import section's VirtualSize ends just before the last byte of the
  // second descriptor's Name; nothing is mapped after it. The file still
  // holds the whole field (whose high bytes are zero), but the loader never
  // sees its last byte.
  ig::Bytes b = PeImage::Pe32().Section(".names", 0x2000, 0x200).Import("A.dll").Import("B.dll").Build();
  const std::uint32_t names = ig::GetU32(b, PeLayout::SectionHeader(b, 1) + 20);
  for (int i = 0; i < 2; ++i) {
    ig::PutBytes(b, names + 0x10 * i, std::string(1, static_cast<char>('A' + i)) + ".dll");
    PutU32(b, PeLayout::ImportDescriptor(b, i) + 12, 0x2000 + 0x10 * i);
  }
  PutU32(b, PeLayout::SectionHeader(b, 2) + 8, 20 + 12 + 3);
  CImageFile file(b);
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"A.dll"}));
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

TEST(ListImportModules, SkippedNamesTakeNoPlaceUnderTheCap) {
  PeImage img = PeImage::Pe32();
  for (int i = 0; i < kMaxImportNames + 20; ++i) img.Import("M" + std::to_string(i) + ".dll");
  ig::Bytes b = img.Build();
  for (int i = 0; i < 10; ++i) PutU32(b, PeLayout::ImportDescriptor(b, i) + 12, 0x7FFFFFF0);  // in no section
  CImageFile file(b);
  const auto names = ImportNames(file.Image());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kMaxImportNames));
  EXPECT_EQ(names.front(), "M10.dll");
  EXPECT_EQ(names.back(), "M1033.dll");
}

TEST(ListImportModules, NameOfTheLengthCapIsKeptALongerOneIsCutThere) {
  // Every descriptor's module is an entry: one named past the cap keeps its
  // first kMaxImportNameChars characters, a name no file can have.
  const std::string longest(kMaxImportNameChars, 'A');
  const std::string tooLong(kMaxImportNameChars + 1, 'B');
  const std::string muchTooLong(3 * kMaxImportNameChars, 'D');
  CImageFile file(PeImage::Pe32Plus().Import(longest).Import(tooLong).Import(muchTooLong).Import("C.dll").Build());
  EXPECT_EQ(ImportNames(file.Image()),
            (std::vector<std::string>{longest, std::string(kMaxImportNameChars, 'B'),
                                      std::string(kMaxImportNameChars, 'D'), "C.dll"}));
}

// NT headers placed so that fields cross the end of the first 4 KiB page: the
// signature (0xFFE), the file header's fields (0xFFC), the optional header
// and its data directories (0xF80).
class PageCrossingTest : public testing::TestWithParam<std::tuple<bool, std::uint32_t>> {};

TEST_P(PageCrossingTest, HeadersAcrossAPageAreReadWhole) {
  const auto [plus, lfanew] = GetParam();
  PeImage img = plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  CImageFile file(img.LfaNew(lfanew).Subsystem(6, 2).Import("KERNEL32.dll").Import("USER32.dll").Build());
  EXPECT_EQ(ImageSignature(file.Image()), kSigPE);
  EXPECT_EQ(ImageMachine(file.Image()), plus ? 0x8664 : 0x14C);
  const CSubsystemVersion version = SubsystemVersion(file.Image());
  EXPECT_EQ(version.major, std::optional<std::uint16_t>(6));
  EXPECT_EQ(version.minor, std::optional<std::uint16_t>(2));
  EXPECT_EQ(ImportNames(file.Image()), (std::vector<std::string>{"KERNEL32.dll", "USER32.dll"}));
}

INSTANTIATE_TEST_SUITE_P(Offsets, PageCrossingTest,
                         testing::Combine(testing::Bool(), testing::Values(0xFFEu, 0xF80u, 0xFFCu)),
                         [](const auto& p) {
                           char name[32];
                           std::snprintf(name, sizeof name, "%s_0x%X", std::get<0>(p.param) ? "Pe32Plus" : "Pe32",
                                         std::get<1>(p.param));
                           return std::string(name);
                         });

}  // namespace

// The memory source answers every query as the file source does, for whole
// images and for images cut short at every few bytes.
TEST(MemorySource, AnswersAsTheFileDoes) {
  const ig::Bytes whole = PeImage::Pe32Plus().Import("KERNEL32.dll").Import("USER32.dll").Build();
  CTempTree tree;
  const std::string path = tree.Path("image.bin");
  for (std::size_t len = whole.size(); len > 0; len = len > 7 ? len - 7 : 0) {
    const ig::Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
    ig::WriteFile(path, prefix);
    CFile file;
    CFileException e;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead, &e));
    CMappedImage fromFile;
    ASSERT_TRUE(fromFile.Map(file.m_hFile));
    CImageFile fromMemory(prefix);
    SCOPED_TRACE(len);
    EXPECT_EQ(ImageSignature(fromMemory.Image()), ImageSignature(fromFile));
    EXPECT_EQ(ImageMachine(fromMemory.Image()), ImageMachine(fromFile));
    EXPECT_EQ(ImportNames(fromMemory.Image()), ImportNames(fromFile));
    EXPECT_EQ(RvaToOffset(fromMemory.Image(), 0x2000), RvaToOffset(fromFile, 0x2000));
    fromFile.Unmap();
  }
}

TEST(MemorySource, AnEmptyBufferCannotBeViewed) {
  CMappedImage image;
  const std::uint8_t byte = 0;
  EXPECT_FALSE(image.MapMemory(&byte, 0));
  EXPECT_FALSE(image.MapMemory(nullptr, 1));
  EXPECT_FALSE(image.IsMapped());
}

// The headers are parsed once per mapping: queries share one parse, and
// mapping other bytes into the same image parses those afresh.
TEST(ParsedImage, SharedByQueriesAndRenewedByEachMapping) {
  const ig::Bytes pe = PeImage::Pe32().Import("KERNEL32.dll").Build();
  const ig::Bytes plus = PeImage::Pe32Plus().Import("USER32.dll").Import("GDI32.dll").Build();
  const ig::Bytes ne = ig::NeImage().Build();
  CMappedImage image;
  ASSERT_TRUE(image.MapMemory(pe.data(), pe.size()));
  const CPeImage* first = image.Parsed().get();
  EXPECT_EQ(ImportNames(image), std::vector<std::string>{"KERNEL32.dll"});
  EXPECT_EQ(ImageMachine(image), 0x14C);
  EXPECT_EQ(image.Parsed().get(), first);

  ASSERT_TRUE(image.MapMemory(plus.data(), plus.size()));
  EXPECT_EQ(ImageMachine(image), 0x8664);
  EXPECT_EQ(ImportNames(image), (std::vector<std::string>{"USER32.dll", "GDI32.dll"}));

  ASSERT_TRUE(image.MapMemory(ne.data(), ne.size()));
  EXPECT_EQ(ImageSignature(image), kSigNE);
  EXPECT_TRUE(ImportNames(image).empty());
  image.Unmap();
}
