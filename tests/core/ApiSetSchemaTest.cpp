/*
 * Builds API set schemas in memory, damages or cuts them where a test asks for it, and checks what
 * CApiSetSchema and the schema file search then answer. In the resolve tests Typical() describes
 * the sets, Build() turns them into section bytes, Load() passes these through a CImageFile to
 * FromSection, and Resolve() is asked for names whose hosts are known. The truncation and file
 * tests put the section into a PE image on disk and go through FromFile, FindApiSetSchemaFile or
 * LoadApiSetSchema instead. The damage cases patch fields by byte offset and entry position, so
 * they depend on the order in which Typical() adds its sets.
 */
#include "core/ApiSetSchema.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/Fixtures.h"
#include "tools/imagegen/ApiSetGen.h"

namespace {

using ig::ApiSetBuilder;
using ig::ApiSetLayout;
using ig::ApiSetValue;
using ig::PutU16;
using ig::PutU32;

// This is the name of entry 0 in Typical() with .dll added, so damage done to entry 0 has to show
// in its answer.
constexpr const char* kStdio = "api-ms-win-crt-stdio-l1-1-0.dll";

// A schema shaped like the ones Windows and the compatibility layer ship:
// default hosts, one set with exceptions for named importers, one without a
// host, an ext- set, and names in mixed case.
ApiSetBuilder Typical(std::uint32_t version = 6) {
  ApiSetBuilder b(version);
  // The order of these calls matters: other tests reach entries and values by position. Entry 0 is
  // stdio, entry 1 synch, and value 1 of entry 2 is the KERNEL32.dll exception of the heap set. A
  // set put in front of these would make the damage hit the wrong one.
  b.Set("api-ms-win-crt-stdio-l1-1-0", "ucrtbase.dll")
      .Set("API-MS-Win-Core-Synch-L1-2-0", "kernelbase.dll")
      .Set("api-ms-win-core-heap-l1-1-0",
           {{"", "kernelbase.dll"}, {"KERNEL32.dll", "kernel32.dll"}, {"user32.dll", "ntdll.dll"}})
      .Set("api-ms-win-core-heap-obsolete-l1-1-0", std::vector<ApiSetValue>{})
      .Set("api-ms-win-core-empty-host-l1-1-0", "")
      .Set("ext-ms-win-gdi-draw-l1-1-0", "gdi32.dll")
      .Set("api-ms-win-crt-stdio-l2-1-0", "msvcrt.dll");
  return b;
}

// Loads a schema from section bytes through a real file, as the reader does.
std::optional<CApiSetSchema> Load(const ig::Bytes& section, std::string* error = nullptr) {
  // The file object ends with this function while the callers go on to use the schema, so the
  // schema must hold its own copy of whatever Resolve() needs and keep no view into the image.
  CImageFile file(section);
  return CApiSetSchema::FromSection(file.Image().View(), error);
}

// One question to Resolve() and its expected answer. The name becomes part of the test's name, so
// it has to be unique within its table and made of letters and digits only.
struct CResolveCase {
  const char* name;
  const char* import;
  const char* importer;
  // No value means that the name must not resolve at all, which is a different answer from an
  // empty host string.
  std::optional<std::string> host;
};

// Version 6 looks a name up by the part before its last hyphen. So api-ms-win-crt-stdio-l1-1-7 is
// cut to api-ms-win-crt-stdio-l1-1 and finds the set registered with revision 0, while l2-1-0 is
// cut to another key. HashedPartOnly is cut as well, to api-ms-win-crt-stdio-l1, which no set has.
const std::vector<CResolveCase> kV6Cases = {
    {"WithDll", kStdio, "", "ucrtbase.dll"},
    {"WithoutDll", "api-ms-win-crt-stdio-l1-1-0", "", "ucrtbase.dll"},
    {"OtherRevisionSameHashedPart", "api-ms-win-crt-stdio-l1-1-7.dll", "", "ucrtbase.dll"},
    {"UpperCaseImport", "API-MS-WIN-CRT-STDIO-L1-1-0.DLL", "", "ucrtbase.dll"},
    {"MixedCaseInSchema", "api-ms-win-core-synch-l1-2-0.dll", "app.exe", "kernelbase.dll"},
    {"OtherLevelIsAnotherSet", "api-ms-win-crt-stdio-l2-1-0.dll", "", "msvcrt.dll"},
    {"ExceptionForNamedImporter", "api-ms-win-core-heap-l1-1-0.dll", "kernel32.dll", "kernel32.dll"},
    {"ExceptionIgnoresImporterCase", "api-ms-win-core-heap-l1-1-0.dll", "USER32.DLL", "ntdll.dll"},
    {"DefaultForOtherImporter", "api-ms-win-core-heap-l1-1-0.dll", "app.exe", "kernelbase.dll"},
    {"DefaultWithoutImporter", "api-ms-win-core-heap-l1-1-0.dll", "", "kernelbase.dll"},
    {"ImporterMustMatchWholeName", "api-ms-win-core-heap-l1-1-0.dll", "kernel32", "kernelbase.dll"},
    {"ExtName", "ext-ms-win-gdi-draw-l1-1-0.dll", "", "gdi32.dll"},
    {"NoValues", "api-ms-win-core-heap-obsolete-l1-1-0.dll", "", std::nullopt},
    {"EmptyHost", "api-ms-win-core-empty-host-l1-1-0.dll", "", std::nullopt},
    {"UnknownName", "api-ms-win-core-nothing-l1-1-0.dll", "", std::nullopt},
    {"HashedPartOnly", "api-ms-win-crt-stdio-l1-1", "", std::nullopt},
    {"NoApiSetPrefix", "ucrtbase.dll", "", std::nullopt},
    {"PrefixAlone", "api-", "", std::nullopt},
    {"Empty", "", "", std::nullopt},
};

class ApiSetResolveV6Test : public testing::TestWithParam<CResolveCase> {};

TEST_P(ApiSetResolveV6Test, ResolvesAsTheLoader) {
  const auto schema = Load(Typical().Build());
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->Version(), 6u);
  // Two optionals are compared here, so a case without a host passes only if Resolve() gives no
  // value. Hosts are compared letter for letter, although the names and importers asked for match
  // in any case.
  EXPECT_EQ(schema->Resolve(GetParam().import, GetParam().importer), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Names, ApiSetResolveV6Test, testing::ValuesIn(kV6Cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Versions 2 and 4 match the whole name (revision included) without its
// prefix; the exceptions work as in version 6.
const std::vector<CResolveCase> kOlderCases = {
    {"WithDll", kStdio, "", "ucrtbase.dll"},
    {"UpperCaseImport", "API-MS-WIN-CORE-SYNCH-L1-2-0", "", "kernelbase.dll"},
    {"OtherRevisionIsNotThisSet", "api-ms-win-crt-stdio-l1-1-7.dll", "", std::nullopt},
    {"ExceptionForNamedImporter", "api-ms-win-core-heap-l1-1-0.dll", "Kernel32.dll", "kernel32.dll"},
    {"DefaultForOtherImporter", "api-ms-win-core-heap-l1-1-0.dll", "app.exe", "kernelbase.dll"},
    {"ExtName", "ext-ms-win-gdi-draw-l1-1-0.dll", "", "gdi32.dll"},
    {"NoValues", "api-ms-win-core-heap-obsolete-l1-1-0.dll", "", std::nullopt},
    {"UnknownName", "api-ms-win-core-nothing-l1-1-0.dll", "", std::nullopt},
};

// Carries the schema version beside the case, so one table serves both older layouts.
class ApiSetResolveOlderTest : public testing::TestWithParam<std::tuple<std::uint32_t, CResolveCase>> {};

TEST_P(ApiSetResolveOlderTest, ResolvesAsTheLoader) {
  const auto& [version, c] = GetParam();
  const auto schema = Load(Typical(version).Build());
  ASSERT_TRUE(schema);
  // Checked before the lookup so that a schema read as some other version fails here and not with
  // a puzzling host below.
  EXPECT_EQ(schema->Version(), version);
  EXPECT_EQ(schema->Resolve(c.import, c.importer), c.host);
}

// Combine pairs each version with each case: 2 versions by 8 cases give 16 tests.
INSTANTIATE_TEST_SUITE_P(Names, ApiSetResolveOlderTest,
                         testing::Combine(testing::Values(2u, 4u), testing::ValuesIn(kOlderCases)),
                         [](const auto& p) {
                           // Without the version in front, the two runs of a case would share one
                           // name, which GoogleTest rejects. WithDll becomes V2WithDll and
                           // V4WithDll.
                           return "V" + std::to_string(std::get<0>(p.param)) + std::get<1>(p.param).name;
                         });

TEST(ApiSetSchemaTest, UsesTheSchemasHashFactor) {
  // The schema is built with each factor in turn, so a reader that assumed a fixed one would miss
  // the names under the others. 0x10001 does not fit in 16 bits: a factor cut to that width would
  // turn into 1 and find nothing.
  for (const std::uint32_t factor : {1u, 31u, 37u, 0x10001u}) {
    const auto schema = Load(Typical().HashFactor(factor).Build());
    ASSERT_TRUE(schema) << factor;
    EXPECT_EQ(schema->Resolve(kStdio), "ucrtbase.dll") << factor;
    EXPECT_EQ(schema->Resolve("ext-ms-win-gdi-draw-l1-1-0.dll"), "gdi32.dll") << factor;
  }
}

TEST(ApiSetSchemaTest, ExceptionWinsWhereverItStands) {
  // In Typical() the default is the first value of the heap set; here the exception comes first. A
  // reader that took value 0 for the default would answer app.exe with kernel32.dll for the first
  // set, and would invent a default for the second.
  const auto schema = Load(ApiSetBuilder()
                               .Set("api-ms-win-core-a-l1-1-0", {{"kernel32.dll", "kernel32.dll"}, {"", "kernelbase.dll"}})
                               .Set("api-ms-win-core-b-l1-1-0", {{"kernel32.dll", "kernel32.dll"}})
                               .Build());
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->Resolve("api-ms-win-core-a-l1-1-0.dll", "kernel32.dll"), "kernel32.dll");
  EXPECT_EQ(schema->Resolve("api-ms-win-core-a-l1-1-0.dll", "app.exe"), "kernelbase.dll");
  // Only an exception, no default: the other importers find no host.
  EXPECT_EQ(schema->Resolve("api-ms-win-core-b-l1-1-0.dll", "kernel32.dll"), "kernel32.dll");
  EXPECT_EQ(schema->Resolve("api-ms-win-core-b-l1-1-0.dll", "app.exe"), std::nullopt);
}

TEST(ApiSetSchemaTest, EmptySchemaResolvesNothing) {
  // A schema without entries is valid and loads; it is the lookup that finds nothing. The search
  // over the hash table therefore has to cope with a count of zero.
  const auto schema = Load(ApiSetBuilder().Build());
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->EntryCount(), 0u);
  EXPECT_EQ(schema->Resolve(kStdio), std::nullopt);
}

TEST(ApiSetSchemaTest, TellsApiSetNames) {
  // The test is on the prefix alone, hyphen included and in any case, and needs no schema. That is
  // why apix-ms.dll fails at its fourth character and api fails for being too short.
  EXPECT_TRUE(CApiSetSchema::IsApiSetName("api-ms-win-crt-stdio-l1-1-0.dll"));
  EXPECT_TRUE(CApiSetSchema::IsApiSetName("EXT-MS-WIN-GDI-DRAW-L1-1-0.DLL"));
  EXPECT_FALSE(CApiSetSchema::IsApiSetName("apix-ms.dll"));
  EXPECT_FALSE(CApiSetSchema::IsApiSetName("api"));
  EXPECT_FALSE(CApiSetSchema::IsApiSetName("kernel32.dll"));
}

// Damage to one field of a version 6 schema. loads: whether the schema is
// still read; stdio and heap: what the two sets then resolve to (the damage
// never makes a name resolve to a host other than its own).
struct CDamageCase {
  const char* name;
  // Edits the section bytes in place just before they are loaded; it may also make the section
  // longer, as CountOverCapWithRoomForIt does.
  std::function<void(ig::Bytes&)> damage;
  // When this is false the two hosts below are not looked at; the test then asks for an error text
  // instead.
  bool loads;
  std::optional<std::string> stdio;
  // Most damage is done to entry 0, so this host shows that the harm stays there and the
  // neighbouring set still answers. It is empty where the hash table or the factor is hit, because
  // then both lookups fail.
  std::optional<std::string> synch;
};

// Entry 0 is stdio, entry 1 synch (see Typical()).
const std::vector<CDamageCase> kDamageCases = {
    {"UnknownVersion", [](ig::Bytes& b) { PutU32(b, 0, 5); }, false, {}, {}},
    {"SizePastEnd", [](ig::Bytes& b) { PutU32(b, 4, static_cast<std::uint32_t>(b.size() + 1)); }, false, {}, {}},
    {"SizeBelowHeader", [](ig::Bytes& b) { PutU32(b, 4, 8); }, false, {}, {}},
    {"CountHuge", [](ig::Bytes& b) { PutU32(b, 12, 0xFFFFFFFF); }, false, {}, {}},
    {"CountOverCap", [](ig::Bytes& b) { PutU32(b, 12, kMaxApiSetEntries + 1); }, false, {}, {}},
    {"CountOverCapWithRoomForIt",
     // Tables that fit one entry past the cap (all zero: no entry would be
     // kept): refused for the count, not for where its tables lie.
     [](ig::Bytes& b) {
       // The new tables go behind the old end E of the section: entries of 24 bytes each from E,
       // hash entries of 8 bytes each from E + 24 * count. They end at E + 32 * count, which is
       // exactly the new size, so the bounds all hold and only the cap is left to refuse the
       // schema.
       const std::uint32_t count = kMaxApiSetEntries + 1;
       const auto entries = static_cast<std::uint32_t>(b.size());
       b.resize(entries + (24 + 8) * static_cast<std::size_t>(count));
       // The size field has to grow with the bytes; otherwise the tables would lie past the
       // declared size and the schema would be refused for that.
       PutU32(b, 4, static_cast<std::uint32_t>(b.size()));
       PutU32(b, 12, count);
       PutU32(b, 16, entries);
       PutU32(b, 20, entries + 24 * count);
     },
     false, {}, {}},
    {"CountOneTooBig",
     [](ig::Bytes& b) {
       // Entries fit one more, the hash table does not.
       PutU32(b, 20, static_cast<std::uint32_t>(b.size() - 8 * ig::GetU32(b, 12)));
       // Must come after the hash table is moved, since the move uses the old count. With the 7
       // sets of Typical() the table takes the last 56 bytes; a count of 8 needs 64 and runs 8
       // bytes past the end. Raising the count first would move the table further down and it
       // would fit.
       PutU32(b, 12, ig::GetU32(b, 12) + 1);
     },
     false, {}, {}},
    {"EntryOffsetWraps", [](ig::Bytes& b) { PutU32(b, 16, 0xFFFFFFF0); }, false, {}, {}},
    {"HashOffsetPastEnd", [](ig::Bytes& b) { PutU32(b, 20, static_cast<std::uint32_t>(b.size())); }, false, {}, {}},
    {"NameOffsetPastEnd", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 4, 0x7FFFFFF0); }, true,
     std::nullopt, "kernelbase.dll"},
    {"NameOffsetWraps", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 4, 0xFFFFFFFE); }, true,
     std::nullopt, "kernelbase.dll"},
    {"NameLengthHuge", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 8, 0xFFFFFFFE); }, true,
     std::nullopt, "kernelbase.dll"},
    {"NameLengthOdd", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 8, 53); }, true, std::nullopt,
     "kernelbase.dll"},
    {"HashedLengthPastName", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 12, 0x1000); }, true,
     std::nullopt, "kernelbase.dll"},
    {"NonAsciiName",
     [](ig::Bytes& b) { PutU16(b, ig::GetU32(b, ApiSetLayout::Entry(b, 0) + 4) + 2, 0x00E9); }, true,
     std::nullopt, "kernelbase.dll"},
    {"ValueOffsetWraps", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 16, 0xFFFFFFF0); }, true,
     std::nullopt, "kernelbase.dll"},
    {"ValueCountHuge", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 20, 0xFFFFFFFF); }, true,
     std::nullopt, "kernelbase.dll"},
    {"ValueCountOverCap",
     [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 20, kMaxApiSetValuesPerEntry + 1); }, true,
     std::nullopt, "kernelbase.dll"},
    {"HostOffsetPastEnd", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Value(b, 0, 0) + 12, 0x7FFFFFF0); }, true,
     std::nullopt, "kernelbase.dll"},
    {"HostLengthHuge", [](ig::Bytes& b) { PutU32(b, ApiSetLayout::Value(b, 0, 0) + 16, 0xFFFFFFFE); }, true,
     std::nullopt, "kernelbase.dll"},
    {"HostWithFolder",
     [](ig::Bytes& b) { PutU16(b, ig::GetU32(b, ApiSetLayout::Value(b, 0, 0) + 12) + 2, '\\'); }, true,
     std::nullopt, "kernelbase.dll"},
    {"ImporterNameNonAscii",
     [](ig::Bytes& b) {
       // The default gets an importer name no module has: no default is left.
       PutU32(b, ApiSetLayout::Value(b, 0, 0) + 4, ig::GetU32(b, ApiSetLayout::Value(b, 0, 0) + 12));
       // Four bytes are two UTF-16 characters. The importer name is laid over the start of the
       // host string, so no new room is needed in the section, and the character written next
       // belongs to both.
       PutU32(b, ApiSetLayout::Value(b, 0, 0) + 8, 4);
       PutU16(b, ig::GetU32(b, ApiSetLayout::Value(b, 0, 0) + 12), 0x0101);
     },
     true, std::nullopt, "kernelbase.dll"},
    {"HashIndexPastCount",
     [](ig::Bytes& b) {
       // A hash entry holds the hash first and the entry's index 4 bytes later. The hashes stay
       // right here, so the lookup does find a match and must then check the index before using
       // it.
       for (int i = 0; i < static_cast<int>(ig::GetU32(b, 12)); ++i) PutU32(b, ApiSetLayout::HashEntry(b, i) + 4, 0xFFFFFFFF);
     },
     true, std::nullopt, std::nullopt},
    {"HashIndexAtCount",
     // One past the last entry: no entry, and nothing is read there.
     [](ig::Bytes& b) {
       const std::uint32_t count = ig::GetU32(b, 12);
       // With 7 entries the valid indexes are 0 to 6, and 7 is written. This catches a bound
       // tested with "greater than" where "greater or equal" is needed, which the huge index of
       // the case before would not.
       for (std::uint32_t i = 0; i < count; ++i) PutU32(b, ApiSetLayout::HashEntry(b, static_cast<int>(i)) + 4, count);
     },
     true, std::nullopt, std::nullopt},
    {"HashesWrong",
     [](ig::Bytes& b) {
       // Only the hashes are cleared; the indexes and the entries themselves stay whole. The names
       // must still not be found, so the lookup may not fall back to scanning the entries.
       for (int i = 0; i < static_cast<int>(ig::GetU32(b, 12)); ++i) PutU32(b, ApiSetLayout::HashEntry(b, i), 0);
     },
     true, std::nullopt, std::nullopt},
    {"HashFactorChanged", [](ig::Bytes& b) { PutU32(b, 24, 33); }, true, std::nullopt, std::nullopt},
};

