#pragma once
// How names and paths, which are bytes, are shown as text.
//
// Module names come from Windows images, written in a Windows code page;
// Linux file names are bytes in no declared encoding. Both follow one rule:
//
// - Bytes that are valid UTF-8 as a whole are that text.
// - Any other string is read a byte at a time as Windows-1252, the ANSI code
//   page of Western Windows: bytes below 0x80 are ASCII, 0x80-0x9F the code
//   page's signs and letters (0x80 is the euro sign, 0x85 the ellipsis),
//   0xA0-0xFF Latin-1. The five bytes the code page leaves undefined (0x81,
//   0x8D, 0x8F, 0x90, 0x9D) become the control characters U+0081 and so on,
//   as Windows' own conversion makes them, so that they show escaped.
//
// Characters that could drive a terminal, reorder the text around them,
// break a line or hide in a name are shown as \xNN, one per byte they were
// read from: C0 controls, DEL, C1 controls (U+0080-U+009F), the
// bidirectional marks, embeddings, overrides and isolates (U+061C,
// U+200E-U+200F, U+202A-U+202E, U+2066-U+2069), the line and paragraph
// separators (U+2028, U+2029) and the invisible characters that make one
// name look like another (U+200B-U+200D, U+2060-U+2064, U+FEFF). So a name
// shows on one line, in its own order, and the bytes of anything escaped can
// be read off.

#include <string>
#include <string_view>
#include <vector>

// Whether the bytes are well-formed UTF-8: no overlong forms, no encoded
// surrogates, nothing past U+10FFFF, no cut sequence.
bool IsUtf8(std::string_view bytes);

// Whether a character is shown escaped.
bool IsEscapedInDisplay(char32_t code);

// One character of a string as the rule reads it, and the bytes it came from.
struct SDisplayChar {
  char32_t code;
  std::string_view bytes;
};
std::vector<SDisplayChar> DisplayChars(std::string_view bytes);

enum class EControls {
  escape,        // every character IsEscapedInDisplay gives as \xNN
  keepNewlines,  // the same, but line feeds stay (messages of several lines)
  keep,          // nothing escaped: the decoded text only (the clipboard)
};

// The bytes as shown, in UTF-8.
std::string DisplayText(std::string_view bytes, EControls controls = EControls::escape);
// Whether DisplayText gives the bytes back unchanged in every mode: they are
// all printable ASCII, as most names and paths are.
bool ShowsAsItIs(std::string_view bytes);
