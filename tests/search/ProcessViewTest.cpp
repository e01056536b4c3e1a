// The process view with a fake API-set resolver: an API set loads its host
// once, under the host's name, and an API set without a host is a problem;
// every imported function must be exported by the module it loads from,
// forwarders followed; delay-loaded modules load apart, their problems
// warnings.

#include "search/ProcessView.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>

#include "core/ImageProbe.h"
#include "core/Services.h"
#include "platform/PathOps.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// Stands in for the system's API-set table. Names that begin with "api-ms-win-crt-", in any letter
// case, get the host ucrtbase.dll, and the rest get no host, which is how a test provokes an
// unhosted API set. The question is recorded before it is answered, so names without a host are
// recorded too.
class CFakeApiSets : public IApiSetResolver {
 public:
  std::optional<std::string> Host(std::string_view name, std::string_view importer) override {
    const std::lock_guard lock(m_mutex);  // the read-ahead asks from several threads
    asked.push_back(std::string(name) + " from " + std::string(importer));
    if (ToLowerAscii(name).starts_with("api-ms-win-crt-")) return std::string("ucrtbase.dll");
    return std::nullopt;
  }
  // One entry per question, as "name from importer". With several jobs the order depends on the
  // threads, so look for an entry by its text and not by its position.
  std::vector<std::string> asked;

 private:
  std::mutex m_mutex;
};

// Gives a test its own file tree, a way to write images into it and a way to build a view of them.
// The module locator is a process-wide singleton, so SetUp points it at this tree's "sys" folder
// and TearDown must clear that again, or the next test would search the folders of this one.
class ProcessViewTest : public testing::Test {
 protected:
  void SetUp() override { CModuleLocator::Instance().SetDirsForTesting({m_tree.Dir("sys")}); }
  void TearDown() override { CModuleLocator::Instance().ClearDirsForTesting(); }

  // Writes an image at a path relative to the tree and returns its full path. Each import takes
  // the function "Func" and each DLL written here exports it, so images made by this helper
  // satisfy each other and add no missing-function problems. Pass dll as false for the program,
  // which then exports nothing.
  std::string Image(const std::string& rel, const std::vector<std::string>& imports, bool dll = true) {
    auto image = ig::PeImage::Pe32Plus();
    for (const std::string& m : imports) image.Import(m);
    if (dll) image.Export({1, "Func"});  // what Import() takes from each module
    const std::string path = m_tree.File(rel);
    ig::WriteFile(path, image.Dll(dll).Build());
    return path;
  }

  // The request holds pointers to the fixture's resolver and to shared singletons, so it must not
  // outlive the test. The library and the two open callbacks stay at their defaults; tests that
  // need them set them on the returned copy.
  CProcessRequest Request(const std::string& program, unsigned jobs = 1) {
    CProcessRequest request;
    request.program = program;
    request.locator = &CModuleLocator::Instance();
    request.apisets = &m_apisets;
    request.probe = &DefaultImageProbe();
    request.jobs = jobs;
    return request;
  }

  // Building succeeds even when modules or functions are missing: those come back in
  // view.problems. Only a view that could not be built at all fails here, with its error text in
  // the message.
  CProcessView Build(const std::string& program, unsigned jobs = 1) {
    const CProcessRequest request = Request(program, jobs);
    CProcessView view;
    std::string error;
    EXPECT_TRUE(BuildProcessView(request, view, error)) << error;
    return view;
  }

  // Returns the first entry with that name in any letter case, or nullptr. The pointer leads into
  // view.modules, so it holds only while the view lives and its modules are unchanged.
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
  // app.exe through its API set, liba.dll through its name and its API set:
  // each once.
  // (in the order of app.exe's module table)
  EXPECT_EQ(ucrt->neededBy.size(), 2u);
  EXPECT_EQ(std::set<std::string>(ucrt->neededBy.begin(), ucrt->neededBy.end()),
            (std::set<std::string>{"app.exe", "liba.dll"}));
  // The resolver was told who imports each API set.
  EXPECT_NE(std::find(m_apisets.asked.begin(), m_apisets.asked.end(), "api-ms-win-crt-heap-l1-1-0.dll from liba.dll"),
            m_apisets.asked.end());
}