class ApiSetDamageTest : public testing::TestWithParam<CDamageCase> {};

TEST_P(ApiSetDamageTest, GivesNoWrongAnswer) {
  // Each case damages a freshly built schema, so no case sees the changes of another.
  ig::Bytes b = Typical().Build();
  GetParam().damage(b);
  std::string error;
  const auto schema = Load(b, &error);
  ASSERT_EQ(schema.has_value(), GetParam().loads) << error;
  if (!schema) {
    // A refusal must always come with a reason, since callers show this text.
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(schema->Resolve(kStdio), GetParam().stdio);
  EXPECT_EQ(schema->Resolve("api-ms-win-core-synch-l1-2-0.dll"), GetParam().synch);
}

INSTANTIATE_TEST_SUITE_P(Fields, ApiSetDamageTest, testing::ValuesIn(kDamageCases),
                         [](const auto& p) { return std::string(p.param.name); });

// An exception whose importer name lies past the end can no longer be told
// from the other values: the set must not answer its importer with the
// default host.
TEST(ApiSetSchemaTest, UnreadableExceptionDoesNotFallBackToTheDefault) {
  ig::Bytes b = Typical().Build();
  // Entry 2 is the heap set and its value 1 the exception for KERNEL32.dll; offset 4 is where the
  // value keeps the position of its importer name. The host of that value remains readable, so
  // only the importer is lost.
  PutU32(b, ApiSetLayout::Value(b, 2, 1) + 4, 0x7FFFFFF0);
  const auto schema = Load(b);
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->Resolve("api-ms-win-core-heap-l1-1-0.dll", "kernel32.dll"), std::nullopt);
  EXPECT_EQ(schema->Resolve(kStdio), "ucrtbase.dll");
}

