/*
 * Turns raw name bytes into UTF-8 text for display. The string is first tested as a whole: one
 * malformed sequence makes every byte of it read as Windows-1252 instead. Each decoded character
 * keeps a view of the bytes it came from, so that escaping prints those bytes and not the code
 * point. Printable ASCII skips the decoding and is copied.
 */
#include "core/DisplayText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// Windows-1252 at 0x80-0x9F; the undefined bytes map to the same C1 code.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

char32_t FromWindows1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

// The length of the well-formed UTF-8 sequence at the start of bytes and
// its code point, or 0 when there is none.
std::size_t Utf8Sequence(std::string_view bytes, char32_t& code) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Read without a length check, so callers must pass at least one byte.
  const unsigned char lead = at(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    min = 0x10000;
  } else {
    return 0;  // a continuation byte, C0/C1 (always overlong) or F5-FF
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    code = (code << 6) | (at(i) & 0x3Fu);
  }
  // A code below min had a shorter encoding: E0 80 80 decodes to 0, under 0x800, and is refused as
  // overlong.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Does not check code; the values passed in come from Utf8Sequence or the code page table, so they
// are valid. 0xE9 is written as C3 A9.
void AppendUtf8(std::string& out, char32_t code) {
  const auto put = [&](std::uint32_t v) { out += static_cast<char>(static_cast<unsigned char>(v)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  char32_t code = 0;
  while (!bytes.empty()) {
    const std::size_t length = Utf8Sequence(bytes, code);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

bool IsEscapedInDisplay(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
  // Nothing from U+00A0 up to here is escaped, so the list below is skipped.
  if (code < 0x061C) return false;
  return code == 0x061C ||                       // Arabic letter mark
         (code >= 0x200B && code <= 0x200F) ||   // zero-width space, joiners, direction marks
         code == 0x2028 || code == 0x2029 ||     // line and paragraph separators
         (code >= 0x202A && code <= 0x202E) ||   // bidirectional embeddings and overrides
         (code >= 0x2060 && code <= 0x2064) ||   // word joiner, invisible operators
         (code >= 0x2066 && code <= 0x2069) ||   // bidirectional isolates
         code == 0xFEFF;                          // zero-width no-break space (byte-order mark)
}

std::vector<SDisplayChar> DisplayChars(std::string_view bytes) {
  std::vector<SDisplayChar> chars;
  // A character takes at least one byte, so this is room enough for either reading.
  chars.reserve(bytes.size());
  if (IsUtf8(bytes)) {
    char32_t code = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      // IsUtf8 has passed the whole string, so length is not 0 here and the loop moves on.
      const std::size_t length = Utf8Sequence(bytes.substr(at), code);
      chars.push_back({code, bytes.substr(at, length)});
      at += length;
    }
  } else {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      chars.push_back({FromWindows1252(static_cast<unsigned char>(bytes[at])), bytes.substr(at, 1)});
    }
  }
  return chars;
}

bool ShowsAsItIs(std::string_view bytes) {
  // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are past
  // 0x7E).
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string DisplayText(std::string_view bytes, EControls controls) {
  if (ShowsAsItIs(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (const SDisplayChar& c : DisplayChars(bytes)) {
    const bool escaped = controls != EControls::keep && IsEscapedInDisplay(c.code) &&
                         !(controls == EControls::keepNewlines && c.code == '\n');
    if (!escaped) {
      AppendUtf8(out, c.code);
      continue;
    }
    // U+200E, read from E2 80 8E, shows as \xE2\x80\x8E.
    for (const char byte : c.bytes) {
      // Four characters and the NUL; the cast below keeps a negative char from printing as eight
      // hex digits.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(byte));
      out += hex;
    }
  }
  return out;
}
