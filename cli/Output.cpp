/*
 * Turns documents, errors and single strings into what the commands print, as text lines or as
 * JSON. Text from a file passes through Printable or WritePrintable on its way to a text line, so
 * it cannot break the line or steer the terminal. JSON is built with its strings as they are and
 * made fit to print at the end, in WriteJson, which first makes each string value valid UTF-8 and
 * then escapes the controls the dump leaves raw. An empty path in a document's module map means
 * the module was not resolved, and the text, the JSON and AllResolved all rely on that.
 */
#include "cli/Output.h"

#include <cstdint>
#include <cstdio>

#include "cli/Cli.h"
#include "core/DisplayText.h"
#include "core/MappedImage.h"

std::string ImageTypeName(int imageType) {
  switch (imageType) {
    case kSigPE: return "PE";
    case kSigNE: return "NE";
    case kSigLE: return "LE";
    case kSigMZ: return "MZ";
    default: return "none";
  }
}

std::string Printable(std::string_view text, bool keepNewlines) {
  return DisplayText(text, keepNewlines ? EControls::keepNewlines : EControls::escape);
}

void WritePrintable(std::ostream& out, std::string_view text) {
  // ShowsAsItIs has to agree with DisplayText on what needs escaping, or this short way would let
  // through what Printable escapes.
  if (ShowsAsItIs(text)) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    out << Printable(text);
  }
}

// The text goes in unescaped. Apply Printable before this, not after, or it would escape the
// colour codes too.
std::string Red(bool on, std::string_view text) {
  if (!on) return std::string(text);
  return "\x1b[31m" + std::string(text) + "\x1b[0m";
}

// An explicit word wins over the terminal and NO_COLOR; any word other than these two is treated
// as auto.
bool ColorWanted(std::string_view when, const CCliTerminal& terminal) {
  if (when == "always") return true;
  if (when == "never") return false;
  return terminal.outIsTerminal && terminal.term != "dumb" && terminal.noColor.empty();
}

void WriteFileLine(std::ostream& out, std::string_view path, int major, int minor) {
  char version[32];
  // Version 4, 0 gives " (v4.00)". Two ints of full length still fit the buffer.
  std::snprintf(version, sizeof version, " (v%d.%02d)", major, minor);
  WritePrintable(out, path);
  out << version << '\n';
}

void WriteDocText(std::ostream& out, const CVelkinDoc& doc) {
  const auto [major, minor] = doc.GetVersion();
  WriteFileLine(out, doc.m_strPath.View(), major, minor);
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    out << '\t';
    WritePrintable(out, key.View());
    out << " => ";
    if (value.IsEmpty()) {
      out << "not found";
    } else {
      WritePrintable(out, value.View());
    }
    out << '\n';
  });
}

nlohmann::json DocJson(const CVelkinDoc& doc) {
  nlohmann::json modules = nlohmann::json::array();
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    // The unresolved module's path is null here, where the text output says "not found".
    nlohmann::json m = {{"name", key.Str()}, {"path", value.IsEmpty() ? nlohmann::json(nullptr) : nlohmann::json(value.Str())}};
    // A name at the cap is one the table's reader cut there.
    if (key.GetLength() >= static_cast<int>(kMaxImportNameChars)) m["cut"] = true;
    modules.push_back(std::move(m));
  });
  // "signature" keeps the number itself, which still tells apart the types that ImageTypeName
  // lumps together as "none".
  return {{"path", doc.m_strPath.Str()},
          {"image_type", ImageTypeName(doc.m_nImageType)},
          {"signature", doc.m_nImageType},
          {"version", {{"major", doc.m_nMajorVersion}, {"minor", doc.m_nMinorVersion}}},
          {"modules", std::move(modules)}};
}

nlohmann::json ErrorJson(const std::string& path, const std::string& error) {
  return {{"path", path}, {"error", error}};
}

namespace {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // The last group may hold one or two bytes. Missing ones count as zero bits, and n + 1 digits
    // are written before the padding: "M" gives "TQ==". The cast to unsigned char keeps a byte
    // from 0x80 up from setting the bits above it.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      group = (group << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      out += i <= n ? kDigits[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return out;
}

// Rebuilds the value from the leaves up, replacing string values at any depth. Object keys are
// kept as they are, since JSON has no other form for a key.
nlohmann::json Lossless(const nlohmann::json& j) {
  if (j.is_string()) return LosslessJson(j.get_ref<const std::string&>());
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : j) out.push_back(Lossless(item));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : j.items()) out[key] = Lossless(value);
    return out;
  }
  return j;
}

}  // namespace

nlohmann::json LosslessJson(std::string_view bytes) {
  if (IsUtf8(bytes)) return std::string(bytes);
  // A lone byte 0xE9 gives {"text": "é", "base64": "6Q=="}. Controls can be kept in "text" because
  // WriteJson escapes them later.
  return {{"text", DisplayText(bytes, EControls::keep)}, {"base64", Base64(bytes)}};
}

void WriteJson(std::ostream& out, const nlohmann::json& j) {
  // Every string is UTF-8 now, and so is the dump. Outside string values it
  // is ASCII, so the characters found below lie in strings, where a \u
  // escape stands for the same character.
  const std::string dumped = Lossless(j).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string safe;
  safe.reserve(dumped.size());
  // Reads 0 past the end, so looking ahead from a last byte stays in bounds.
  const auto byte = [&](std::size_t i) { return i < dumped.size() ? static_cast<unsigned char>(dumped[i]) : 0u; };
  for (std::size_t at = 0; at < dumped.size();) {
    char32_t code = 0;
    std::size_t length = 0;
    if (byte(at) == 0x7F) {
      code = 0x7F;
      length = 1;
    } else if (byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) {
      code = byte(at + 1);
      length = 2;
    } else if (byte(at) >= 0xD8 && byte(at) <= 0xDF) {
      // Decodes two bytes: D8 9C is 0x18 << 6 | 0x1C, U+061C. A length of 0 means nothing to
      // escape; the lead byte is then copied alone and its continuation bytes follow, as they
      // match no branch.
      code = ((byte(at) & 0x1Fu) << 6) | (byte(at + 1) & 0x3Fu);
      length = IsEscapedInDisplay(code) ? 2 : 0;
    } else if (byte(at) == 0xE2 || byte(at) == 0xEF) {
      // Three bytes in the same way: E2 80 AE gives U+202E, a bidirectional override.
      code = ((byte(at) & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
      length = IsEscapedInDisplay(code) ? 3 : 0;
    }
    if (length == 0) {
      safe += dumped[at++];
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    safe += escape;
    at += length;
  }
  out << safe << '\n';
}

// True for a document without modules.
bool AllResolved(const CVelkinDoc& doc) {
  bool all = true;
  doc.m_mapModules.ForEach([&](const CString&, const CString& value) { all = all && !value.IsEmpty(); });
  return all;
}
