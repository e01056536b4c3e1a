// The verbs that list functions against the process build they are made of:
// imports --check of a program taking 60 000 functions from one DLL, against
// check --json --functions of the same program, and check --json
// --functions of a program importing 20 000 DLLs, against check --json of
// it. Each verb runs in-process, its output written to a string.

#include <sstream>

#include "bench/BenchSupport.h"
#include "cli/Cli.h"

namespace {

using velkin::imagegen::ExportDef;
using velkin::imagegen::PeImage;

constexpr int kFunctions = 60000;
constexpr int kModules = 20000;
constexpr int kBranches = 400;

struct CFixture {
  velkin::bench::CTempDir tmp;
  std::string many;     // imports kFunctions functions from lib.dll, beside it
  std::string closure;  // a closure of about kModules DLLs, all beside it

  CFixture() {
    std::vector<std::string> names;
    PeImage lib = PeImage::Pe32Plus().Dll().ExportName("lib.dll");
    for (int i = 0; i < kFunctions; ++i) {
      names.push_back("Function" + std::to_string(i));
      lib.Export(ExportDef(static_cast<std::uint32_t>(i + 1), names.back()));
    }
    std::filesystem::create_directory(tmp.Path() + "/many");
    velkin::imagegen::WriteFile(tmp.Path() + "/many/lib.dll", lib.Build());
    many = tmp.Path() + "/many/app.exe";
    velkin::imagegen::WriteFile(many, PeImage::Pe32Plus().Import("lib.dll", names).Build());

    // The program imports kBranches DLLs, each of which imports its own
    // kModules / kBranches DLLs, each of which takes one function from base.dll.
    const std::string dir = tmp.Path() + "/closure";
    std::filesystem::create_directory(dir);
    auto dll = [&dir](const std::string& name, PeImage image) {
      velkin::imagegen::WriteFile(dir + "/" + name, image.Dll().ExportName(name).Export({1, "Entry"}).Build());
    };
    dll("base.dll", PeImage::Pe32Plus());
    PeImage app = PeImage::Pe32Plus();
    for (int b = 0; b < kBranches; ++b) {
      const std::string branch = "b" + std::to_string(b) + ".dll";
      PeImage image = PeImage::Pe32Plus();
      for (int i = 0; i < kModules / kBranches; ++i) {
        const std::string leaf = "l" + std::to_string(b) + "_" + std::to_string(i) + ".dll";
        dll(leaf, PeImage::Pe32Plus().Import("base.dll", {"Entry"}));
        image.Import(leaf, {"Entry"});
      }
      dll(branch, std::move(image));
      app.Import(branch, {"Entry"});
    }
    closure = dir + "/app.exe";
    velkin::imagegen::WriteFile(closure, app.Build());
  }
};

CFixture& Fixture() {
  static CFixture f;
  return f;
}

void Run(benchmark::State& state, std::vector<std::string> args, const std::string& file) {
  args.insert(args.end(), {"--jobs", "1", "--no-default-path", file});
  for (auto _ : state) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCli(args, out, err);
    if (status != kExitOk) state.SkipWithError(("exit status " + std::to_string(status) + ": " + err.str()).c_str());
    benchmark::DoNotOptimize(out.str().size());
  }
}

void BM_CheckFunctionsMany(benchmark::State& state) { Run(state, {"check", "--json", "--functions"}, Fixture().many); }
void BM_ImportsCheckMany(benchmark::State& state) { Run(state, {"imports", "--check"}, Fixture().many); }
void BM_CheckClosure(benchmark::State& state) { Run(state, {"check", "--json"}, Fixture().closure); }
void BM_CheckFunctionsClosure(benchmark::State& state) {
  Run(state, {"check", "--json", "--functions"}, Fixture().closure);
}

BENCHMARK(BM_CheckFunctionsMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportsCheckMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckClosure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckFunctionsClosure)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velkin::bench::RunWithRatios(argc, argv,
                                      {{"BM_ImportsCheckMany", "BM_CheckFunctionsMany"},
                                       {"BM_CheckFunctionsClosure", "BM_CheckClosure"}});
}
