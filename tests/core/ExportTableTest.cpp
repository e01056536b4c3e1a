#include <gtest/gtest.h>

#include "core/ExportTable.h"
#include "tests/core/TableFixtures.h"

namespace {

using ig::ExportDef;
using ig::PeImage;

// "ORD name @rva" or "ORD name -> forwarder", "-" for no name.
std::vector<std::string> Describe(const CExportTable& t) {
  std::vector<std::string> out;
  for (const CExport& e : t.exports) {
    std::string line = std::to_string(e.ordinal) + " " + e.name.value_or("-");
    if (e.forwarder) line += " -> " + *e.forwarder;
    if (e.rva) line += " @" + std::to_string(*e.rva);
    out.push_back(line);
  }
  return out;
}

// Named and ordinal-only exports, an unused slot (ordinal 13), forwarders to
// a module, to an API set and to an ordinal. Names are given out of order;
// the builder sorts the name pointer table.
PeImage Library(bool plus) {
  PeImage image = plus ? PeImage::Pe32Plus() : PeImage::Pe32();
  image.Dll()
      .ExportName("libver.dll")
      .OrdinalBase(10)
      .Export({10, "old_fn", 0x1000, ""})
      .Export({11, "", 0x1001, ""})
      .Export({12, "HeapAlloc", 0, "api-ms-win-core-heap-l1-1-0.HeapAlloc"})
      .Export({14, "Alloc", 0, "NTDLL.RtlAllocateHeap"})
      .Export({15, "ByOrdinal", 0, "MOD.#12"})
      .Export({16, "new_fn", 0x1002, ""});
  return image;
}

const std::vector<std::string> kLibrary = {
    "10 old_fn @4096",
    "11 - @4097",
    "12 HeapAlloc -> api-ms-win-core-heap-l1-1-0.HeapAlloc",
    "14 Alloc -> NTDLL.RtlAllocateHeap",
    "15 ByOrdinal -> MOD.#12",
    "16 new_fn @4098",
};

class ExportWidthTest : public testing::TestWithParam<bool> {};

TEST_P(ExportWidthTest, ReadsEntriesInOrdinalOrder) {
  CImageFile file(Library(GetParam()).Build());
  const CExportTable t = ReadExports(file.Image());
  EXPECT_TRUE(t.present);
  EXPECT_EQ(t.name, "libver.dll");
  EXPECT_EQ(t.ordinalBase, 10u);
  EXPECT_EQ(Describe(t), kLibrary);
  EXPECT_EQ(t.unreadable, 0u);
}

TEST_P(ExportWidthTest, FindsNamesAndOrdinals) {
  CImageFile file(Library(GetParam()).Build());
  const CExportTable t = ReadExports(file.Image());
  // Read for lookups only, the entries have no names of their own and are
  // found all the same.
  const CExportTable lookups = ReadExports(file.Image(), EExportNames::indexOnly);
  ASSERT_EQ(lookups.exports.size(), t.exports.size());
  for (const char* name : {"old_fn", "HeapAlloc", "Alloc", "ByOrdinal", "new_fn"}) {
    const CExport* e = t.FindName(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->name, name);
    const CExport* bare = lookups.FindName(name);
    ASSERT_NE(bare, nullptr) << name;
    EXPECT_EQ(bare->ordinal, e->ordinal);
    EXPECT_EQ(bare->forwarder, e->forwarder);
    EXPECT_FALSE(bare->name.has_value());
  }
  // The loader compares names exactly.
  EXPECT_EQ(t.FindName("NEW_FN"), nullptr);
  EXPECT_EQ(t.FindName("missing"), nullptr);
  EXPECT_EQ(t.FindName(""), nullptr);
  ASSERT_NE(t.FindOrdinal(11), nullptr);
  EXPECT_EQ(t.FindOrdinal(11)->rva, 0x1001u);
  EXPECT_EQ(t.FindOrdinal(13), nullptr);  // an unused slot
  EXPECT_EQ(t.FindOrdinal(9), nullptr);
  EXPECT_EQ(t.FindOrdinal(17), nullptr);
}

// Names that share their first eight bytes, are prefixes of one another,
// are shorter than eight bytes or hold bytes above 0x7F: the search decides
// most steps on the first eight bytes and must still order them as bytes.
TEST(ExportTableTest, FindsNamesThatShareTheirFirstBytes) {
  const std::vector<std::string> names = {
      "GetModuleHandleA", "GetModuleHandleW", "GetModuleHandleExW", "GetModul", "GetModu", "Get", "G",
      "abcdefgh",         "abcdefghi",        "abcdefgg",           "abcdefg",  "Ã©tÃ©",
      "",             "ÿ",         "zzzzzzzzzzzzzzzz1",  "zzzzzzzzzzzzzzzz2"};
  PeImage image = PeImage::Pe32();
  image.Dll().OrdinalBase(1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    image.Export({static_cast<std::uint32_t>(i + 1), names[i], static_cast<std::uint32_t>(0x1000 + i), ""});
  }
  CImageFile file(image.Build());
  const CExportTable t = ReadExports(file.Image());
  ASSERT_EQ(t.names.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const CExport* e = t.FindName(names[i]);
    ASSERT_NE(e, nullptr) << names[i];
    EXPECT_EQ(e->ordinal, i + 1) << names[i];
  }
  for (const char* absent : {"GetModuleHandle", "GetModuleHandleB", "GetModuleHandleExA", "GetModule", "Ge", "",
                             "abcdefghj", "abcdefgha", "abcdef", "Ã©t", "", "zzzzzzzzzzzzzzzz"}) {
    EXPECT_EQ(t.FindName(absent), nullptr) << absent;
  }
}

// Where the first eight bytes of two names differ, their keys order them as
// a byte-by-byte comparison of the whole names does.
TEST(ExportTableTest, NameKeysOrderAsTheNames) {
  const std::vector<std::string> names = {"",       "a",         "ab",        "abcdefgh",   "abcdefgi", "abcdefghZZ",
                                          "b",      "",      "",      "ÿÿ",   "A",        "Z",
                                          "GetMod", "GetModule", "GetModuleA", "GetModulf", "a",    "a"};
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      const std::uint64_t ka = NameKey(a);
      const std::uint64_t kb = NameKey(b);
      if (ka == kb) {
        EXPECT_EQ(a.substr(0, 8), b.substr(0, 8)) << a << " / " << b;
      } else {
        EXPECT_EQ(ka < kb, a < b) << a << " / " << b;
      }
    }
  }
}