TEST_F(ProcessViewTest, AnApiSetWithoutAHostIsAProblemWithItsChain) {
  const std::string app = Image("app/app.exe", {"liba.dll"}, false);
  // The fake resolver has no host for this name because it lacks the "api-ms-win-crt-" beginning.
  Image("app/liba.dll", {"ext-ms-win-gdi-l1-1-0.dll"});
  const CProcessView view = Build(app);
  ASSERT_EQ(view.problems.size(), 1u);
  EXPECT_EQ(view.problems[0].kind, "apiset-unhosted");
  EXPECT_EQ(view.problems[0].module, "ext-ms-win-gdi-l1-1-0.dll");
  // The chain runs from the direct importer up to the program. The module at fault is not part of
  // it, since it stands in the problem's module field.
  EXPECT_EQ(view.problems[0].chain, (std::vector<std::string>{"liba.dll", "app.exe"}));
  EXPECT_TRUE(view.AnyMissing());
}

TEST_F(ProcessViewTest, AModuleThatCannotBeReadIsAProblem) {
  const std::string app = Image("app/app.exe", {"broken.dll"}, false);
  // The file exists, so the search finds it and only the reading fails. That gives the kind
  // "unreadable" where an absent file gives "not-found".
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
  // Becomes the last part of the test's name, so it must be unique in its table and use only
  // letters and digits.
  const char* name;
  // Writes the program and its DLLs into the fixture's tree; it runs before the view is built.
  std::function<void(CTempTree&)> write;
  // Compared whole and in order with what the view reports. A problem about a module has an empty
  // function, which leaves its separator behind: "not-found gone.dll " ends in a space, and
  // "not-found libv.dll  warning" has two spaces in the middle.
  std::vector<std::string> problems;
  // Each module listed must be opened and have exactly this one importer. Other modules that load
  // are not checked against the list, so an empty list does not claim that nothing else loads.
  std::vector<std::string> loads;
};

// Writes a DLL that exports the given entries and imports nothing, so further modules can come in
// only through its forwarders. An entry with an empty name is exported by ordinal alone, and a
// last member such as "libw.real_fn" makes it a forwarder.
void Dll(CTempTree& tree, const std::string& rel, const std::vector<ig2::ExportDef>& exports) {
  auto image = ig2::PeImage::Pe32Plus().Dll();
  for (const ig2::ExportDef& e : exports) image.Export(e);
  ig2::WriteFile(tree.File(rel), image.Build());
}

