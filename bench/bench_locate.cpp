// CModuleLocator::Locate in a directory of 700 entries: re-reading the
// directory for every lookup (no scope alive) against the listing kept while
// a CModuleLocator::Scope lives, with a stat per lookup as the baseline.

#include <sys/stat.h>

#include <cctype>

#include "bench/BenchSupport.h"
#include "platform/ModuleLocator.h"

namespace {

constexpr int kEntries = 700;

struct CFixture {
  velkin::bench::CTempDir tmp;
  std::vector<std::string> asked;  // each name in another letter case
  std::vector<std::string> exact;  // full paths as on disk

  CFixture() {
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "Module" + std::to_string(i) + ".dll";
      velkin::bench::Touch(tmp.Path() + "/" + name);
      exact.push_back(tmp.Path() + "/" + name);
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      asked.push_back(upper);
    }
    // The working directory is searched first; make it the one directory.
    if (::chdir(tmp.Path().c_str()) != 0) throw std::runtime_error("chdir failed");
    CModuleLocator::Instance().SetDirsForTesting({});
  }
  ~CFixture() { (void)::chdir("/"); }
};

CFixture& Fixture() {
  static CFixture f;
  return f;
}

void BM_StatPerLookup(benchmark::State& state) {
  const CFixture& f = Fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(f.exact[i++ % f.exact.size()].c_str(), &st));
  }
}

void BM_LocateReread(benchmark::State& state) {
  const CFixture& f = Fixture();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string r = CModuleLocator::Instance().Locate(f.asked[i++ % f.asked.size()], EImageMachine::amd64);
    if (r.empty()) state.SkipWithError("not found");
  }
}

void BM_LocateKept(benchmark::State& state) {
  const CFixture& f = Fixture();
  CModuleLocator::Scope scope;
  std::size_t i = 0;
  for (auto _ : state) {
    std::string r = CModuleLocator::Instance().Locate(f.asked[i++ % f.asked.size()], EImageMachine::amd64);
    if (r.empty()) state.SkipWithError("not found");
  }
}

BENCHMARK(BM_StatPerLookup);
BENCHMARK(BM_LocateReread);
BENCHMARK(BM_LocateKept);

}  // namespace

int main(int argc, char** argv) { return velkin::bench::RunWithRatios(argc, argv, "BM_StatPerLookup"); }