// A table longer than one read of entries: every entry and name is read,
// across the reads.
TEST(ExportTableTest, ReadsATableOfManyEntries) {
  constexpr std::uint32_t kCount = 1500;
  PeImage image = PeImage::Pe32Plus();
  image.Dll().OrdinalBase(1);
  for (std::uint32_t i = 1; i <= kCount; ++i) image.Export({i, "fn" + std::to_string(i), 0x1000 + i, ""});
  CImageFile file(image.Build());
  const CExportTable t = ReadExports(file.Image());
  ASSERT_EQ(t.exports.size(), kCount);
  ASSERT_EQ(t.names.size(), kCount);
  EXPECT_EQ(t.unreadable, 0u);
  for (std::uint32_t i = 1; i <= kCount; ++i) {
    const CExport* e = t.FindName("fn" + std::to_string(i));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->ordinal, i);
    EXPECT_EQ(e->rva, 0x1000 + i);
  }
}

TEST_P(ExportWidthTest, EverythingReadFromAPrefixIsReadFromTheWhole) {
  const ig::Bytes whole = Library(GetParam()).Build();
  CExportTable full;
  {
    CImageFile file(whole);
    full = ReadExports(file.Image());
  }
  ForEachPrefix(whole, 3, [&](std::size_t len, const CMappedImage& image) {
    const CExportTable t = ReadExports(image);
    if (!t.present) return;
    EXPECT_EQ(t.ordinalBase, full.ordinalBase) << len;
    if (t.name) {
      EXPECT_EQ(t.name, full.name) << len;
    }
    for (const CExport& e : t.exports) {
      const CExport* w = full.FindOrdinal(e.ordinal);
      ASSERT_NE(w, nullptr) << "prefix " << len << ": ordinal " << e.ordinal;
      if (e.name) {
        EXPECT_EQ(e.name, w->name) << len;
      }
      if (e.forwarder) {
        EXPECT_EQ(e.forwarder, w->forwarder) << len;
      }
      // A forwarder that could not be read keeps its RVA; a code address
      // is the whole's.
      if (e.rva && w->rva) {
        EXPECT_EQ(e.rva, w->rva) << len;
      }
    }
    for (const CExportTable::CName& n : t.names) {
      if (n.readable) {
        EXPECT_NE(full.FindName(t.Name(n)), nullptr) << len << " " << t.Name(n);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Widths, ExportWidthTest, testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Pe32Plus" : "Pe32"); });

struct CForwarderCase {
  const char* name;
  const char* text;
  bool valid;
  const char* module;
  const char* function;
  std::uint32_t ordinal;
};

class ForwarderTest : public testing::TestWithParam<CForwarderCase> {};

TEST_P(ForwarderTest, Splits) {
  const CForwarderCase& c = GetParam();
  const auto f = ParseForwarder(c.text);
  ASSERT_EQ(f.has_value(), c.valid);
  if (!f) return;
  EXPECT_EQ(f->module, c.module);
  if (c.function != nullptr) {
    EXPECT_EQ(f->name, c.function);
    EXPECT_FALSE(f->ordinal);
  } else {
    EXPECT_EQ(f->ordinal, c.ordinal);
    EXPECT_FALSE(f->name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ForwarderTest,
    testing::Values(CForwarderCase{"Module", "NTDLL.RtlAllocateHeap", true, "NTDLL", "RtlAllocateHeap", 0},
                    CForwarderCase{"ApiSet", "api-ms-win-core-heap-l1-1-0.HeapAlloc", true,
                                   "api-ms-win-core-heap-l1-1-0", "HeapAlloc", 0},
                    CForwarderCase{"Ordinal", "MOD.#12", true, "MOD", nullptr, 12},
                    CForwarderCase{"DottedModule", "a.b.Func", true, "a.b", "Func", 0},
                    CForwarderCase{"NoDot", "NTDLL", false, nullptr, nullptr, 0},
                    CForwarderCase{"NoModule", ".Func", false, nullptr, nullptr, 0},
                    CForwarderCase{"NoFunction", "MOD.", false, nullptr, nullptr, 0},
                    CForwarderCase{"EmptyOrdinal", "MOD.#", false, nullptr, nullptr, 0},
                    CForwarderCase{"OrdinalNotANumber", "MOD.#1x", false, nullptr, nullptr, 0},
                    CForwarderCase{"OrdinalTooBig", "MOD.#65536", false, nullptr, nullptr, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Field offsets within the export directory.
constexpr std::uint32_t kNumberOfFunctions = 20;
constexpr std::uint32_t kNumberOfNames = 24;
constexpr std::uint32_t kAddressOfFunctions = 28;
constexpr std::uint32_t kAddressOfNames = 32;

struct CDamageCase {
  const char* name;
  std::function<void(ig::Bytes&)> damage;
  std::vector<std::string> expected;
  bool truncated;
};

std::vector<CDamageCase> DamageCases() {
  auto dir = [](const ig::Bytes& b) { return ig::PeLayout::Directory(b, 0); };
  return {
      {"AddressTablePastTheImage",
       [dir](ig::Bytes& b) { ig::PutU32(b, dir(b) + kAddressOfFunctions, 0x7FFFFFF0); },
       {},
       false},
      {"FunctionCountTooBig",
       // The walk goes on through the tables after the address table and
       // stops at the cap or where the section ends.
       [dir](ig::Bytes& b) { ig::PutU32(b, dir(b) + kNumberOfFunctions, 0xFFFFFFFF); },
       {},
       true},
      {"NameCountTooBig",
       [dir](ig::Bytes& b) { ig::PutU32(b, dir(b) + kNumberOfNames, 0xFFFFFFFF); },
       kLibrary,
       true},
      {"NamePastTheImage",
       [dir](ig::Bytes& b) {
         // The first name in sorted order is "Alloc" (ordinal 14).
         const std::uint32_t names = ig::PeLayout::RvaToOffset(b, ig::GetU32(b, dir(b) + kAddressOfNames));
         ig::PutU32(b, names, 0x7FFFFFF0);
       },
       {"10 old_fn @4096", "11 - @4097", "12 HeapAlloc -> api-ms-win-core-heap-l1-1-0.HeapAlloc",
        "14 - -> NTDLL.RtlAllocateHeap", "15 ByOrdinal -> MOD.#12", "16 new_fn @4098"},
       false},
      {"OrdinalBaseNearTheTop",
       // Ordinals go on from 0 past 0xFFFFFFFF, as the loader adds them:
       // every slot is read, its name with it.
       [dir](ig::Bytes& b) { ig::PutU32(b, dir(b) + 16, 0xFFFFFFFE); },
       {"4294967294 old_fn @4096", "4294967295 - @4097", "0 HeapAlloc -> api-ms-win-core-heap-l1-1-0.HeapAlloc",
        "2 Alloc -> NTDLL.RtlAllocateHeap", "3 ByOrdinal -> MOD.#12", "4 new_fn @4098"},
       false},
      {"ForwarderWithoutNul",
       // The last string of the directory is the last forwarder, MOD.#12;
       // with the file cut inside it, it is unreadable and keeps its RVA.
       [](ig::Bytes& b) {
         std::size_t end = b.size();
         while (end > 0 && b[end - 1] == 0) --end;
         b.resize(end - 2);
       },
       {},
       false},
  };
}

class ExportDamageTest : public testing::TestWithParam<CDamageCase> {};

TEST_P(ExportDamageTest, KeepsWhatCanBeRead) {
  ig::Bytes b = Library(false).Build();
  GetParam().damage(b);
  CImageFile file(b);
  const CExportTable t = ReadExports(file.Image());
  EXPECT_EQ(t.truncated, GetParam().truncated);
  const std::vector<std::string> got = Describe(t);
  const std::string name = GetParam().name;
  if (name == "FunctionCountTooBig") {
    // The real entries come first; what follows is whatever the next
    // tables hold, read as addresses.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], kLibrary[0]);
    EXPECT_EQ(got[1], kLibrary[1]);
    EXPECT_LE(got.size(), kMaxExports);
  } else if (name == "ForwarderWithoutNul") {
    ASSERT_EQ(got.size(), kLibrary.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              std::vector<std::string>(kLibrary.begin(), kLibrary.begin() + 4));
    EXPECT_EQ(got[4].rfind("15 ByOrdinal @", 0), 0u) << got[4];
    EXPECT_EQ(t.unreadable, 1u);
  } else {
    EXPECT_EQ(got, GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExportDamageTest, testing::ValuesIn(DamageCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The highest ordinal base: names are found by their slot, and ordinals go
// on from 0 past 0xFFFFFFFF, as the loader subtracts the base from an
// ordinal to find its slot.
TEST(ExportTableTest, OrdinalsWrapPastTheTopOfTheBase) {
  PeImage image = PeImage::Pe32Plus();
  image.Dll().OrdinalBase(0xFFFFFFFF).Export({0xFFFFFFFF, "A", 0x1000}).Export({0, "B", 0x1001}).Export({1, "C", 0x1002});
  CImageFile file(image.Build());
  const CExportTable t = ReadExports(file.Image());
  EXPECT_EQ(Describe(t), (std::vector<std::string>{"4294967295 A @4096", "0 B @4097", "1 C @4098"}));
  EXPECT_EQ(t.unreadable, 0u);
  EXPECT_FALSE(t.truncated);
  for (const auto& [name, ordinal] : {std::pair<const char*, std::uint32_t>{"A", 0xFFFFFFFF}, {"B", 0}, {"C", 1}}) {
    const CExport* byName = t.FindName(name);
    ASSERT_NE(byName, nullptr) << name;
    EXPECT_EQ(byName->ordinal, ordinal) << name;
    EXPECT_EQ(t.FindOrdinal(ordinal), byName) << name;
  }
  EXPECT_EQ(t.FindOrdinal(2), nullptr);
  EXPECT_EQ(t.FindOrdinal(0xFFFFFFFE), nullptr);
}

// A name is looked up as the loader binds an import: the name at the hint
// first, then the loader's binary search, step for step, over the table as
// it lies (a linker sorts it; these are not all sorted).
struct CNameLookupCase {
  const char* name;
  std::vector<ExportDef> exports;  // the name pointer table in this order
  const char* wanted;
  std::optional<std::uint32_t> hint;
  std::uint32_t found;  // the ordinal found; 0 for none
};

// Out of order: the search steps on "alpha" (the middle), then on "mid".
const std::vector<ExportDef> kUnsorted = {{1, "zeta"}, {2, "alpha"}, {3, "mid"}};
// One name twice, for two ordinals.
const std::vector<ExportDef> kTwice = {{1, "fn"}, {2, "fn"}};

const CNameLookupCase kNameLookups[] = {
    {"HintNamesIt", kUnsorted, "zeta", 0, 1},
    {"WithoutHintTheSearchMissesIt", kUnsorted, "zeta", std::nullopt, 0},
    {"HintNamesAnotherSoTheSearchMissesIt", kUnsorted, "zeta", 1, 0},
    {"HintPastTheTable", kUnsorted, "zeta", 3, 0},
    {"HintWrongTheSearchFindsIt", kUnsorted, "mid", 0, 3},
    {"SearchFindsTheMiddle", kUnsorted, "alpha", std::nullopt, 2},
    // Of two places the loader's search looks at the first (the middle
    // rounded down) and goes no further.
    {"TwoOutOfOrderFirstFound", {{1, "b"}, {2, "a"}}, "b", std::nullopt, 1},
    {"TwoOutOfOrderSecondMissed", {{1, "b"}, {2, "a"}}, "a", std::nullopt, 0},
    {"SameNameTwiceHintPicksTheSecond", kTwice, "fn", 1, 2},
    {"SameNameTwiceHintPicksTheFirst", kTwice, "fn", 0, 1},
    {"SameNameTwiceSearchTakesTheFirst", kTwice, "fn", std::nullopt, 1},
    {"HintInExactCaseOnly", {{1, "Fn"}}, "fn", 0, 0},
};

class ExportNameLookupTest : public testing::TestWithParam<CNameLookupCase> {};

TEST_P(ExportNameLookupTest, FindsWhatTheLoaderBinds) {
  const CNameLookupCase& c = GetParam();
  PeImage image = PeImage::Pe32Plus();
  image.Dll().ExportNamesUnsorted();
  for (const ExportDef& e : c.exports) image.Export(e);
  CImageFile file(image.Build());
  const CExportTable t = ReadExports(file.Image());
  const CExport* e = t.FindName(c.wanted, c.hint);
  if (c.found == 0) {
    EXPECT_EQ(e, nullptr) << e->ordinal;
  } else {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ordinal, c.found);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportNameLookupTest, testing::ValuesIn(kNameLookups),
                         [](const auto& p) { return std::string(p.param.name); });

// A name that refers to no export (its slot past the address table) is
// found all the same, and binds nothing: neither through the hint nor
// through the search does the loader look on for another entry of the name.
TEST(ExportTableTest, ANameOfNoExportIsFoundAndBindsNothing) {
  // The table's two entries are "fn" -> ordinal 1 and "fn" -> ordinal 2;
  // one of them is made to refer to slot 0x7FFF, of two.
  for (const int damaged : {0, 1}) {
    SCOPED_TRACE(damaged);
    ig::Bytes b = PeImage::Pe32Plus().Dll().Export({1, "fn"}).Export({2, "fn"}).Build();
    const std::uint32_t dir = ig::PeLayout::Directory(b, 0);
    const std::uint32_t ordinals = ig::PeLayout::RvaToOffset(b, ig::GetU32(b, dir + 36));
    ig::PutU16(b, ordinals + 2 * damaged, 0x7FFF);
    CImageFile file(b);
    const CExportTable t = ReadExports(file.Image());
    ASSERT_EQ(t.names.size(), 2u);
    EXPECT_EQ(t.unreadable, 1u);
    const int good = 1 - damaged;
    EXPECT_EQ(t.FindName("fn", damaged), nullptr);
    ASSERT_NE(t.FindName("fn", good), nullptr);
    EXPECT_EQ(t.FindName("fn", good)->ordinal, static_cast<std::uint32_t>(good + 1));
    // The search of two places looks at the first only.
    const CExport* searched = t.FindName("fn");
    if (damaged == 0) {
      EXPECT_EQ(searched, nullptr);
    } else {
      ASSERT_NE(searched, nullptr);
      EXPECT_EQ(searched->ordinal, 1u);
    }
  }
}

// A name the search steps on that cannot be read (its pointer lies past the
// image) is where the loader's search fails: neither side of it is found,
// though a hint still finds a name beside it.
TEST(ExportTableTest, TheSearchStopsAtANameItCannotRead) {
  ig::Bytes b = PeImage::Pe32Plus().Dll().Export({1, "a"}).Export({2, "b"}).Export({3, "c"}).Build();
  const std::uint32_t names = ig::PeLayout::RvaToOffset(b, ig::GetU32(b, ig::PeLayout::Directory(b, 0) + 32));
  ig::PutU32(b, names + 4, 0x7FFFFFF0);  // "b", the middle one
  CImageFile file(b);
  const CExportTable t = ReadExports(file.Image());
  ASSERT_EQ(t.names.size(), 3u);
  EXPECT_FALSE(t.names[1].readable);
  EXPECT_EQ(t.FindName("a"), nullptr);
  EXPECT_EQ(t.FindName("c"), nullptr);
  ASSERT_NE(t.FindName("c", 2), nullptr);
  EXPECT_EQ(t.FindName("c", 2)->ordinal, 3u);
  EXPECT_EQ(t.FindName("b", 1), nullptr);
}

// One export with two names shows the first in the name table's order; an
// address exactly at the export directory's end lies outside it, so it is
// code, not a forwarder string.
TEST(ExportTableTest, AnExportsNameIsItsFirstAndTheDirectorysEndIsNoForwarder) {
  PeImage image = PeImage::Pe32Plus();
  image.Dll().ExportNamesUnsorted().Export({1, "Second"}).Export({1, "First"});
  ig::Bytes b = image.Build();
  // The directory made to end where the last string of its section,
  // "First", begins: that string lies just past it.
  const std::uint32_t dirs = ig::PeLayout::DataDirectory(b, 0);
  ig::PutU32(b, dirs + 4, ig::GetU32(b, dirs + 4) - 6);
  const std::uint32_t end = ig::GetU32(b, dirs) + ig::GetU32(b, dirs + 4);
  const std::uint32_t functions = ig::PeLayout::RvaToOffset(b, ig::GetU32(b, ig::PeLayout::Directory(b, 0) + 28));
  for (const std::uint32_t rva : {end, end - 1}) {
    ig::PutU32(b, functions, rva);
    CImageFile file(b);
    const CExportTable t = ReadExports(file.Image());
    ASSERT_EQ(t.exports.size(), 1u);
    EXPECT_EQ(t.exports[0].name, "Second");
    EXPECT_EQ(t.unreadable, 0u);
    if (rva == end) {
      EXPECT_FALSE(t.exports[0].forwarder);
      EXPECT_EQ(t.exports[0].rva, end);
    } else {
      // The last byte inside ends the string "Second": an empty forwarder.
      EXPECT_EQ(t.exports[0].forwarder, "");
    }
  }
}

TEST(ExportTableTest, AbsentWithoutExportDirectory) {
  CImageFile exe(PeImage::Pe32().Import("KERNEL32.dll").Build());
  EXPECT_FALSE(ReadExports(exe.Image()).present);
  CImageFile ne(ig::NeImage().Build());
  EXPECT_FALSE(ReadExports(ne.Image()).present);
}

}  // namespace
