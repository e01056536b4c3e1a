// How velkin-cli shows names and paths that are bytes: text output by the
// display rule with terminal controls escaped, JSON in a form that gives the
// exact bytes back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "cli/Cli.h"
#include "cli/Output.h"
#include "core/DisplayText.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// Decodes standard base64 with padding; nullopt on anything else.
std::optional<std::string> FromBase64(const std::string& text) {
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      std::size_t digit = 0;
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++pad;
      } else if (pad != 0 || (digit = kDigits.find(c)) == std::string::npos) {
        return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(digit);
    }
    for (int i = 0; i < 3 - pad; ++i) out += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
  }
  return out;
}

// The exact bytes a JSON string value stands for, as a script would read
// them: the string itself, or the base64 of the object form.
std::optional<std::string> BytesOf(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object() && j.size() == 2 && j.contains("text") && j["base64"].is_string()) {
    return FromBase64(j["base64"].get<std::string>());
  }
  return std::nullopt;
}

TEST(LosslessJson, Utf8StaysAStringAndOtherBytesGetTheObjectForm) {
  EXPECT_EQ(LosslessJson("caf\xC3\xA9.dll"), nlohmann::json("caf\xC3\xA9.dll"));
  EXPECT_EQ(LosslessJson("a\x1B"), nlohmann::json("a\x1B"));
  // Each padding length of base64.
  EXPECT_EQ(LosslessJson("\xFF"), (nlohmann::json{{"text", "\xC3\xBF"}, {"base64", "/w=="}}));
  EXPECT_EQ(LosslessJson("\xFF\xFE"), (nlohmann::json{{"text", "\xC3\xBF\xC3\xBE"}, {"base64", "//4="}}));
  EXPECT_EQ(LosslessJson("\xFF\xFE\xFD"),
            (nlohmann::json{{"text", "\xC3\xBF\xC3\xBE\xC3\xBD"}, {"base64", "//79"}}));
  // The text is the name as shown, controls left to JSON's own escapes.
  EXPECT_EQ(LosslessJson("caf\xE9\n")["text"], "caf\xC3\xA9\n");
}

// Every one-byte string, every two-byte string that starts with C2 (the C1
// controls), ED (surrogates) or E9 (never UTF-8 there), and every three-byte
// string E2 80-82 xx (around the bidirectional controls), written as JSON: a
// strict parser reads it, the bytes come back, and nothing in it could drive
// a terminal.
// Written straight to a stream, text shows as Printable shows it, whether it
// is plain ASCII (written as it is) or not.
TEST(WritePrintable, WritesWhatPrintableGives) {
  for (const std::string& text : {std::string(), std::string("/usr/lib/x.dll"), std::string(" ~"),
                                 std::string("a\x7F"), std::string("tab\there"), std::string("new\nline"),
                                 std::string("\x1b[31mred"), std::string("caf\xC3\xA9.dll"), std::string("caf\xE9.dll"),
                                 std::string("nul\0in", 6)}) {
    std::ostringstream out;
    WritePrintable(out, text);
    EXPECT_EQ(out.str(), Printable(text)) << text;
  }
}

TEST(LosslessJson, ShortStringsRoundTrip) {
  std::vector<std::string> strings;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    strings.push_back(std::string(1, c));
    for (const char lead : {'\xC2', '\xD8', '\xED', '\xE9'}) strings.push_back({lead, c});
    for (const char second : {'\x80', '\x81', '\x82'}) strings.push_back({'\xE2', second, c});
    for (const char second : {'\xBB', '\xBC'}) strings.push_back({'\xEF', second, c});
  }
  std::ostringstream out;
  WriteJson(out, strings);
  const std::string text = out.str();
  ASSERT_TRUE(IsUtf8(text));
  for (const SDisplayChar& c : DisplayChars(text)) {
    EXPECT_TRUE(c.code == '\n' || !IsEscapedInDisplay(c.code)) << "U+" << std::hex << static_cast<unsigned>(c.code);
  }
  nlohmann::json parsed;
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(text));
  ASSERT_EQ(parsed.size(), strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i) {
    EXPECT_EQ(BytesOf(parsed[i]), strings[i]) << parsed[i].dump();
  }
}