// Writes app/app.exe, which takes the thunks from libv.dll and needs no other module. The delay
// flag puts them in the delay-import table in place of the ordinary one; the same gap is then
// expected as a warning.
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
       // Function names are compared exactly, unlike module names: "Old_Fn" does not match the
       // export "old_fn".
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
       // The text before the dot names the module without its extension, so "libw" is loaded as
       // libw.dll. Its importer is libv.dll, which holds the forwarder, and not app.exe, which
       // asked for the function.
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.real_fn"}});
       Dll(t, "sys/libw.dll", {{1, "real_fn"}});
     },
     {},
     {"libw.dll <- libv.dll"}},
    {"MissingNameThroughAForwarder",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.real_fn"}});
       // The problem names what the program asked for, fn of libv.dll, although the name that is
       // really absent is real_fn in libw.dll.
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
       // A "#" after the dot forwards to an ordinal. When ordinal 5 is absent from libw.dll, the
       // problem still carries the importer's own request, libv.dll #1.
       Dll(t, "app/libv.dll", {{1, "", 0, "libw.#5"}});
       Dll(t, "sys/libw.dll", {{4, ""}});
     },
     {"missing-ordinal libv.dll #1"},
     {}},
    {"ForwarderToAnApiSet",
     [](CTempTree& t) {
       App(t, {Thunk::Name("Alloc")});
       // The module part of a forwarder may be an API set. It goes through the resolver as an
       // import would, and malloc is then looked up in the host, ucrtbase.dll.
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
       // A forwarder's module that cannot be found gives one problem, about gone.dll itself. The
       // function fn is not reported as missing on top of it.
       Dll(t, "app/libv.dll", {{1, "fn", 0, "gone.fn"}});
     },
     {"not-found gone.dll "},
     {}},
    {"ForwardingCycle",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn")});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       // The way back is spelled "LIBV", so the cycle is noticed only if module names are compared
       // without regard to case. Following it must end, with fn counted as missing.
       Dll(t, "sys/libw.dll", {{1, "fn", 0, "LIBV.fn"}});
     },
     {"missing-function libv.dll fn"},
     {"libw.dll <- libv.dll"}},
    {"UnsortedNamesFoundAtTheirHints",
     // The loader's search of this table misses "zeta" and "omega"; their
     // hints find them, and the forwarder of one is followed.
     [](CTempTree& t) {
       App(t, {Thunk::Name("zeta", 0), Thunk::Name("omega", 1), Thunk::Name("mid", 0)});
       ig2::WriteFile(t.File("app/libv.dll"), ig2::PeImage::Pe32Plus()
                                                  .Dll()
                                                  .ExportNamesUnsorted()
                                                  .Export({1, "zeta", 0, "libw.real_fn"})
                                                  .Export({2, "omega"})
                                                  .Export({3, "mid"})
                                                  .Export({4, "alpha"})
                                                  .Export({5, "beta"})
                                                  .Build());
       Dll(t, "sys/libw.dll", {{1, "real_fn"}});
     },
     {},
     {"libw.dll <- libv.dll"}},
    {"AForwarderTakesNoHint",
     // The import's hint is for libv.dll: at libw.dll's hint place is the
     // name, but the loader's search of libw.dll misses it.
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn", 1)});
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       ig2::WriteFile(t.File("sys/libw.dll"),
                      ig2::PeImage::Pe32Plus().Dll().ExportNamesUnsorted().Export({1, "zzz"}).Export({2, "fn"}).Build());
     },
     {"missing-function libv.dll fn"},
     {"libw.dll <- libv.dll"}},
    {"UnsortedNameWithAWrongHintMissed",
     [](CTempTree& t) {
       App(t, {Thunk::Name("zeta", 1)});
       ig2::WriteFile(t.File("app/libv.dll"),
                      ig2::PeImage::Pe32Plus().Dll().ExportNamesUnsorted().Export({1, "zeta"}).Export({2, "alpha"})
                          .Export({3, "mid"}).Build());
     },
     {"missing-function libv.dll zeta"},
     {}},
    {"OneNameTwiceEachHintItsOwnForwarder",
     [](CTempTree& t) {
       App(t, {Thunk::Name("fn", 0), Thunk::Name("fn", 1)});
       ig2::WriteFile(t.File("app/libv.dll"), ig2::PeImage::Pe32Plus()
                                                  .Dll()
                                                  .ExportNamesUnsorted()
                                                  .Export({1, "fn", 0, "libw.real_fn"})
                                                  .Export({2, "fn", 0, "libw.gone"})
                                                  .Build());
       Dll(t, "sys/libw.dll", {{1, "real_fn"}});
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

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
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
  // Warnings do not stop the program from loading. An empty list leaves this true, and a single
  // problem without the " warning" ending makes it false.
  for (const std::string& p : GetParam().problems) warningsOnly = warningsOnly && p.ends_with(" warning");
  EXPECT_EQ(view.Loads(), warningsOnly);
  for (const std::string& load : GetParam().loads) {
    // For "libw.dll <- libv.dll" the arrow is at 8: the first 8 characters are the module, and the
    // importer starts at 12, past the four characters of the arrow.
    const std::size_t arrow = load.find(" <- ");
    const CProcessModule* m = Find(view, load.substr(0, arrow));
    ASSERT_NE(m, nullptr) << load;
    EXPECT_TRUE(m->opened) << load;
    EXPECT_EQ(m->neededBy, std::vector<std::string>{load.substr(arrow + 4)}) << load;
  }
}

TEST_F(ProcessViewTest, AForwardedFunctionMetAgainFollowsTheSameChain) {
  // app.exe and libu.dll take the same functions of libv.dll, which forwards
  // them: the second importer's chains come out as the first one's, a
  // module named by a forwarder is needed by the forwarding module, and a
  // function missing at the end of a chain is missing for each importer.
  const std::vector<Thunk> taken = {Thunk::Name("fn"), Thunk::Name("Alloc"), Thunk::Name("gone")};
  auto app = ig2::PeImage::Pe32Plus();
  app.ImportThunks("libv.dll", taken);
  app.ImportThunks("libu.dll", {Thunk::Name("own")});
  ig2::WriteFile(m_tree.File("app/app.exe"), app.Build());
  auto libu = ig2::PeImage::Pe32Plus().Dll();
  libu.ImportThunks("libv.dll", taken);
  libu.Export({1, "own"});
  ig2::WriteFile(m_tree.File("app/libu.dll"), libu.Build());
  Dll(m_tree, "app/libv.dll",
      {{1, "fn", 0, "libw.real_fn"}, {2, "Alloc", 0, "api-ms-win-crt-heap-l1-1-0.malloc"}, {3, "gone", 0, "libw.none"}});
  Dll(m_tree, "sys/libw.dll", {{1, "real_fn", 0, "libx.deep_fn"}});
  Dll(m_tree, "sys/libx.dll", {{1, "deep_fn"}});
  Dll(m_tree, "sys/ucrtbase.dll", {{1, "malloc"}});
  for (unsigned jobs : {1u, 4u}) {
    const CProcessView view = Build(m_tree.Path("app/app.exe"), jobs);
    std::vector<std::string> problems;
    for (const CProcessProblem& p : view.problems) problems.push_back(p.kind + " " + p.function + " by " + p.chain[0]);
    EXPECT_EQ(problems, (std::vector<std::string>{"missing-function gone by app.exe", "missing-function gone by libu.dll"}))
        << jobs;
    const CProcessModule* libw = Find(view, "libw.dll");
    const CProcessModule* libx = Find(view, "libx.dll");
    const CProcessModule* heap = Find(view, "api-ms-win-crt-heap-l1-1-0.dll");
    ASSERT_TRUE(libw != nullptr && libx != nullptr && heap != nullptr) << jobs;
    // Each forwarding module once, however many chains went through it.
    EXPECT_EQ(libw->neededBy, std::vector<std::string>{"libv.dll"}) << jobs;
    EXPECT_EQ(libx->neededBy, std::vector<std::string>{"libw.dll"}) << jobs;
    EXPECT_EQ(heap->neededBy, std::vector<std::string>{"libv.dll"}) << jobs;
    for (const CProcessModule& m : view.modules) {
      for (const CProcessImport& i : m.importInfo) {
        for (std::size_t k = 0; k < i.functions.size(); ++k) {
          EXPECT_EQ(i.found[k], i.functions[k].name != "gone") << m.name << " " << i.functions[k].name << " " << jobs;
        }
      }
    }
  }
}

// Every field of a view, one line per module, import and problem.
std::string Dump(const CProcessView& view) {
  std::string out = std::string("machine ") + MachineName(view.machine) + " from " +
                    std::to_string(view.firstOfInterest) + "\n";
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += " " + n;
    return text;
  };
  for (const CProcessModule& m : view.modules) {
    out += m.name + " path=" + m.path + " origin=" + OriginName(m.origin) + " machine=" + MachineName(m.machine) +
           " by=" + list(m.neededBy) + " first=" + std::to_string(m.firstNeededBy) +
           " builtin=" + m.builtinElsewhere + " apiset=" + std::to_string(m.apiset) + m.apisetHost +
           " opened=" + std::to_string(m.opened) + " bypath=" + std::to_string(m.loadedByPath) +
           " error=" + m.openError + " type=" + std::to_string(m.imageType) + " v" +
           std::to_string(m.majorVersion) + "." + std::to_string(m.minorVersion) +
           " delay=" + std::to_string(m.delay) + "\n";
    for (const CPassedOver& p : m.passedOver) out += "  passed " + p.path + " " + p.why + "\n";
    for (std::size_t at = 0; at < m.imports.size(); ++at) {
      // importInfo runs parallel to imports: the entry at one index describes the import at the
      // same index.
      const CProcessImport& info = m.importInfo[at];
      out += "  " + m.imports[at].first + " -> " + std::to_string(m.imports[at].second) +
             (info.delay ? " delay" : "") + (info.checked ? " checked" : "") + ":";
      for (std::size_t f = 0; f < info.functions.size(); ++f) {
        const CImportedFunction& fn = info.functions[f];
        out += " " + (fn.byOrdinal ? "#" + std::to_string(fn.ordinal) : fn.name + "/" + std::to_string(fn.hint));
        // found can be shorter than functions, hence the bound. A function without a result gets
        // no sign, which keeps it apart from one marked "-" for not exported.
        if (f < info.found.size()) out += info.found[f] ? "+" : "-";
      }
      out += "\n";
    }
  }
  for (const CProcessProblem& p : view.problems) {
    out += "problem " + p.kind + " " + p.module + " " + p.function + (p.warning ? " warning " : " ") + p.detail +
           " chain" + list(p.chain) + "\n";
  }
  return out;
}

