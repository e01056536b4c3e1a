#pragma once
// Text and JSON renderings of a document, pure functions of it.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "core/VelkinDoc.h"

std::string ImageTypeName(int imageType);
// Text as it is safe to print: control characters (a newline in a file name,
// an escape sequence in a module name) are shown as \xNN, so that one result
// stays one line and nothing from a file can drive the terminal. keepNewlines
// leaves line breaks alone (for messages whose own lines are wanted).
std::string Printable(std::string_view text, bool keepNewlines = false);
// "PATH (vM.mm)" followed by one "\tNAME => PATH|not found" line per entry.
void WriteDocText(std::ostream& out, const CVelkinDoc& doc);
nlohmann::json DocJson(const CVelkinDoc& doc);
nlohmann::json ErrorJson(const std::string& path, const std::string& error);
// Dumps JSON, replacing bytes that are not UTF-8.
void WriteJson(std::ostream& out, const nlohmann::json& j);
// Whether every module of the document resolved.
bool AllResolved(const CVelkinDoc& doc);