// Files under a directory whose name is not UTF-8: r\xE9p/caf\xE9.exe imports
// caf\xE9.DLL (beside it) and GONE\x81.DLL (nowhere).
class CliBytesTest : public testing::Test {
 protected:
  CliBytesTest() {
    m_strDir = tree.Dir("r\xE9p");
    m_strExe = m_strDir + "/caf\xE9.exe";
    m_strDll = m_strDir + "/caf\xE9.dll";
    ig::WriteFile(m_strExe, ig::PeImage::Pe32().Import("caf\xE9.DLL").Import("GONE\x81.DLL").Build());
    ig::WriteFile(m_strDll, ig::PeImage::Pe32().Dll().Build());
    ::setenv("XDG_CONFIG_HOME", config.Root().c_str(), 1);
  }
  ~CliBytesTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

  CTempTree tree;
  CTempTree config;
  std::string m_strDir, m_strExe, m_strDll;
};

TEST_F(CliBytesTest, TextShowsNamesAndPathsByTheDisplayRule) {
  const CRun r = RunVelkin({"list", "--no-default-path", m_strExe});
  const std::string dir = tree.Root() + "/r\xC3\xA9p";
  EXPECT_EQ(r.out, dir + "/caf\xC3\xA9.exe (v4.00)\n\tcaf\xC3\xA9.DLL => " + dir +
                       "/caf\xC3\xA9.dll\n\tGONE\\x81.DLL => not found\n");
}

struct SJsonCase {
  const char* name;
  std::vector<std::string> args;  // "@exe" stands for the program
  const char* pointer;            // a value in the output
  const char* bytes;              // what it gives back; "@exe", "@dll", "@dir" for those paths
};

void PrintTo(const SJsonCase& c, std::ostream* os) { *os << c.name; }

const SJsonCase kJsonCases[] = {
    {"ListPath", {"list", "--json", "@exe"}, "/0/path", "@exe"},
    {"ListModuleName", {"list", "--json", "@exe"}, "/0/modules/0/name", "caf\xE9.DLL"},
    {"ListModulePath", {"list", "--json", "@exe"}, "/0/modules/0/path", "@dll"},
    {"ListUndefinedByte", {"list", "--json", "@exe"}, "/0/modules/1/name", "GONE\x81.DLL"},
    {"TreeDocument", {"tree", "--json", "@exe"}, "/1/path", "@dll"},
    {"TreeFlat", {"tree", "--flat", "--json", "@exe"}, "/0", "@dll"},
    {"TreeMissingName", {"tree", "--missing", "--json", "@exe"}, "/0/module", "GONE\x81.DLL"},
    {"TreeMissingUser", {"tree", "--documents", "--missing", "--json", "@exe"}, "/0/referenced_by/0", "@exe"},
    {"LocateDll", {"locate-dll", "--json", "--root", "@dir", "@exe", "caf\xE9.DLL"}, "/0/path", "@dll"},
    {"PathDirectory", {"path", "--json", "@exe"}, "/search_path/0/dir", "@dir"},
};

class CliJsonBytesTest : public CliBytesTest, public testing::WithParamInterface<SJsonCase> {
 protected:
  std::string Expand(const std::string& s) const {
    if (s == "@exe") return m_strExe;
    if (s == "@dll") return m_strDll;
    if (s == "@dir") return m_strDir;
    return s;
  }
};

TEST_P(CliJsonBytesTest, GivesTheExactBytesBack) {
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(Expand(a));
  args.insert(args.begin() + 1, "--no-default-path");
  const CRun r = RunVelkin(args);
  ASSERT_LE(r.status, 1) << r.err;
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;  // a strict parser: UTF-8, no lone surrogates
  const nlohmann::json value = j.at(nlohmann::json::json_pointer(GetParam().pointer));
  EXPECT_EQ(BytesOf(value), Expand(GetParam().bytes)) << value.dump();
}