// Read ahead on several threads, the view is the one a single thread builds.
TEST_P(ProcessFunctionsTest, TheSameViewWithAnyNumberOfJobs) {
  GetParam().write(m_tree);
  m_tree.Dir("sys");
  // Both views are built from the same files, since the dump contains full paths and images
  // written to another place would differ by them.
  const std::string one = Dump(Build(m_tree.Path("app/app.exe"), 1));
  EXPECT_EQ(Dump(Build(m_tree.Path("app/app.exe"), 8)), one);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessFunctionsTest, testing::ValuesIn(kFunctionCases),
                         [](const testing::TestParamInfo<CFunctionCase>& c) { return std::string(c.param.name); });

// A problem met through forwarders names every hop taken, in order.
struct CHopCase {
  const char* name;
  // Writes the DLLs only; the program, which takes fn from libv.dll, is the same in each case and
  // is written by the test.
  std::function<void(CTempTree&)> write;
  // The exact text expected. The hops appear as the forwarders spell them, without the ".dll" that
  // module names get elsewhere.
  std::string detail;
};

const CHopCase kHopCases[] = {
    {"MissingAtTheEnd",
     [](CTempTree& t) {
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       Dll(t, "sys/libw.dll", {{1, "fn", 0, "libx.fn"}});
       // libx.dll lacks fn, so the text names this last module, then both forwarders passed on the
       // way, the nearest to the importer first.
       Dll(t, "sys/libx.dll", {{1, "other"}});
     },
     "not exported by libx.dll (via libw.fn, libx.fn)"},
    {"Cycle",
     [](CTempTree& t) {
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       // The hop that closes the cycle is listed too, in its own spelling, so a reader can see
       // where the chain turns back.
       Dll(t, "sys/libw.dll", {{1, "fn", 0, "LIBV.fn"}});
     },
     "forwarded in a cycle (via libw.fn, LIBV.fn)"},
    {"UnreadableAfterAHop",
     [](CTempTree& t) {
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.fn"}});
       // Without a dot the text cannot be split into module and function. The message quotes it
       // and names the DLL that holds it, and has no list of hops.
       Dll(t, "sys/libw.dll", {{1, "fn", 0, "nodot"}});
     },
     "unreadable forwarder nodot in libw.dll"},
    {"MissingOrdinalAfterAHop",
     [](CTempTree& t) {
       Dll(t, "app/libv.dll", {{1, "fn", 0, "libw.#9"}});
       Dll(t, "sys/libw.dll", {{1, "fn"}});
     },
     "no such ordinal in libw.dll (via libw.#9)"},
};

