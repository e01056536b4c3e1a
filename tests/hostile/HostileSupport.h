#pragma once
// What the hostile-input tests share: a recording message service, a tree
// that is the search root for one test, and opening a file as the document.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "search/SearchRoot.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"
#include "platform/StringArray.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

class CRecordingMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text, EMessageIcon) override { texts.push_back(text); }
  // Whether some message names path.
  bool Mentions(const std::string& path) const {
    for (const std::string& t : texts) {
      if (t.find(path) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> texts;
};

// A temporary tree that is the search root, a recording message service, and
// a module locator that looks only in the inspected file's directory.
class HostileTreeFixture : public ::testing::Test {
 protected:
  HostileTreeFixture() : m_override(MakeServices(&messages)) {
    m_savedRoot = SearchRoot();
    SearchRoot() = CString(tree.Root());
    CModuleLocator::Instance().SetDirsForTesting({});
  }
  ~HostileTreeFixture() override {
    SearchRoot() = m_savedRoot;
    CModuleLocator::Instance().ClearDirsForTesting();
  }

  // A PE32 program (or library) importing the given modules, written at rel.
  std::string WritePe(const std::string& rel, std::vector<std::string> imports, bool dll = false) const {
    auto image = velkin::imagegen::PeImage::Pe32().Dll(dll);
    for (std::string& m : imports) image.Import(std::move(m));
    const std::string path = tree.File(rel);
    velkin::imagegen::WriteFile(path, image.Build());
    return path;
  }

  // The document of the module whose users or providers a test looks for.
  // Its file need not exist: the searches read only its path and type.
  static std::unique_ptr<CVelkinDoc> DocFor(const std::string& path, int imageType = 0x4550) {
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_strPath = CString(path);
    doc->m_nImageType = imageType;
    return doc;
  }

  static std::set<std::string> ToSet(const CStringArray& list) {
    std::set<std::string> out;
    for (const CString& s : list) out.insert(s.Str());
    return out;
  }

  CCwdRestorer cwd;
  CTempTree tree;
  CRecordingMessages messages;

 private:
  static CServices MakeServices(IMessageBox* box) {
    CServices s;
    s.messages = box;
    return s;
  }
  CServicesOverride m_override;
  CString m_savedRoot;
};