TEST(ApiSetSchemaTest, TooManyValuesInAllIsRefused) {
  // Every entry points at the same values; together they pass the cap.
  ApiSetBuilder builder;
  // This is the largest number of values one entry may have, so entry 0 by itself breaks no rule.
  std::vector<ApiSetValue> values(kMaxApiSetValuesPerEntry, ApiSetValue{"x.dll", "y.dll"});
  builder.Set("api-ms-win-core-a-l1-1-0", values);
  // The smallest number of full entries that passes the total. With caps of 10 in all and 4 per
  // entry, for example, 10 / 4 + 1 gives 3 entries and 12 values, while 2 entries would stay at 8.
  constexpr std::uint32_t kEntries = kMaxApiSetValues / kMaxApiSetValuesPerEntry + 1;
  for (std::uint32_t i = 1; i < kEntries; ++i) builder.Set("api-ms-win-core-b" + std::to_string(i) + "-l1-1-0", "z.dll");
  ig::Bytes b = builder.Build();
  for (std::uint32_t i = 1; i < kEntries; ++i) {
    // Offset 16 of an entry holds the position of its values and offset 20 their number. Sharing
    // the values of entry 0 keeps the section small while the counts add up, so the reader has to
    // sum the counts and cannot rely on the section's size.
    PutU32(b, ApiSetLayout::Entry(b, static_cast<int>(i)) + 16, ig::GetU32(b, ApiSetLayout::Entry(b, 0) + 16));
    PutU32(b, ApiSetLayout::Entry(b, static_cast<int>(i)) + 20, kMaxApiSetValuesPerEntry);
  }
  std::string error;
  EXPECT_FALSE(Load(b, &error));
  // Looks for the reason as well, so that a refusal for some other cause does not pass as this
  // one.
  EXPECT_NE(error.find("values"), std::string::npos) << error;
}

