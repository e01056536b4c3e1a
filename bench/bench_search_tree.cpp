// CDirectory::SearchTree over a generated tree of 100 000 entries, against a
// plain breadth-first readdir walk of the same tree.

#include "bench/BenchSupport.h"
#include "bench/floor_reader.h"
#include "directory/Directory.h"

namespace {

constexpr int kDirs = 10000;
constexpr int kFiles = 90000;
// The files on disk are named TARGET.DLL, so a match has to ignore case.
constexpr const char* kName = "target.dll";

struct CFixture {
  velkin::bench::CTempDir tmp;
  CFixture() {
    const std::vector<std::string> dirs = velkin::bench::MakeDirs(tmp.Path(), kDirs, 20);
    // 7 shares no factor with 10 000, so the files spread evenly, nine to a directory.
    for (int i = 0; i < kFiles; ++i) {
      velkin::bench::Touch(dirs[static_cast<std::size_t>(i * 7 % kDirs)] + "/f" + std::to_string(i) + ".dat");
    }
    // Ten different directories, from 9999 down to 1026 in steps of 997, all three or four levels
    // below the root. Both benchmarks check for this 10.
    for (int i = 0; i < 10; ++i) velkin::bench::Touch(dirs[static_cast<std::size_t>(kDirs - 1 - i * 997)] + "/TARGET.DLL");
  }
};

CFixture& Fixture() {
  static CFixture f;
  return f;
}

void Hit(void*, const char*) {}

void BM_PlainWalk(benchmark::State& state) {
  const std::string& root = Fixture().tmp.Path();
  for (auto _ : state) {
    const std::size_t n = floor_walk(root.c_str(), kName, Hit, nullptr);
    if (n != 10) state.SkipWithError("plain walk found a different count");
  }
}

void BM_SearchTree(benchmark::State& state) {
  const std::string& root = Fixture().tmp.Path();
  for (auto _ : state) {
    // Made anew in each iteration, so its construction and destruction count in the time.
    CDirectory dir;
    std::unique_ptr<CStringArray> found = dir.SearchTree(kName, 1, root.c_str());
    if (found->GetSize() != 10) state.SkipWithError("SearchTree found a different count");
  }
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTree)->Unit(benchmark::kMillisecond);

}  // namespace

// The name must equal a registered benchmark's, or Finalize prints no ratios.
int main(int argc, char** argv) { return velkin::bench::RunWithRatios(argc, argv, "BM_PlainWalk"); }
