#pragma once
// Small helpers shared by the core tests.

#include <string>
#include <vector>

#include "core/MappedImage.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/File.h"
#include "platform/ModuleLocator.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace ig = velkin::imagegen;

// Views bytes held in memory, through the same bounds-checked view the
// reader uses for a file.
class CImageFile {
 public:
  explicit CImageFile(const ig::Bytes& bytes) : m_bytes(bytes) {
    m_image.MapMemory(m_bytes.data(), m_bytes.size());
  }
  ~CImageFile() { m_image.Unmap(); }
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;
  const CMappedImage& Image() const { return m_image; }

 private:
  ig::Bytes m_bytes;
  CMappedImage m_image;
};

// The names of the import name block, in order.
inline std::vector<std::string> ImportNames(const CMappedImage& image) {
  std::vector<std::string> names;
  std::unique_ptr<char[]> block;
  const int n = ListImportModules(image, &block);
  for (const char* p = block.get(); n > 0 && *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// The module table as (key, value) pairs in iteration order.
inline std::vector<std::pair<std::string, std::string>> Table(const CVelkinDoc& doc) {
  std::vector<std::pair<std::string, std::string>> rows;
  doc.m_mapModules.ForEach([&](const CString& k, const CString& v) { rows.emplace_back(k.Str(), v.Str()); });
  return rows;
}

// Records what the document tells the user and the recent-file list.
class CRecordingServices : public IMessageBox, public IRecentFileList {
 public:
  CRecordingServices() : m_scope(Make(this)) {}
  void ShowMessage(const std::string& text, EMessageIcon) override { messages.push_back(text); }
  void AddToRecentFileList(const std::string& path) override { recent.push_back(path); }
  std::vector<std::string> messages;
  std::vector<std::string> recent;

 private:
  static CServices Make(CRecordingServices* self) {
    CServices s;
    s.messages = self;
    s.recentFiles = self;
    return s;
  }
  CServicesOverride m_scope;
};

// Makes the locator search only the working directory and the given dirs.
class CLocatorDirs {
 public:
  explicit CLocatorDirs(std::vector<std::string> dirs = {}) {
    CModuleLocator::Instance().SetDirsForTesting(std::move(dirs));
  }
  ~CLocatorDirs() { CModuleLocator::Instance().ClearDirsForTesting(); }
};
