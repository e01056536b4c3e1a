#include <gtest/gtest.h>

#include <stdexcept>

#include "core/ImportTable.h"
#include "tests/core/TableFixtures.h"

namespace {

using ig::PeImage;
using ig::Thunk;

// "KERNEL32.dll: CreateFileA/123 #12" and so on, one string per module.
std::vector<std::string> Describe(const std::vector<CImportedModule>& modules) {
  std::vector<std::string> out;
  for (const CImportedModule& m : modules) {
    std::string line = m.name + (m.delay ? " (delay):" : ":");
    for (const CImportedFunction& f : m.functions) {
      line += f.byOrdinal ? " #" + std::to_string(f.ordinal) : " " + f.name + "/" + std::to_string(f.hint);
    }
    // Zero counts and unset flags add no text, so an expected line without these suffixes also
    // asserts that nothing was unreadable or truncated.
    if (m.unreadable != 0) line += " unreadable=" + std::to_string(m.unreadable);
    if (m.truncated) line += " truncated";
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> Imports(const ig::Bytes& bytes) {
  CImageFile file(bytes);
  return Describe(ReadImports(file.Image()));
}

// Every kind of entry: names with hints, ordinals, a module without a lookup
// table, delay-load descriptors of both forms. The ImageBase is low enough
// for the old form's 32-bit VAs in either width.
PeImage AllKinds(bool plus) {
  PeImage image = plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  // The trailing false leaves old.dll without a lookup table and gives version.dll the old
  // delay-load form. Hint 0 and ordinal 65535 are the ends of the 16-bit range.
  image.ImageBase(0x400000)
      .ImportThunks("KERNEL32.dll", {Thunk::Name("CreateFileA", 123), Thunk::Ordinal(12), Thunk::Name("ExitProcess", 0)})
      .ImportThunks("old.dll", {Thunk::Name("Legacy", 7), Thunk::Ordinal(3)}, false)
      .DelayImport("libdelayed.dll", {Thunk::Name("later", 5), Thunk::Ordinal(65535)})
      .DelayImport("version.dll", {Thunk::Name("GetFileVersionInfoA", 2)}, false);
  return image;
}

const std::vector<std::string> kAllKinds = {
    "KERNEL32.dll: CreateFileA/123 #12 ExitProcess/0",
    "old.dll: Legacy/7 #3",
    "libdelayed.dll (delay): later/5 #65535",
    "version.dll (delay): GetFileVersionInfoA/2",
};

// The parameter is true for PE32+, whose lookup entries take 8 bytes, and false for PE32, whose
// entries take 4.
class ImportWidthTest : public testing::TestWithParam<bool> {};

TEST_P(ImportWidthTest, ReadsEveryKindOfEntryInFileOrder) {
  EXPECT_EQ(Imports(AllKinds(GetParam()).Build()), kAllKinds);
}

// A lookup table longer than one read of entries: every entry comes back, in
// order, across the reads (names and ordinals mixed, so a misplaced entry shows).
TEST_P(ImportWidthTest, ALongTableIsReadInOrder) {
  std::vector<Thunk> thunks;
  std::string expected = "big.dll:";
  for (int i = 0; i < 1000; ++i) {
    // Entries 3, 10, 17 and so on are ordinals. The index is also the ordinal or the hint, so the
    // expected text runs "fn2/2 #3 fn4/4".
    if (i % 7 == 3) {
      thunks.push_back(Thunk::Ordinal(static_cast<std::uint16_t>(i)));
      expected += " #" + std::to_string(i);
    } else {
      thunks.push_back(Thunk::Name("fn" + std::to_string(i), static_cast<std::uint16_t>(i)));
      expected += " fn" + std::to_string(i) + "/" + std::to_string(i);
    }
  }
  PeImage image = GetParam() ? PeImage::Pe32Plus() : PeImage::Pe32();
  EXPECT_EQ(Imports(image.ImportThunks("big.dll", thunks).Build()), std::vector<std::string>{expected});
}

TEST_P(ImportWidthTest, OldFormDelayNameBelowImageBaseIsSkipped) {
  // An old-form descriptor whose name VA lies below ImageBase names nothing.
  ig::Bytes b = (GetParam() ? PeImage::Pe32Plus() : PeImage::Pe32())
                    .ImageBase(0x400000)
                    .DelayImport("gone.dll", {Thunk::Name("f", 1)}, false)
                    .DelayImport("kept.dll", {Thunk::Name("g", 2)}, false)
                    .Build();
  // Overwrites the name field of the first delay descriptor, the one for gone.dll. 0x1000 minus
  // the base 0x400000 would be negative, so no RVA exists. kept.dll comes after it, which shows
  // that the scan goes on past a skipped descriptor.
  ig::PutU32(b, ig::PeLayout::Directory(b, 13) + 4, 0x1000);
  EXPECT_EQ(Imports(b), (std::vector<std::string>{"kept.dll (delay): g/2"}));
}

TEST_P(ImportWidthTest, EverythingReadFromAPrefixIsReadFromTheWhole) {
  const ig::Bytes whole = AllKinds(GetParam()).Build();
  std::vector<CImportedModule> full;
  {
    CImageFile file(whole);
    full = ReadImports(file.Image());
  }
  ForEachPrefix(whole, 3, [&](std::size_t len, const CMappedImage& image) {
    const std::vector<CImportedModule> got = ReadImports(image);
    // The modules read are some of the whole's, in its order, and each has
    // some of its functions, in order.
    std::size_t at = 0;
    for (const CImportedModule& m : got) {
      while (at < full.size() && (full[at].name != m.name || full[at].delay != m.delay)) ++at;
      ASSERT_LT(at, full.size()) << "prefix " << len << ": module " << m.name;
      // The cursor moves forward only, which makes this a subsequence check. Against CreateFileA,
      // #12, ExitProcess, a prefix giving CreateFileA, ExitProcess passes; the reverse order
      // fails, because f is already 3 when CreateFileA is sought.
      std::size_t f = 0;
      for (const CImportedFunction& fn : m.functions) {
        while (f < full[at].functions.size() &&
               !(full[at].functions[f].byOrdinal == fn.byOrdinal && full[at].functions[f].ordinal == fn.ordinal &&
                 full[at].functions[f].hint == fn.hint && full[at].functions[f].name == fn.name)) {
          ++f;
        }
        ASSERT_LT(f, full[at].functions.size()) << "prefix " << len << ": " << m.name << " " << fn.name;
        // Steps past the match, so an entry returned twice needs a second match in the whole.
        ++f;
      }
      ++at;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Widths, ImportWidthTest, testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Pe32Plus" : "Pe32"); });

// make runs inside the test body, so an exception from it fails that one case instead of breaking
// the listing of the cases. name becomes the test's suffix and must be unique.
struct CDamageCase {
  const char* name;
  std::function<ig::Bytes()> make;
  std::vector<std::string> expected;
};

ig::Bytes TwoFunctions() {
  return PeImage::Pe32().ImportThunks("a.dll", {Thunk::Name("first", 1), Thunk::Name("second", 2)}).Build();
}

// File offset of entry i of descriptor 0's lookup table.
std::uint32_t LookupEntry(const ig::Bytes& b, int i) {
  // The descriptor's first field is the lookup table's RVA. The step of 4 bytes fits PE32 entries
  // only.
  return ig::PeLayout::RvaToOffset(b, ig::GetU32(b, ig::PeLayout::ImportDescriptor(b, 0))) + 4 * i;
}

std::vector<CDamageCase> DamageCases() {
  return {
      {"HintNamePastTheImage",
       [] {
         ig::Bytes b = TwoFunctions();
         ig::PutU32(b, LookupEntry(b, 0), 0x7FFFFFF0);
         return b;
       },
       {"a.dll: second/2 unreadable=1"}},
      {"LookupTableInNoSection",
       [] {
         ig::Bytes b = TwoFunctions();
         ig::PutU32(b, ig::PeLayout::ImportDescriptor(b, 0), 0x00FF0000);
         return b;
       },
       {"a.dll:"}},
      {"NameLongerThanTheCap",
       [] {
         return PeImage::Pe32()
             .ImportThunks("a.dll", {Thunk::Name(std::string(kMaxFunctionNameChars + 1, 'x')), Thunk::Name("ok", 4)})
             .Build();
       },
       {"a.dll: ok/4 unreadable=1"}},
      {"NameWithoutNulAtTheEndOfTheSection",
       [] {
         // The import section maps all its raw bytes (VirtualSize 0), the
         // last of which are not NULs; the first name is put there.
         ig::Bytes b = TwoFunctions();
         const std::uint32_t header = ig::PeLayout::SectionHeader(b, 1);
         ig::PutU32(b, header + 8, 0);
         const std::uint32_t end = ig::GetU32(b, header + 20) + ig::GetU32(b, header + 16);
         if (end != b.size()) throw std::logic_error("the import section is not the last");
         for (std::uint32_t at = end - 8; at < end; ++at) ig::PutU8(b, at, 'x');
         ig::PutU32(b, LookupEntry(b, 0), ig::GetU32(b, header + 12) + (end - 10 - ig::GetU32(b, header + 20)));
         return b;
       },
       {"a.dll: second/2 unreadable=1"}},
      // A module whose name can't be read is left out; the descriptors
      // after it are still read.
      {"ModuleNameUnreadable",
       [] {
         ig::Bytes b = PeImage::Pe32()
                           .ImportThunks("a.dll", {Thunk::Name("first", 1)})
                           .ImportThunks("b.dll", {Thunk::Name("third", 3)})
                           .Build();
         ig::PutU32(b, ig::PeLayout::ImportDescriptor(b, 0) + 12, 0x7FFFFFF0);
         return b;
       },
       {"b.dll: third/3"}},
  };
}

class ImportDamageTest : public testing::TestWithParam<CDamageCase> {};

TEST_P(ImportDamageTest, KeepsWhatCanBeRead) {
  EXPECT_EQ(Imports(GetParam().make()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Tables, ImportDamageTest, testing::ValuesIn(DamageCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ImportTableTest, NothingForImagesOtherThanPe) {
  EXPECT_TRUE(Imports(ig::NeImage().Module("KERNEL").Build()).empty());
  EXPECT_TRUE(Imports(ig::MzOnly()).empty());
}

TEST(ImportTableTest, LookupTableStopsAtTheCap) {
  // The ordinals are all equal, so reaching the cap also shows that duplicates are not merged.
  std::vector<Thunk> many(kMaxImportedFunctions + 5, Thunk::Ordinal(1));
  CImageFile file(PeImage::Pe32().ImportThunks("big.dll", many).Build());
  const auto modules = ReadImports(file.Image());
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].functions.size(), kMaxImportedFunctions);
  EXPECT_TRUE(modules[0].truncated);
}

}  // namespace