class ProcessForwarderHopsTest : public ProcessViewTest, public testing::WithParamInterface<CHopCase> {};

TEST_P(ProcessForwarderHopsTest, TheProblemNamesEachHop) {
  App(m_tree, {Thunk::Name("fn")});
  m_tree.Dir("sys");
  GetParam().write(m_tree);
  for (unsigned jobs : {1u, 4u}) {
    const CProcessView view = Build(m_tree.Path("app/app.exe"), jobs);
    // Must be an ASSERT, because the next lines index the first problem.
    ASSERT_EQ(view.problems.size(), 1u) << jobs;
    EXPECT_EQ(view.problems[0].function, "fn");
    EXPECT_EQ(view.problems[0].detail, GetParam().detail) << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessForwarderHopsTest, testing::ValuesIn(kHopCases),
                         [](const testing::TestParamInfo<CHopCase>& c) { return std::string(c.param.name); });

// A chain of forwarders r000.fn -> r001.fn -> ...: 32 of them are followed;
// one more is a problem of its own, whether the chain ends later or comes
// back round to its start, and the module that one names is not loaded.
TEST_F(ProcessViewTest, AtMost32ForwardersAreFollowed) {
  struct CChain {
    int forwarders;
    bool ring;  // the last module forwards back to the first
  };
  for (const CChain c : {CChain{32, false}, CChain{33, false}, CChain{100, true}}) {
    SCOPED_TRACE(c.forwarders);
    CTempTree tree;
    CModuleLocator::Instance().SetDirsForTesting({tree.Dir("sys")});
    App(tree, {Thunk::Name("fn")});  // from libv.dll, the chain's start
    const auto module = [](int i) {
      const std::string digits = std::to_string(i);
      return "r" + std::string(3 - digits.size(), '0') + digits;
    };
    const int modules = c.ring ? c.forwarders : c.forwarders + 1;
    for (int i = 0; i < modules; ++i) {
      const std::string file = i == 0 ? "app/libv.dll" : "app/" + module(i) + ".dll";
      if (i + 1 < modules || c.ring) {
        Dll(tree, file, {{1, "fn", 0, (i + 1 < modules ? module(i + 1) : std::string("libv")) + ".fn"}});
      } else {
        Dll(tree, file, {{1, "fn"}});
      }
    }
    for (unsigned jobs : {1u, 4u}) {
      const CProcessView view = Build(tree.Path("app/app.exe"), jobs);
      EXPECT_NE(Find(view, "r032.dll"), nullptr) << jobs;
      if (c.forwarders == 32) {
        EXPECT_TRUE(view.problems.empty()) << Dump(view);
        continue;
      }
      ASSERT_EQ(view.problems.size(), 1u) << Dump(view);
      EXPECT_EQ(view.problems[0].kind, "forwarder-too-long");
      EXPECT_EQ(view.problems[0].module, "libv.dll");
      EXPECT_EQ(view.problems[0].function, "fn");
      EXPECT_EQ(view.problems[0].detail.rfind("forwarded more than 32 times (via r001.fn, r002.fn, ", 0), 0u)
          << view.problems[0].detail;
      EXPECT_TRUE(view.problems[0].detail.ends_with(", r032.fn, r033.fn)")) << view.problems[0].detail;
      EXPECT_EQ(Find(view, "r033.dll"), nullptr) << jobs;
      EXPECT_EQ(view.modules.size(), 34u) << jobs;  // app.exe, libv.dll and r001 to r032
      EXPECT_FALSE(view.Loads());
    }
  }
  CModuleLocator::Instance().SetDirsForTesting({m_tree.Dir("sys")});
}

TEST_F(ProcessViewTest, DelayLoadedModulesLoadAfterTheOthersAndApart) {
  // app.exe imports liba.dll and delay-loads libd.dll, which imports liba.dll
  // (already loaded) and libe.dll (loaded only through the delay load).
  ig2::WriteFile(m_tree.File("app/app.exe"), ig2::PeImage::Pe32Plus()
                                                 .DelayImport("libd.dll", {Thunk::Name("Func")})
                                                 .Import("liba.dll")
                                                 .Build());
  Image("app/liba.dll", {});
  Image("app/libd.dll", {"liba.dll", "libe.dll"});
  // Loaded only on behalf of libd.dll, so it counts as delay-loaded although libd.dll imports it
  // in the ordinary way.
  Image("app/libe.dll", {});
  const CProcessView view = Build(m_tree.Path("app/app.exe"));
  EXPECT_TRUE(view.problems.empty());
  std::vector<std::string> order;
  for (const CProcessModule& m : view.modules) order.push_back(m.name + (m.delay ? " delay" : ""));
  // The delay import is added to the program first, yet liba.dll comes before it: ordinary imports
  // are walked to the end before delay loads. liba.dll keeps its place and stays unmarked when
  // libd.dll asks for it again.
  EXPECT_EQ(order, (std::vector<std::string>{"app.exe", "liba.dll", "libd.dll delay", "libe.dll delay"}));
  EXPECT_EQ(Find(view, "liba.dll")->neededBy, (std::vector<std::string>{"app.exe", "libd.dll"}));
}

TEST_F(ProcessViewTest, AModulesFunctionsGoToTheFirstEntryOfItsName) {
  // Two descriptors name one module in two spellings; before them, none or
  // enough other modules that the names are found through a map. Both
  // tables' functions go to the entry the module table lists first.
  for (int before : {0, 20}) {
    SCOPED_TRACE(before);
    auto app = ig2::PeImage::Pe32Plus();
    // None of these DLLs is written, and neither is lib.dll. The view is still built, and only the
    // program's own import table matters here.
    for (int k = 0; k < before; ++k) app.Import("f" + std::to_string(k) + ".dll");
    app.ImportThunks("LIB.dll", {Thunk::Name("First")}).ImportThunks("lib.DLL", {Thunk::Name("Second")});
    ig2::WriteFile(m_tree.File("app/app.exe"), app.Build());
    const CProcessView view = Build(m_tree.Path("app/app.exe"));
    const CProcessModule& program = view.modules[0];
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < program.imports.size(); ++i) {
      if (!EqualsNoCase(program.imports[i].first, "lib.dll")) continue;
      std::string line = program.imports[i].first + ":";
      for (const CImportedFunction& f : program.importInfo[i].functions) line += " " + f.name;
      seen.push_back(line);
    }
    ASSERT_EQ(seen.size(), 2u);
    // Cut from the colon on, so the test does not settle which of the two spellings is listed
    // first. That entry must hold both functions and the other one none.
    EXPECT_EQ(seen[0].substr(seen[0].find(':')), ": First Second");
    EXPECT_EQ(seen[1].substr(seen[1].find(':')), ":");
  }
}

