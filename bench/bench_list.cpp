// Listing one image's modules through the full open operation, against the
// floor reader on the same file.

#include <memory>

#include "bench/BenchSupport.h"
#include "bench/floor_reader.h"
#include "core/VelkinDoc.h"
#include "platform/ModuleLocator.h"

namespace {

using velkin::imagegen::PeImage;

struct CFixture {
  velkin::bench::CTempDir tmp;
  std::string small;  // PE32, one import
  std::string wide;   // PE32+, 24 imports, half of them present beside it

  CFixture() {
    small = tmp.Path() + "/small.exe";
    velkin::imagegen::WriteFile(small, PeImage::Pe32().Import("KERNEL32.dll").Build());
    PeImage img = PeImage::Pe32Plus();
    for (int i = 0; i < 24; ++i) {
      const std::string name = "MOD" + std::to_string(i) + ".dll";
      img.Import(name, {"A", "B"});
      if (i % 2 == 0) velkin::bench::Touch(tmp.Path() + "/mod" + std::to_string(i) + ".DLL");
    }
    // a directory of some size, as beside a real program
    for (int i = 0; i < 200; ++i) velkin::bench::Touch(tmp.Path() + "/other" + std::to_string(i) + ".dat");
    wide = tmp.Path() + "/wide.exe";
    velkin::imagegen::WriteFile(wide, img.Build());
    // Only the file's own directory is searched.
    CModuleLocator::Instance().SetDirsForTesting({});
  }
};

CFixture& Fixture() {
  static CFixture f;
  return f;
}

void OpenDoc(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    const bool ok = doc->OnOpenDocument(path.c_str());
    if (!ok) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(doc->m_mapModules.GetCount());
  }
}

int Count(void* ctx, const char*) {
  ++*static_cast<int*>(ctx);
  return 0;
}

void Floor(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int n = 0;
    if (floor_list(path.c_str(), Count, &n) < 0) state.SkipWithError("floor reader failed");
    benchmark::DoNotOptimize(n);
  }
}

void BM_FloorSmall(benchmark::State& state) { Floor(state, Fixture().small); }
void BM_OpenSmall(benchmark::State& state) { OpenDoc(state, Fixture().small); }
void BM_FloorWide(benchmark::State& state) { Floor(state, Fixture().wide); }
void BM_OpenWide(benchmark::State& state) { OpenDoc(state, Fixture().wide); }

BENCHMARK(BM_FloorSmall);
BENCHMARK(BM_OpenSmall);
BENCHMARK(BM_FloorWide);
BENCHMARK(BM_OpenWide);

}  // namespace

int main(int argc, char** argv) { return velkin::bench::RunWithRatios(argc, argv, "BM_FloorSmall"); }
