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

void WriteDocText(std::ostream& out, const CVelkinDoc& doc) {
  const auto [major, minor] = doc.GetVersion();
  char version[32];
  std::snprintf(version, sizeof version, " (v%d.%02d)", major, minor);
  out << doc.m_strPath.Str() << version << '\n';
  doc.m_mapModules.ForEach([&](const CString& key, const CString& value) {
    out << '\t' << key.Str() << " => " << (value.IsEmpty() ? std::string("not found") : value.Str()) << '\n';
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