// A closure with a bit of everything: a chain, a diamond, a wide level, a
// module missing, one unreadable, an API set, a forwarder, a delay load and a
// library loaded by path.
class ProcessReadAheadTest : public ProcessViewTest {
 protected:
  // The base SetUp must run first, since it points the locator at this tree. What follows writes a
  // closure with its gaps on purpose.
  void SetUp() override {
    ProcessViewTest::SetUp();
    std::vector<std::string> wide;
    for (int i = 0; i < 24; ++i) {
      wide.push_back("wide" + std::to_string(i) + ".dll");
      // Every third one, wide0 to wide21, needs the unreadable file, 8 in all; the other 16 lead
      // into the chain. Many importers thus ask for the same few files at once.
      Image("app/" + wide.back(), {"shared.dll", i % 3 == 0 ? "broken.dll" : "chain0.dll"});
    }
    wide.insert(wide.end(), {"gone.dll", "api-ms-win-crt-stdio-l1-1-0.dll", "libv.dll"});
    auto app = ig::PeImage::Pe32Plus();
    for (const std::string& m : wide) app.Import(m);
    app.ImportThunks("libv.dll", {Thunk::Name("fn"), Thunk::Name("new_fn")});
    app.DelayImport("libd.dll", {Thunk::Name("Func")});
    ig::WriteFile(m_tree.File("app/app.exe"), app.Build());
    Image("app/shared.dll", {"chain0.dll"});
    // chain0 to chain11 each import the next one. The last asks for chain12.dll, which is not
    // written, so the deepest branch ends in a missing module.
    for (int i = 0; i < 12; ++i) {
      Image("app/chain" + std::to_string(i) + ".dll", {"chain" + std::to_string(i + 1) + ".dll"});
    }
    m_tree.File("app/broken.dll", "not a module");
    Image("sys/ucrtbase.dll", {});
    ig::WriteFile(m_tree.File("app/libv.dll"),
                  ig::PeImage::Pe32Plus().Dll().Export({1, "Func"}).Export({2, "fn", 0, "libw.real_fn"}).Build());
    // Exports only "Func", so the forwarder to real_fn leads to a module that loads but lacks the
    // function. No image imports libw.dll, which means only checking the functions can bring it
    // in.
    Image("sys/libw.dll", {});
    Image("app/libd.dll", {"libe.dll", "shared.dll"});
    Image("app/libe.dll", {"gone-too.dll"});
    // The plugin lies outside both the program's folder and "sys". Its helper.dll stands beside it
    // and is still expected as not found, while shared.dll is found in the program's folder.
    m_plugin = Image("plugins/plugin.dll", {"helper.dll", "shared.dll"});
    Image("plugins/helper.dll", {});
    m_app = m_tree.Path("app/app.exe");
  }

