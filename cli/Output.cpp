#include "cli/Output.h"

#include <cstdio>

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
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7F) && !(keepNewlines && c == '\n')) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

void WriteDocText(std::ostream& out, const CVelkinDoc& doc) {
  const auto [major, minor] = doc.GetVersion();
  char version[32];
  std::snprintf(version, sizeof version, " (v%d.%02d)", major, minor);
  out << Printable(doc.m_strPath.View()) << version << '\n';
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    out << '\t' << Printable(key.View()) << " => " << (value.IsEmpty() ? std::string("not found") : Printable(value.View()))
        << '\n';
  });
}

nlohmann::json DocJson(const CVelkinDoc& doc) {
  nlohmann::json modules = nlohmann::json::array();
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    modules.push_back({{"name", key.Str()}, {"path", value.IsEmpty() ? nlohmann::json(nullptr) : nlohmann::json(value.Str())}});
  });
  return {{"path", doc.m_strPath.Str()},
          {"image_type", ImageTypeName(doc.m_nImageType)},
          {"signature", doc.m_nImageType},
          {"version", {{"major", doc.m_nMajorVersion}, {"minor", doc.m_nMinorVersion}}},
          {"modules", std::move(modules)}};
}

nlohmann::json ErrorJson(const std::string& path, const std::string& error) {
  return {{"path", path}, {"error", error}};
}

void WriteJson(std::ostream& out, const nlohmann::json& j) {
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

bool AllResolved(const CVelkinDoc& doc) {
  bool all = true;
  doc.m_mapModules.ForEach([&](const CString&, const CString& value) { all = all && !value.IsEmpty(); });
  return all;
}