INSTANTIATE_TEST_SUITE_P(Verbs, CliJsonBytesTest, testing::ValuesIn(kJsonCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CliBytesTest, JsonPathsOpenAgainAsTheyAre) {
  const CRun first = RunVelkin({"list", "--json", "--no-default-path", m_strExe});
  const auto j = nlohmann::json::parse(first.out);
  const std::optional<std::string> path = BytesOf(j[0]["path"]);
  ASSERT_TRUE(path.has_value());
  struct stat st {};
  EXPECT_EQ(::stat(path->c_str(), &st), 0) << "the path names the file";
  const CRun again = RunVelkin({"list", "--json", "--no-default-path", *path});
  EXPECT_EQ(again.out, first.out);
}

// Terminal controls in valid UTF-8 names: text output escapes each byte of
// them, JSON writes them as \u escapes of the same characters.
struct SControlCase {
  const char* name;
  const char* module;
  const char* shown;  // in text output
  const char* json;   // in the JSON text
};

void PrintTo(const SControlCase& c, std::ostream* os) { *os << c.name; }

const SControlCase kControlCases[] = {
    {"C1Csi", "\xC2\x9B" "2J.dll", "\\xC2\\x9B2J.dll", "\\u009b2J.dll"},
    {"C1Nel", "a\xC2\x85" "b.dll", "a\\xC2\\x85b.dll", "a\\u0085b.dll"},
    {"BidiOverride", "gpj\xE2\x80\xAE.dll", "gpj\\xE2\\x80\\xAE.dll", "gpj\\u202e.dll"},
    {"BidiEmbedding", "\xE2\x80\xAA" "a.dll", "\\xE2\\x80\\xAAa.dll", "\\u202aa.dll"},
    {"BidiIsolate", "\xE2\x81\xA7" "a.dll", "\\xE2\\x81\\xA7a.dll", "\\u2067a.dll"},
    {"LineSeparator", "a\xE2\x80\xA8" "b.dll", "a\\xE2\\x80\\xA8b.dll", "a\\u2028b.dll"},
    {"ZeroWidthJoiner", "a\xE2\x80\x8D" "b.dll", "a\\xE2\\x80\\x8Db.dll", "a\\u200db.dll"},
    {"ArabicLetterMark", "a\xD8\x9C" "b.dll", "a\\xD8\\x9Cb.dll", "a\\u061cb.dll"},
    {"ByteOrderMark", "\xEF\xBB\xBF" "a.dll", "\\xEF\\xBB\\xBFa.dll", "\\ufeffa.dll"},
    {"InvisibleTimes", "a\xE2\x81\xA2" "b.dll", "a\\xE2\\x81\\xA2b.dll", "a\\u2062b.dll"},
    {"Del", "a\x7F.dll", "a\\x7F.dll", "a\\u007f.dll"},
    {"Escape", "a\x1B[2J.dll", "a\\x1B[2J.dll", "a\\u001b[2J.dll"},
    {"Windows1252Signs", "\x84\x9B\xE9.dll", "\xE2\x80\x9E\xE2\x80\xBA\xC3\xA9.dll", "\xE2\x80\x9E\xE2\x80\xBA\xC3\xA9.dll"},
};

class CliControlTest : public testing::TestWithParam<SControlCase> {
 protected:
  CliControlTest() { ::setenv("XDG_CONFIG_HOME", config.Root().c_str(), 1); }
  ~CliControlTest() override { ::unsetenv("XDG_CONFIG_HOME"); }

  CTempTree tree;
  CTempTree config;
};

TEST_P(CliControlTest, EscapedInTextAndJson) {
  const std::string exe = tree.Path("c.exe");
  ig::WriteFile(exe, ig::PeImage::Pe32().Import(GetParam().module).Build());
  const CRun text = RunVelkin({"list", "--no-default-path", exe});
  EXPECT_NE(text.out.find(std::string("\t") + GetParam().shown + " => not found\n"), std::string::npos) << text.out;
  const CRun json = RunVelkin({"list", "--json", "--no-default-path", exe});
  EXPECT_NE(json.out.find(std::string("\"") + GetParam().json + "\""), std::string::npos) << json.out;
  EXPECT_EQ(BytesOf(nlohmann::json::parse(json.out)[0]["modules"][0]["name"]), GetParam().module);
}

INSTANTIATE_TEST_SUITE_P(Names, CliControlTest, testing::ValuesIn(kControlCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