  // The open the CLI's would be: quiet, through the request's locator, the
  // working directory left alone.
  std::unique_ptr<CVelkinDoc> Open(const std::string& path, std::string& error) {
    COpenContext context;
    context.locator = &CModuleLocator::Instance();
    context.apisets = &m_apisets;
    // The working directory belongs to the whole process, and this open may run on several threads
    // at a time.
    context.changeWorkingDir = false;
    context.services = &m_quiet;
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    if (doc->Open(path.c_str(), context)) return doc;
    // Copied out before the document is destroyed on return; a null result always comes with this
    // text.
    error = doc->m_strOpenError;
    return nullptr;
  }

  std::string m_app;
  std::string m_plugin;
  CServices m_quiet;
};

TEST_F(ProcessReadAheadTest, TheSameViewWithAnyNumberOfJobs) {
  // With the library, what the view tells is about the library's closure.
  const std::pair<std::string, std::string> runs[] = {
      {"", "problem unreadable broken.dll  not a PE or NE module chain wide"},
      {m_plugin, "problem not-found helper.dll  not in any folder of the search path chain plugin.dll app.exe"}};
  for (const auto& [library, problem] : runs) {
    SCOPED_TRACE(library);
    std::string dumps[2];
    for (int run = 0; run < 2; ++run) {
      CProcessRequest request = Request(m_app, run == 0 ? 1 : 8);
      request.library = library;
      CProcessView view;
      std::string error;
      EXPECT_TRUE(BuildProcessView(request, view, error)) << error;
      dumps[run] = Dump(view);
    }
    EXPECT_EQ(dumps[1], dumps[0]);
    // Two equal dumps could both lack the interesting part, so the reference is also searched for
    // a known problem. The first text stops at "chain wide" and leaves open which of the wide
    // modules is named.
    EXPECT_NE(dumps[0].find(problem), std::string::npos) << dumps[0];
    // The last file of the chain, reached in both runs through shared.dll. The leading line break
    // ties the match to the start of a module's line.
    EXPECT_NE(dumps[0].find("\nchain11.dll path=" + m_tree.Path("app/chain11.dll")), std::string::npos) << dumps[0];
  }
}