// The names asked in the sweeps, with their importers.
const std::vector<std::pair<std::string, std::string>> kSweepNames = {
    {kStdio, ""},
    {"api-ms-win-core-synch-l1-2-0.dll", ""},
    {"api-ms-win-core-heap-l1-1-0.dll", "kernel32.dll"},
    {"api-ms-win-core-heap-l1-1-0.dll", "app.exe"},
    {"ext-ms-win-gdi-draw-l1-1-0.dll", ""},
};

// Keeps the order of kSweepNames, so two results can be compared as a whole and position 0 is the
// answer for kStdio.
std::vector<std::optional<std::string>> Answers(const CApiSetSchema& schema) {
  std::vector<std::optional<std::string>> out;
  for (const auto& [name, importer] : kSweepNames) out.push_back(schema.Resolve(name, importer));
  return out;
}

// Every prefix of a schema DLL, read as an image: either the schema is
// refused or it answers exactly as the whole file does; once the file holds
// the whole schema it is read. Under the sanitizers this also shows that no
// prefix makes the reader touch a byte past the file.
class ApiSetTruncationTest : public testing::TestWithParam<bool> {};

TEST_P(ApiSetTruncationTest, EveryPrefixIsRefusedOrComplete) {
  const ig::Bytes section = Typical().Build();
  const ig::Bytes image = ig::ApiSetImage(section, GetParam());
  // The file offset just behind the last schema byte. With a section at 1024 that is 600 bytes
  // long, for example, each prefix of 1624 bytes or more has to load, even if the image goes on
  // after it.
  const std::size_t schemaEnd = ig::ApiSetSectionOffset(image) + section.size();
  CTempTree tree;
  const std::string path = tree.Path("apisetschema.dll");
  ig::WriteFile(path, image);
  const auto whole = CApiSetSchema::FromFile(path);
  ASSERT_TRUE(whole);
  const auto expected = Answers(*whole);
  // Guards the sweep itself: if the whole file answered nothing, prefixes that answer nothing
  // would agree with it and the loop would prove little.
  ASSERT_EQ(expected[0], "ucrtbase.dll");
  for (std::size_t len = 0; len < image.size(); ++len) {
    // The same path is written again each time, starting with an empty file, so the answers of the
    // whole image had to be taken before the loop.
    ig::WriteFile(path, ig::Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(len)));
    std::string error;
    const auto schema = CApiSetSchema::FromFile(path, &error);
    if (len >= schemaEnd) {
      ASSERT_TRUE(schema) << len << ": " << error;
    }
    if (!schema) {
      ASSERT_FALSE(error.empty()) << len;
      continue;
    }
    // A prefix that loads must give all the answers; unlike in the sweep of the older versions
    // below, a missing one is a failure here.
    ASSERT_EQ(Answers(*schema), expected) << len;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ApiSetTruncationTest, testing::Values(true, false),
                         [](const auto& p) { return std::string(p.param ? "Pe32Plus" : "Pe32"); });

