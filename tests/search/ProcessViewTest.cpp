// The process view with a fake API-set resolver: an API set loads its host
// once, under the host's name, and an API set without a host is a problem;
// every imported function must be exported by the module it loads from,
// forwarders followed; delay-loaded modules load apart, their problems
// warnings.

#include "search/ProcessView.h"

#include <gtest/gtest.h>

#include <functional>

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

namespace ig2 = velkin::imagegen;
using ig2::Thunk;

// One program and its DLLs as written, with the problems expected
// ("kind module function" plus " warning" for one met through delay loads)
// and, where a forwarder loads a module, "module <- importer".
struct CFunctionCase {
  const char* name;
  std::function<void(CTempTree&)> write;
  std::vector<std::string> problems;
  std::vector<std::string> loads;
};

void Dll(CTempTree& tree, const std::string& rel, const std::vector<ig2::ExportDef>& exports) {
  auto image = ig2::PeImage::Pe32Plus().Dll();
  for (const ig2::ExportDef& e : exports) image.Export(e);
  ig2::WriteFile(tree.File(rel), image.Build());
}

void App(CTempTree& tree, std::vector<Thunk> thunks, bool delay = false) {
  auto image = ig2::PeImage::Pe32Plus();
  if (delay) {
    image.DelayImport("libv.dll", std::move(thunks));
  } else {
    image.ImportThunks("libv.dll", std::move(thunks));
  }
  ig2::WriteFile(tree.File("app/app.exe"), image.Build());
}

const CFunctionCase kFunctionCases[] = {
    {"ByNameAndByOrdinalFound",
     [](CTempTree& t) {
       App(t, {Thunk::Name("old_fn"), Thunk::Ordinal(2)});
       Dll(t, "app/libv.dll", {{1, "old_fn"}, {2, ""}});
     },
     {},
     {}},
    {"MissingName",
     [](CTempTree& t) {
       App(t, {Thunk::Name("old_fn"), Thunk::Name("new_fn")});
       Dll(t, "app/libv.dll", {{1, "old_fn"}});
     },
     {"missing-function libv.dll new_fn"},
     {}},
    {"NameMatchesInExactCase",
     [](CTempTree& t) {
       App(t, {Thunk::Name("Old_Fn")});
       Dll(t, "app/libv.dll", {{1, "old_fn"}});
     },
     {"missing-function libv.dll Old_Fn"},
     {}},
    {"MissingOrdinal",
     [](CTempTree& t) {
       App(t, {Thunk::Ordinal(7)});
       Dll(t, "app/libv.dll", {{1, "old_fn"}});
     },
     {"missing-ordinal libv.dll #7"},
     {}},
    {"ForwarderToAModule",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.real_fn"}});
       Dll(t, "sys/libw.dll", {{1, "real_fn"}});
     },
     {},
     {"libw.dll <- libv.dll"}},
    {"MissingNameThroughAForwarder",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.real_fn"}});
       Dll(t, "sys/libw.dll", {{1, "other"}});
     },
     {"missing-function libv.dll fn"},
     {"libw.dll <- libv.dll"}},
    {"ForwarderToAnOrdinal",
     [](CTempTree& t) {
       App(t, {Thunk::Ordinal(1)});
       Dll(t, "app/libv.dll", {{1, "", 0, "libw.#5"}});
       Dll(t, "sys/libw.dll", {{5, ""}});
     },
     {},
     {"libw.dll <- libv.dll"}},
    {"MissingOrdinalThroughAForwarder",
     [](CTempTree& t) {
       App(t, {Thunk::Ordinal(1)});
       Dll(t, "app/libv.dll", {{1, "", 0, "libw.#5"}});
       Dll(t, "sys/libw.dll", {{4, ""}});
     },
     {"missing-ordinal libv.dll #1"},
     {}},
    {"ForwarderToAnApiSet",
     [](CTempTree& t) {
       App(t, {Thunk::Name("Alloc")});
       Dll(t, "app/libv.dll", {{1, "Alloc", 0, "api-ms-win-crt-heap-l1-1-0.malloc"}});
       Dll(t, "sys/ucrtbase.dll", {{1, "malloc"}});
     },
     {},
     {"ucrtbase.dll <- libv.dll"}},
    {"ForwarderToAnApiSetLackingTheName",
     [](CTempTree& t) {
       App(t, {Thunk::Name("Alloc")});
       Dll(t, "app/libv.dll", {{1, "Alloc", 0, "api-ms-win-crt-heap-l1-1-0.malloc"}});
       Dll(t, "sys/ucrtbase.dll", {{1, "free"}});
     },
     {"missing-function libv.dll Alloc"},
     {}},
    {"ForwarderTargetNotFound",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "gone.fn"}});
     },
     {"not-found gone.dll "},
     {}},
    {"ForwardingCycle",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       Dll(t, "sys/libw.dll", {{1, "fn", 0, "LIBV.fn"}});
     },
     {"missing-function libv.dll fn"},
     {"libw.dll <- libv.dll"}},
    {"DelayLoadedModuleMissing",
     [](CTempTree& t) { App(t, {Thunk::Name("fn")}, true); },
     {"not-found libv.dll  warning"},
     {}},
    {"DelayLoadedFunctionMissing",
     [](CTempTree& t) {
       App(t, {Thunk::Name("new_fn")}, true);
       Dll(t, "app/libv.dll", {{1, "old_fn"}});
     },
     {"missing-function libv.dll new_fn warning"},
     {}},
};

