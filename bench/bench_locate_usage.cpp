// CVelkinDoc::LocateUsage over a generated tree of a few thousand PE files,
// against the floor reader's walk-and-parse of the same tree.

#include <memory>
#include <random>

#include "bench/BenchSupport.h"
#include "bench/floor_reader.h"
#include "search/SearchRoot.h"
#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"

namespace {

using velkin::imagegen::PeImage;

constexpr int kDirs = 300;
constexpr int kPe = 3000;
constexpr int kFiller = 6000;

const char* const kPool[] = {"KERNEL32.dll", "USER32.dll", "GDI32.dll", "ADVAPI32.dll", "ole32.dll",
                             "msvcrt.dll",   "SHELL32.dll", "WS2_32.dll", "ntdll.dll",  "VERSION.dll"};

struct CFixture {
  velkin::bench::CTempDir tmp;
  std::string tree;
  std::string probe;  // the document whose users are sought
  // Declared after tmp, so it is destroyed first, while the directory still exists.
  std::unique_ptr<CVelkinDoc> doc;

  CFixture() {
    tree = tmp.Path() + "/tree";
    std::filesystem::create_directory(tree);
    const std::vector<std::string> dirs = velkin::bench::MakeDirs(tree, kDirs, 10);
    // The fixed seed gives the same tree on every run, so user counts stay comparable between
    // runs.
    std::mt19937 rng(7);
    for (int i = 0; i < kPe; ++i) {
      PeImage img = i % 3 == 0 ? PeImage::Pe32() : PeImage::Pe32Plus();
      if (i % 2 == 1) img.Dll();
      // Between 2 and 7 imports, taken in a row from the pool with wrap-around. That is fewer than
      // its 10 names, so no file imports a module twice. With first 8 and count 4 they are ntdll,
      // VERSION, KERNEL32 and USER32.
      const int count = 2 + static_cast<int>(rng() % 6);
      const std::size_t first = rng() % (sizeof kPool / sizeof kPool[0]);
      for (int k = 0; k < count; ++k) {
        img.Import(kPool[(first + static_cast<std::size_t>(k)) % (sizeof kPool / sizeof kPool[0])], {"F", "G"});
      }
      // Ten images land in each directory. As 300 is divisible by both 2 and 3, those ten share
      // one extension and one PE format.
      const std::string& dir = dirs[static_cast<std::size_t>(i % kDirs)];
      velkin::imagegen::WriteFile(dir + "/m" + std::to_string(i) + (i % 2 == 1 ? ".dll" : ".exe"), img.Build());
    }
    for (int i = 0; i < kFiller; ++i) {
      velkin::bench::Touch(dirs[static_cast<std::size_t>(i * 7 % kDirs)] + "/f" + std::to_string(i) + ".dat");
    }
    // Beside the tree, not in it, so the floor reader's walk never meets the probe.
    const std::string probeDir = tmp.Path() + "/probe";
    std::filesystem::create_directory(probeDir);
    probe = probeDir + "/USER32.dll";
    velkin::imagegen::WriteFile(probe, PeImage::Pe32Plus().Dll().Import("ntdll.dll").Build());

    SearchRoot() = CString(tree);
    // Only each file's own directory is searched.
    CModuleLocator::Instance().SetDirsForTesting({});
    doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    if (!doc->OnOpenDocument(probe.c_str())) throw std::runtime_error("cannot open the probe");
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so generating the
// tree is not measured.
CFixture& Fixture() {
  static CFixture f;
  return f;
}

// floor_usage calls its callback without a null check; the count comes from its return value.
void Hit(void*, const char*) {}

// Stays 0 until BM_FloorUsage has run. A filter that leaves that benchmark out turns off the
// comparison in BM_LocateUsage.
std::size_t g_floorCount = 0;

void BM_FloorUsage(benchmark::State& state) {
  const CFixture& f = Fixture();
  for (auto _ : state) {
    g_floorCount = floor_usage(f.tree.c_str(), "USER32.dll", Hit, nullptr);
    benchmark::DoNotOptimize(g_floorCount);
  }
  state.counters["users"] = static_cast<double>(g_floorCount);
}

void BM_LocateUsage(benchmark::State& state) {
  const CFixture& f = Fixture();
  int found = 0;
  for (auto _ : state) {
    std::unique_ptr<CStringArray> users = f.doc->LocateUsage();
    found = users->GetSize();
  }
  state.counters["users"] = found;
  // A run marked with an error is also left out of the ratio table.
  if (g_floorCount != 0 && static_cast<std::size_t>(found) != g_floorCount) {
    state.SkipWithError("LocateUsage and the floor reader found different counts");
  }
}

// Registered first so that its count is ready when BM_LocateUsage compares against it.
BENCHMARK(BM_FloorUsage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateUsage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return velkin::bench::RunWithRatios(argc, argv, "BM_FloorUsage"); }
