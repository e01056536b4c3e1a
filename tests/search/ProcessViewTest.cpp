// The process view with a fake API-set resolver: an API set loads its host
// once, under the host's name, and an API set without a host is a problem.

#include "search/ProcessView.h"

#include <gtest/gtest.h>

#include "core/ImageProbe.h"
#include "platform/PathOps.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

class CFakeApiSets : public IApiSetResolver {
 public:
  std::optional<std::string> Host(std::string_view name, std::string_view importer) override {
    asked.push_back(std::string(name) + " from " + std::string(importer));
    if (ToLowerAscii(name).starts_with("api-ms-win-crt-")) return std::string("ucrtbase.dll");
    return std::nullopt;
  }
  std::vector<std::string> asked;
};

class ProcessViewTest : public testing::Test {
 protected:
  void SetUp() override { CModuleLocator::Instance().SetDirsForTesting({m_tree.Dir("sys")}); }
  void TearDown() override { CModuleLocator::Instance().ClearDirsForTesting(); }

  std::string Image(const std::string& rel, const std::vector<std::string>& imports, bool dll = true) {
    auto image = ig::PeImage::Pe32Plus();
    for (const std::string& m : imports) image.Import(m);
    if (dll) image.Export({1, "Func"});  // what Import() takes from each module
    const std::string path = m_tree.File(rel);
    ig::WriteFile(path, image.Dll(dll).Build());
    return path;
  }

  CProcessView Build(const std::string& program) {
    CProcessRequest request;
    request.program = program;
    request.locator = &CModuleLocator::Instance();
    request.apisets = &m_apisets;
    request.probe = &DefaultImageProbe();
    CProcessView view;
    std::string error;
    EXPECT_TRUE(BuildProcessView(request, view, error)) << error;
    return view;
  }

  const CProcessModule* Find(const CProcessView& view, std::string_view name) {
    for (const CProcessModule& m : view.modules) {
      if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
  }

  CTempTree m_tree;
  CFakeApiSets m_apisets;
};

TEST_F(ProcessViewTest, AnApiSetLoadsItsHostOnce) {
  const std::string app = Image("app/app.exe", {"api-ms-win-crt-stdio-l1-1-0.dll", "liba.dll"}, false);
  Image("app/liba.dll", {"UCRTBASE.DLL", "api-ms-win-crt-heap-l1-1-0.dll"});
  const std::string host = Image("sys/ucrtbase.dll", {});
  const CProcessView view = Build(app);
  EXPECT_TRUE(view.Loads());

  const CProcessModule* stdio = Find(view, "api-ms-win-crt-stdio-l1-1-0.dll");
  ASSERT_NE(stdio, nullptr);
  EXPECT_EQ(stdio->path, host);
  EXPECT_EQ(stdio->origin, EModuleOrigin::apiset);
  EXPECT_EQ(stdio->apisetHost, "ucrtbase.dll");
  EXPECT_FALSE(stdio->opened);  // its host is read, under its own name

  int hosts = 0;
  for (const CProcessModule& m : view.modules) hosts += EqualsNoCase(m.name, "ucrtbase.dll") ? 1 : 0;
  EXPECT_EQ(hosts, 1);
  const CProcessModule* ucrt = Find(view, "ucrtbase.dll");
  ASSERT_NE(ucrt, nullptr);
  EXPECT_EQ(ucrt->origin, EModuleOrigin::user);
  EXPECT_TRUE(ucrt->opened);
  EXPECT_EQ(ucrt->neededBy.size(), 3u);  // app.exe's API set, liba.dll's name, liba.dll's API set
  // The resolver was told who imports each API set.
  EXPECT_NE(std::find(m_apisets.asked.begin(), m_apisets.asked.end(), "api-ms-win-crt-heap-l1-1-0.dll from liba.dll"),
            m_apisets.asked.end());
}

TEST_F(ProcessViewTest, AnApiSetWithoutAHostIsAProblemWithItsChain) {
  const std::string app = Image("app/app.exe", {"liba.dll"}, false);
  Image("app/liba.dll", {"ext-ms-win-gdi-l1-1-0.dll"});
  const CProcessView view = Build(app);
  ASSERT_EQ(view.problems.size(), 1u);
  EXPECT_EQ(view.problems[0].kind, "apiset-unhosted");
  EXPECT_EQ(view.problems[0].module, "ext-ms-win-gdi-l1-1-0.dll");
  EXPECT_EQ(view.problems[0].chain, (std::vector<std::string>{"liba.dll", "app.exe"}));
  EXPECT_TRUE(view.AnyMissing());
}

TEST_F(ProcessViewTest, AModuleThatCannotBeReadIsAProblem) {
  const std::string app = Image("app/app.exe", {"broken.dll"}, false);
  m_tree.File("app/broken.dll", "not a module");
  const CProcessView view = Build(app);
  ASSERT_EQ(view.problems.size(), 1u);
  EXPECT_EQ(view.problems[0].kind, "unreadable");
  EXPECT_TRUE(view.AnyUnreadable());
}

}  // namespace
