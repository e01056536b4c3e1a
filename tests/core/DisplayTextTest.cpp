// The display rule for names and paths: UTF-8 as it is, anything else as
// Windows-1252, and terminal controls escaped byte by byte.

#include <gtest/gtest.h>

#include "core/DisplayText.h"

namespace {

struct SDisplayCase {
  const char* name;
  std::string bytes;
  std::string shown;  // UTF-8
};

const SDisplayCase kDisplayCases[] = {
    {"Empty", "", ""},
    {"Ascii", "KERNEL32.dll", "KERNEL32.dll"},
    {"ValidUtf8", "caf\xC3\xA9.dll", "caf\xC3\xA9.dll"},
    {"ValidUtf8FourBytes", "\xF0\x9F\x98\x80.dll", "\xF0\x9F\x98\x80.dll"},
    {"Latin1Byte", "caf\xE9.dll", "caf\xC3\xA9.dll"},
    {"Windows1252Signs", "\x80\x85\x8A\x9F", "\xE2\x82\xAC\xE2\x80\xA6\xC5\xA0\xC5\xB8"},
    {"LoneContinuationByte", "a\x80" "b", "a\xE2\x82\xAC" "b"},
    {"CutSequence", "a\xC3", "a\xC3\x83"},
    {"OverlongTwoBytes", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
    {"OverlongThreeBytes", "\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
    {"EncodedSurrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    {"EncodedLastSurrogate", "\xED\xBF\xBF", "\xC3\xAD\xC2\xBF\xC2\xBF"},
    {"PastU10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\\x90\xE2\x82\xAC\xE2\x82\xAC"},
    // Undefined in Windows-1252: read as C1 controls, so shown escaped.
    {"UndefinedWindows1252Bytes", "\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},
    // One invalid byte makes the whole string Windows-1252, the valid
    // sequence before it too.
    {"ValidSequenceBesideInvalidByte", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
    {"C0Controls", "a\x1B[2J\n\t\r", "a\\x1B[2J\\x0A\\x09\\x0D"},
    {"Del", "a\x7F", "a\\x7F"},
    {"Utf8C1Csi", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
    {"Utf8C1First", "\xC2\x80", "\\xC2\\x80"},
    {"Utf8C1Last", "\xC2\x9F", "\\xC2\\x9F"},
    {"NoBreakSpaceAfterC1", "\xC2\xA0", "\xC2\xA0"},
    {"BidiEmbeddingFirst", "a\xE2\x80\xAA" "b", "a\\xE2\\x80\\xAA" "b"},
    {"BidiOverrideRightToLeft", "gpj\xE2\x80\xAE.exe", "gpj\\xE2\\x80\\xAE.exe"},
    {"BidiIsolateFirst", "\xE2\x81\xA6", "\\xE2\\x81\\xA6"},
    {"BidiIsolateLast", "\xE2\x81\xA9", "\\xE2\\x81\\xA9"},
    // A line-splitting reader would see three lines in one name.
    {"LineSeparator", "a\xE2\x80\xA8" "b", "a\\xE2\\x80\\xA8" "b"},
    {"ParagraphSeparator", "a\xE2\x80\xA9" "b", "a\\xE2\\x80\\xA9" "b"},
    // Invisible characters that make one name look like another.
    {"ZeroWidthSpaceFirst", "kernel\xE2\x80\x8B" "32.dll", "kernel\\xE2\\x80\\x8B" "32.dll"},
    {"RightToLeftMarkLast", "\xE2\x80\x8F", "\\xE2\\x80\\x8F"},
    {"ArabicLetterMark", "a\xD8\x9C", "a\\xD8\\x9C"},
    {"WordJoinerFirst", "\xE2\x81\xA0", "\\xE2\\x81\\xA0"},
    {"InvisiblePlusLast", "\xE2\x81\xA4", "\\xE2\\x81\\xA4"},
    {"ByteOrderMark", "\xEF\xBB\xBF" "a.dll", "\\xEF\\xBB\\xBF" "a.dll"},
    {"BesideTheEscapedRanges",
     "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xEF\xBB\xBE"
     "\xEF\xBC\x80",
     "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B\xD8\x9D\xEF\xBB\xBE"
     "\xEF\xBC\x80"},
    {"EscapeInLatin1String", "\xE9\x1B", "\xC3\xA9\\x1B"},
};

class DisplayTextTest : public testing::TestWithParam<SDisplayCase> {};

TEST_P(DisplayTextTest, ShowsTheBytesByTheRule) {
  EXPECT_EQ(DisplayText(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Rule, DisplayTextTest, testing::ValuesIn(kDisplayCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DisplayTextModes, KeepNewlinesKeepsOnlyLineFeedsAndKeepEscapesNothing) {
  const std::string bytes = "a\nb\r\x1B\xE9";
  EXPECT_EQ(DisplayText(bytes, EControls::keepNewlines), "a\nb\\x0D\\x1B\xC3\xA9");
  EXPECT_EQ(DisplayText(bytes, EControls::keep), "a\nb\r\x1B\xC3\xA9");
  EXPECT_EQ(DisplayText("\x81\xC2", EControls::keep), "\xC2\x81\xC3\x82");
}

// Every string of one or two bytes, and every three-byte string from the
// blocks of the bidirectional controls (E2), the surrogates (ED) and the
// byte-order mark (EF): what is
// shown is UTF-8 and holds nothing that should have been escaped.
TEST(DisplayTextSweep, ShownTextIsUtf8WithNothingLeftToEscape) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (const char lead : {'\xE2', '\xED', '\xEF'}) inputs.push_back({lead, static_cast<char>(a), static_cast<char>(b)});
    }
  }
  int failures = 0;
  for (const std::string& bytes : inputs) {
    const std::string shown = DisplayText(bytes);
    bool clean = IsUtf8(shown);
    for (const SDisplayChar& c : DisplayChars(shown)) clean = clean && !IsEscapedInDisplay(c.code);
    if (!clean && ++failures <= 5) ADD_FAILURE() << testing::PrintToString(bytes) << " shows as " << shown;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
