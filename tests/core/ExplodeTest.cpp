#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <pthread.h>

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

// A host over documents made in memory: path -> the paths its table names.
// It opens by path the way the programs' hosts do, running the walk again
// for each document it opens, and keeps only what the walk needs.
class CGraphHost : public IDocumentHost {
 public:
  explicit CGraphHost(std::function<std::vector<std::string>(const std::string&)> refs) : m_refs(std::move(refs)) {}
  CVelkinDoc* OpenDocumentFile(const char* path) override {
    if (!m_open.insert(path).second) return nullptr;
    order.push_back(path);
    auto doc = std::make_unique<CVelkinDoc>();
    for (const std::string& ref : m_refs(path)) doc->m_mapModules[ref] = CString(ref);
    ExplodeReferences(*this, *doc);
    last = std::move(doc);
    return last.get();
  }
  bool IsDocumentOpen(const char* path) const override { return m_open.count(path) != 0; }
  std::vector<std::string> order;
  std::unique_ptr<CVelkinDoc> last;

 private:
  std::function<std::vector<std::string>(const std::string&)> m_refs;
  std::set<std::string> m_open;
};

TEST(Explode, ADiamondIsWalkedDepthFirstInPreOrder) {
  // A names B and C, both name D: D is opened under whichever of B and C the
  // table gives first, before the other (a breadth-first walk would give
  // A, B, C, D; a stack without pre-order A, second, D, first).
  const std::map<std::string, std::vector<std::string>> graph{
      {"A", {"B", "C", ""}}, {"B", {"D"}}, {"C", {"D", "A"}}, {"D", {}}, {"E", {"F"}}, {"F", {}}};
  CGraphHost host([&](const std::string& p) { return graph.at(p); });
  ASSERT_NE(host.OpenDocumentFile("A"), nullptr);
  CVelkinDoc a;
  for (const std::string& ref : graph.at("A")) a.m_mapModules[ref] = CString(ref);
  std::vector<std::string> first;
  for (const auto& row : Table(a)) {
    if (!row.second.empty()) first.push_back(row.second);
  }
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(host.order, (std::vector<std::string>{"A", first[0], "D", first[1]}));
  // Once a walk has ended, the next open walks on its own.
  host.OpenDocumentFile("E");
  EXPECT_EQ(host.order, (std::vector<std::string>{"A", first[0], "D", first[1], "E", "F"}));
}

// Runs f on a thread with a small stack, so that a walk that takes stack
// for each level fails at a depth that keeps the test quick.
void RunOnSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(::pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
  ::pthread_attr_destroy(&attr);
  ASSERT_EQ(::pthread_join(thread, nullptr), 0);
}

TEST(Explode, AChainOfThirtyThousandTakesNoStackPerLevel) {
  // Each of these names the next, the last names the first.
  constexpr int kDepth = 30000;
  CGraphHost host([](const std::string& p) {
    const int n = std::stoi(p.substr(1));
    return std::vector<std::string>{"m" + std::to_string((n + 1) % kDepth)};
  });
  RunOnSmallStack([&] { host.OpenDocumentFile("m0"); });
  ASSERT_EQ(host.order.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(host.order.back(), "m" + std::to_string(kDepth - 1));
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
