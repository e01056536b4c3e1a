#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "core/Explode.h"
#include "tests/core/Fixtures.h"

namespace {

using ig::PeImage;

// A host that opens documents the way the programs do and records the order.
class CRecordingHost : public IDocumentHost {
 public:
  CVelkinDoc* OpenDocumentFile(const char* path) override {
    for (auto& d : docs) {
      if (IsSameDocument(d->GetPathName().Str(), path)) return d.get();
    }
    auto doc = std::make_unique<CVelkinDoc>();
    if (!doc->OnOpenDocument(path)) return nullptr;
    CVelkinDoc* raw = doc.get();
    docs.push_back(std::move(doc));
    order.push_back(std::filesystem::path(path).filename().string());
    ExplodeReferences(*this, *raw);
    return raw;
  }
  bool IsDocumentOpen(const char* path) const override {
    for (const auto& d : docs) {
      if (IsSameDocument(d->GetPathName().Str(), path)) return true;
    }
    return false;
  }
  std::vector<std::unique_ptr<CVelkinDoc>> docs;
  std::vector<std::string> order;
};

TEST(Explode, OpensTheClosureOnceDepthFirstInTableOrder) {
  CTempTree tree;
  CLocatorDirs locator;
  CRecordingServices services;
  // A -> B, C; B -> A (a cycle), D; C -> D (shared), MISSING.
  ig::WriteFile(tree.Path("A.EXE"), PeImage::Pe32().Import("B.DLL").Import("C.DLL").Build());
  ig::WriteFile(tree.Path("B.DLL"), PeImage::Pe32().Dll().Import("A.EXE").Import("D.DLL").Build());
  ig::WriteFile(tree.Path("C.DLL"), PeImage::Pe32().Dll().Import("D.DLL").Import("MISSING.DLL").Build());
  ig::WriteFile(tree.Path("D.DLL"), PeImage::Pe32().Dll().Import("d.dll").Build());  // references itself

  CRecordingHost host;
  ASSERT_NE(host.OpenDocumentFile(tree.Path("A.EXE").c_str()), nullptr);
  // Expected order follows each table's iteration order, computed the same way.
  std::vector<std::string> expected{"A.EXE"};
  std::function<void(const std::string&)> walk = [&](const std::string& name) {
    for (const auto& d : host.docs) {
      if (std::filesystem::path(d->GetPathName().Str()).filename() != name) continue;
      for (const auto& row : Table(*d)) {
        const std::string child = std::filesystem::path(row.second).filename().string();
        if (row.second.empty() || std::find(expected.begin(), expected.end(), child) != expected.end()) continue;
        expected.push_back(child);
        walk(child);
      }
    }
  };
  walk("A.EXE");
  EXPECT_EQ(host.order, expected);
  EXPECT_EQ(host.order.size(), 4u);
}

TEST(Explode, SameDocumentThroughRelativeNamesAndLinksButNotCase) {
  CTempTree tree;
  CCwdRestorer cwd;
  const std::string file = tree.File("dir/App.exe", "x");
  tree.Link("link.exe", file);
  std::filesystem::current_path(tree.Path("dir"));
  EXPECT_TRUE(IsSameDocument(file, "App.exe"));
  EXPECT_TRUE(IsSameDocument(file, "../dir/./App.exe"));
  EXPECT_TRUE(IsSameDocument(file, tree.Path("link.exe")));
  EXPECT_FALSE(IsSameDocument(file, tree.Path("dir/APP.EXE")));
}

}  // namespace
