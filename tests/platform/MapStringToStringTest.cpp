/*
 * Checks which bucket a key of CMapStringToString falls into, and that a walk visits the buckets
 * by rising index and, inside a bucket, the key inserted last first. The table cases take each key
 * through HashKey, insert it and compare the whole walk; the other tests cover overwriting, case,
 * bytes above 0x7F and the empty table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MapStringToString.h"

namespace {

std::vector<std::string> Keys(const CMapStringToString& map) {
  std::vector<std::string> keys;
  // GetNextAssoc moves pos on to the next entry and leaves it null after the last one, so the loop
  // header has no step of its own.
  for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
    CString key, value;
    map.GetNextAssoc(pos, key, value);
    keys.push_back(key.Str());
  }
  return keys;
}

struct COrderCase {
  const char* name;
  std::vector<std::string> inserted;
  std::vector<unsigned> buckets;
  std::vector<std::string> listed;
};

// "GDI" gives 71, then 71 * 33 + 68 = 2411, then 2411 * 33 + 73 = 79636, and 79636 % 17 = 8. In
// the first case bucket 0 receives ADVAPI32.dll and later GDI32.dll, so GDI32.dll is listed first.
const COrderCase kOrderCases[] = {
    {"Win32Imports",
     {"ADVAPI32.dll", "comdlg32.dll", "GDI32.dll", "KERNEL32.dll", "SHELL32.dll", "USER32.dll"},
     {0, 9, 0, 15, 9, 4},
     {"GDI32.dll", "ADVAPI32.dll", "USER32.dll", "SHELL32.dll", "comdlg32.dll", "KERNEL32.dll"}},
    {"NeModules", {"KERNEL", "USER", "GDI"}, {14, 11, 8}, {"GDI", "USER", "KERNEL"}},
    // Names that differ only by case and share a bucket stay two entries.
    {"CaseTwinsInOneBucket", {"comdlg32.dll", "Comdlg32.dll", "WS2_32.dll", "ws2_32.DLL"}, {9, 9, 9, 9},
     {"ws2_32.DLL", "WS2_32.dll", "Comdlg32.dll", "comdlg32.dll"}},
};

class MapOrderTest : public testing::TestWithParam<COrderCase> {};

TEST_P(MapOrderTest, BucketsAndIterationOrder) {
  const COrderCase& c = GetParam();
  CMapStringToString map;
  for (std::size_t i = 0; i < c.inserted.size(); ++i) {
    EXPECT_EQ(CMapStringToString::HashKey(c.inserted[i]) % 17, c.buckets[i]) << c.inserted[i];
    map[c.inserted[i]] = "x";
  }
  EXPECT_EQ(Keys(map), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Worked, MapOrderTest, testing::ValuesIn(kOrderCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MapStringToString, ResettingAKeyKeepsItsPlaceAndCaseMakesTwoKeys) {
  CMapStringToString map;
  for (const char* k : {"ADVAPI32.dll", "comdlg32.dll", "GDI32.dll"}) map[k] = "old";
  const auto before = Keys(map);
  map["ADVAPI32.dll"] = "new";
  EXPECT_EQ(Keys(map), before);
  CString value;
  ASSERT_TRUE(map.Lookup("ADVAPI32.dll", value));
  EXPECT_EQ(value, "new");

  map["advapi32.dll"] = "lower";
  EXPECT_EQ(map.GetCount(), 4);
  EXPECT_FALSE(map.Lookup("Advapi32.dll", value));
}

TEST(MapStringToString, CaseTwinsInOneBucketKeepTheirOwnValues) {
  CMapStringToString map;
  map["comdlg32.dll"] = "lower";
  map["Comdlg32.dll"] = "capital";
  CString value;
  ASSERT_TRUE(map.Lookup("comdlg32.dll", value));
  EXPECT_EQ(value, "lower");
  ASSERT_TRUE(map.Lookup("Comdlg32.dll", value));
  EXPECT_EQ(value, "capital");
  EXPECT_FALSE(map.Lookup("COMDLG32.dll", value));
}

TEST(MapStringToString, HashTakesBytesAsSigned) {
  // 0xE9 as a signed byte is -23: h = 0 * 33 - 23, wrapped.
  EXPECT_EQ(CMapStringToString::HashKey("\xE9"), static_cast<std::uint32_t>(-23));
  CMapStringToString map;
  map["\xE9t\xE9.dll"] = "";
  EXPECT_EQ(Keys(map).size(), 1u);
}

TEST(MapStringToString, EmptyTableHasNoPosition) {
  CMapStringToString map;
  EXPECT_EQ(map.GetStartPosition(), nullptr);
  CString value;
  EXPECT_FALSE(map.Lookup("", value));
  // An empty string is a key like any other: the lookup before this line fails because there is no
  // entry, not because of the key.
  map[""] = "empty key";
  EXPECT_TRUE(map.Lookup("", value));
  map.RemoveAll();
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(map.GetStartPosition(), nullptr);
}

}  // namespace
