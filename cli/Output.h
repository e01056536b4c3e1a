#pragma once
// Text and JSON renderings of a document, pure functions of it.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "core/VelkinDoc.h"

std::string ImageTypeName(int imageType);
// Text as it is safe to print, by the display rule of core/DisplayText.h:
// bytes that are not UTF-8 read as Windows-1252, and controls (a newline in a
// file name, an escape sequence or a bidirectional override in a module name)
// shown as \xNN, so that one result stays one line and nothing from a file
// can drive the terminal. keepNewlines leaves line breaks alone (for messages
// whose own lines are wanted).
std::string Printable(std::string_view text, bool keepNewlines = false);
// Writes Printable(text) to out, without a copy when text shows as it is.
void WritePrintable(std::ostream& out, std::string_view text);
// text between the SGR codes for red and for the default colours when on,
// else text unchanged.
std::string Red(bool on, std::string_view text);
// Whether --color=WHEN prints colour: always, never, or for auto when
// standard output is a terminal that is not "dumb" and NO_COLOR is empty or
// unset.
struct CCliTerminal;
bool ColorWanted(std::string_view when, const CCliTerminal& terminal);
// The line that heads a file's modules in text output: "PATH (vM.mm)".
void WriteFileLine(std::ostream& out, std::string_view path, int major, int minor);
// The file's line followed by one "\tNAME => PATH|not found" line per entry.
void WriteDocText(std::ostream& out, const CVelkinDoc& doc);
nlohmann::json DocJson(const CVelkinDoc& doc);
nlohmann::json ErrorJson(const std::string& path, const std::string& error);
// A string of bytes as JSON, losing nothing: a string when the bytes are
// UTF-8; otherwise an object {"text": the bytes as shown, controls kept,
// "base64": the bytes themselves}.
nlohmann::json LosslessJson(std::string_view bytes);
// Dumps JSON with every string in it in its lossless form. Controls that
// JSON leaves raw (DEL, C1 controls, bidirectional overrides) are written as
// \u escapes, so the output cannot drive a terminal either.
void WriteJson(std::ostream& out, const nlohmann::json& j);
// Whether every module of the document resolved.
bool AllResolved(const CVelkinDoc& doc);