TEST(ApiSetSchemaTest, SectionSweepOfOlderVersions) {
  for (const std::uint32_t version : {2u, 4u}) {
    const ig::Bytes section = Typical(version).Build();
    const auto whole = Load(section);
    ASSERT_TRUE(whole);
    const auto expected = Answers(*whole);
    for (std::size_t len = 1; len < section.size(); ++len) {
      const auto schema = Load(ig::Bytes(section.begin(), section.begin() + static_cast<std::ptrdiff_t>(len)));
      if (!schema) continue;
      // A cut schema of version 2 has no size to check: entries it no longer
      // holds whole are left out, the others still answer as before.
      const auto got = Answers(*schema);
      for (std::size_t i = 0; i < got.size(); ++i) {
        // A missing answer is accepted, a different one is not. If the cut removed the
        // kernel32.dll exception of the heap set, for example, giving that importer the default
        // kernelbase.dll would fail here.
        if (got[i]) {
          ASSERT_EQ(got[i], expected[i]) << version << " " << len << " " << i;
        }
      }
    }
  }
}

TEST(ApiSetSchemaTest, FileErrorsAreTold) {
  CTempTree tree;
  std::string error;
  EXPECT_FALSE(CApiSetSchema::FromFile(tree.Path("missing.dll"), &error));
  EXPECT_NE(error.find("missing.dll"), std::string::npos) << error;

  const std::string plain = tree.Path("plain.dll");
  ig::WriteFile(plain, ig::PeImage::Pe32Plus().Dll().Build());
  EXPECT_FALSE(CApiSetSchema::FromFile(plain, &error));
  EXPECT_NE(error.find(".apiset"), std::string::npos) << error;

  const std::string ne = tree.Path("ne.dll");
  ig::WriteFile(ne, ig::NeImage().Build());
  EXPECT_FALSE(CApiSetSchema::FromFile(ne, &error));
  EXPECT_NE(error.find("PE"), std::string::npos) << error;

  ig::Bytes image = ig::ApiSetImage(Typical().Build());
  // Offset 20 of a PE section header is PointerToRawData. The header is still found and well
  // formed, but its data now lies far behind the end of the file, so the reader has to check the
  // range before it reads.
  PutU32(image, ig::PeLayout::SectionHeader(image, 1) + 20, 0x7FFFFF00);
  const std::string moved = tree.Path("moved.dll");
  ig::WriteFile(moved, image);
  EXPECT_FALSE(CApiSetSchema::FromFile(moved, &error));
  EXPECT_NE(error.find("past the end"), std::string::npos) << error;
}