class ProcessFunctionsTest : public ProcessViewTest, public testing::WithParamInterface<CFunctionCase> {};

TEST_P(ProcessFunctionsTest, EachImportedFunctionIsExported) {
  GetParam().write(m_tree);
  m_tree.Dir("sys");
  const CProcessView view = Build(m_tree.Path("app/app.exe"));
  std::vector<std::string> problems;
  for (const CProcessProblem& p : view.problems) {
    problems.push_back(p.kind + " " + p.module + " " + p.function + (p.warning ? " warning" : ""));
  }
  EXPECT_EQ(problems, GetParam().problems);
  bool warningsOnly = true;
  for (const std::string& p : GetParam().problems) warningsOnly = warningsOnly && p.ends_with(" warning");
  EXPECT_EQ(view.Loads(), warningsOnly);
  for (const std::string& load : GetParam().loads) {
    const std::size_t arrow = load.find(" <- ");
    const CProcessModule* m = Find(view, load.substr(0, arrow));
    ASSERT_NE(m, nullptr) << load;
    EXPECT_TRUE(m->opened) << load;
    EXPECT_EQ(m->neededBy, std::vector<std::string>{load.substr(arrow + 4)}) << load;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessFunctionsTest, testing::ValuesIn(kFunctionCases),
                         [](const testing::TestParamInfo<CFunctionCase>& c) { return std::string(c.param.name); });

TEST_F(ProcessViewTest, DelayLoadedModulesLoadAfterTheOthersAndApart) {
  // app.exe imports liba.dll and delay-loads libd.dll, which imports liba.dll
  // (already loaded) and libe.dll (loaded only through the delay load).
  ig2::WriteFile(m_tree.File("app/app.exe"), ig2::PeImage::Pe32Plus()
                                                 .DelayImport("libd.dll", {Thunk::Name("Func")})
                                                 .Import("liba.dll")
                                                 .Build());
  Image("app/liba.dll", {});
  Image("app/libd.dll", {"liba.dll", "libe.dll"});
  Image("app/libe.dll", {});
  const CProcessView view = Build(m_tree.Path("app/app.exe"));
  EXPECT_TRUE(view.problems.empty());
  std::vector<std::string> order;
  for (const CProcessModule& m : view.modules) order.push_back(m.name + (m.delay ? " delay" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"app.exe", "liba.dll", "libd.dll delay", "libe.dll delay"}));
  EXPECT_EQ(Find(view, "liba.dll")->neededBy, (std::vector<std::string>{"app.exe", "libd.dll"}));
}

}  // namespace