// The caller's open runs on the calling thread only: the read-ahead goes
// through the shared open, and leaves each file it could not open to the
// caller's, which meets it where one thread would.
TEST_F(ProcessReadAheadTest, TheCallersOpenSeesOnlyWhatTheReadAheadCouldNotOpen) {
  // Needs no lock, as the caller's open must stay on the calling thread; the shared set below is
  // filled from several threads and has one.
  std::vector<std::string> opened;  // by the caller's open, in order
  std::set<std::string> shared;     // by the shared open
  std::mutex sharedMutex;
  auto build = [&](unsigned jobs, bool withShared) {
    // Both records start empty, so after a call they tell about that build alone. Copy them before
    // the next call if they are still needed.
    opened.clear();
    shared.clear();
    CProcessRequest request = Request(m_app, jobs);
    request.open = [&](const std::string& path, std::string& error) {
      opened.push_back(path);
      return Open(path, error);
    };
    if (withShared) {
      request.sharedOpen = [&](const std::string& path, std::string& error) {
        {
          // Held only for the insertion: the open itself runs outside the lock, so the threads can
          // read files side by side.
          const std::lock_guard lock(sharedMutex);
          shared.insert(path);
        }
        return Open(path, error);
      };
    }
    CProcessView view;
    std::string error;
    EXPECT_TRUE(BuildProcessView(request, view, error)) << error;
    return Dump(view);
  };
  const std::string one = build(1, true);
  const std::vector<std::string> everyOpen = opened;
  EXPECT_TRUE(shared.empty());  // one job reads nothing ahead
  // Besides app.exe the closure has 43 files on disk: 24 wide, 12 of the chain, and shared,
  // broken, ucrtbase, libv, libw, libd and libe. More than 40 opens shows that the walk did not
  // stop early.
  ASSERT_GT(everyOpen.size(), 40u);

  // Without a shared open nothing is read ahead: the caller's open sees all.
  EXPECT_EQ(build(8, false), one);
  EXPECT_EQ(opened, everyOpen);

  EXPECT_EQ(build(8, true), one);
  // The unreadable file where the walk meets it, and the forwarder's
  // target, which the walk loads itself when it checks the functions.
  EXPECT_EQ(opened, (std::vector<std::string>{m_tree.Path("app/broken.dll"), m_tree.Path("sys/libw.dll")}));
  // Each file once, and every other file the walk opens.
  std::set<std::string> expected(everyOpen.begin(), everyOpen.end());
  // Only the forwarder's target is left out. broken.dll stays in the set, because the read-ahead
  // tried it as well before leaving it to the caller's open.
  expected.erase(m_tree.Path("sys/libw.dll"));
  EXPECT_EQ(shared, expected);
}

}  // namespace