TEST(ApiSetSchemaFileTest, PrefixFirstThenInstalledFolders) {
  CTempTree tree;
  const std::string prefix = tree.Dir("prefix");
  const std::string first = tree.Dir("lib/x86_64-windows");
  const std::string second = tree.Dir("lib/i386-windows");
  // The absent folder is never created, so the search has to pass over it and go on to the two
  // real ones, in the order given.
  const std::vector<std::string> installed = {"", tree.Path("absent"), first, second};

  EXPECT_EQ(FindApiSetSchemaFile(prefix, installed), std::nullopt);
  // The steps build on each other: files are added and none is removed. The name is in mixed case
  // and the path must come back as spelled on disk. The content is no schema, because this search
  // goes by name and leaves reading to LoadApiSetSchema.
  const std::string inSecond = tree.File("lib/i386-windows/ApiSetSchema.DLL", "x");
  EXPECT_EQ(FindApiSetSchemaFile(prefix, installed), inSecond);
  // A folder of that name is no schema file.
  tree.Dir("lib/x86_64-windows/apisetschema.dll");
  EXPECT_EQ(FindApiSetSchemaFile(prefix, installed), inSecond);
  const std::string inPrefix = tree.File("prefix/drive_c/windows/system32/apisetschema.dll", "x");
  // The installed copy is still there, so this shows that the prefix comes first and not merely
  // that its file is found.
  EXPECT_EQ(FindApiSetSchemaFile(prefix, installed), inPrefix);
  EXPECT_EQ(FindApiSetSchemaFile("", installed), inSecond);
  EXPECT_EQ(FindApiSetSchemaFile(prefix, {}), inPrefix);
}

TEST(ApiSetSchemaFileTest, LoadsTheFirstReadableSchema) {
  CTempTree tree;
  const std::string prefix = tree.Dir("prefix");
  const std::vector<std::string> installed = {tree.Dir("lib")};
  std::string path;
  std::string error;
  // Neither place has a file yet, so the error has to name what was looked for.
  EXPECT_FALSE(LoadApiSetSchema(prefix, installed, &path, &error));
  EXPECT_NE(error.find("apisetschema.dll"), std::string::npos) << error;

  // The prefix holds a DLL without the section: the installed schema answers.
  tree.Dir("prefix/drive_c/windows/system32");
  ig::WriteFile(tree.Path("prefix/drive_c/windows/system32/apisetschema.dll"), ig::PeImage::Pe32Plus().Dll().Build());
  ig::WriteFile(tree.Path("lib/apisetschema.dll"), ig::ApiSetImage(Typical().Build()));
  auto schema = LoadApiSetSchema(prefix, installed, &path, &error);
  ASSERT_TRUE(schema) << error;
  // The path tells which file the schema was read from. Here it is not the first file of that
  // name, which was found but could not be used.
  EXPECT_EQ(path, tree.Path("lib/apisetschema.dll"));
  EXPECT_EQ(schema->Resolve(kStdio), "ucrtbase.dll");

  // A readable schema in the prefix wins.
  ig::WriteFile(tree.Path("prefix/drive_c/windows/system32/apisetschema.dll"),
                ig::ApiSetImage(ApiSetBuilder().Set("api-ms-win-crt-stdio-l1-1-0", "other.dll").Build(), false));
  schema = LoadApiSetSchema(prefix, installed, &path, &error);
  ASSERT_TRUE(schema) << error;
  EXPECT_EQ(path, tree.Path("prefix/drive_c/windows/system32/apisetschema.dll"));
  // Both files hold this set but with different hosts, so the answer shows that the schema itself,
  // and not just the path, comes from the prefix.
  EXPECT_EQ(schema->Resolve(kStdio), "other.dll");
}

}  // namespace
