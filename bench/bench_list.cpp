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

// The most sections a PE file header can count, all but two of them empty
// decoys in descending address order, and 1 023 imported names: each name is
// looked up in the whole section table.
struct CCrafted {
  velkin::bench::CTempDir tmp;
  std::string path;
  CCrafted() {
    PeImage img = PeImage::Pe32();
    for (std::uint32_t i = 0; i < 0xFFFF - 2; ++i) img.Section("d" + std::to_string(i), 0x7FFF0000u - 0x1000u * i, 0);
    for (int i = 0; i < 1023; ++i) img.Import("M" + std::to_string(i) + ".dll");
    velkin::imagegen::Bytes b = img.Build();
    for (int k = 1; k < 0xFFFF - 1; ++k) {
      velkin::imagegen::PutU32(b, velkin::imagegen::PeLayout::SectionHeader(b, k) + 8, 0x1000);
    }
    path = tmp.Path() + "/sections.exe";
    velkin::imagegen::WriteFile(path, b);
  }
};

CCrafted& Crafted() {
  static CCrafted f;
  return f;
}

void BM_FloorSmall(benchmark::State& state) { Floor(state, Fixture().small); }
void BM_OpenSmall(benchmark::State& state) { OpenDoc(state, Fixture().small); }
void BM_FloorWide(benchmark::State& state) { Floor(state, Fixture().wide); }
void BM_OpenWide(benchmark::State& state) { OpenDoc(state, Fixture().wide); }
void BM_OpenManySections(benchmark::State& state) { OpenDoc(state, Crafted().path); }

BENCHMARK(BM_FloorSmall);
BENCHMARK(BM_OpenSmall);
BENCHMARK(BM_FloorWide);
BENCHMARK(BM_OpenWide);
BENCHMARK(BM_OpenManySections)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return velkin::bench::RunWithRatios(argc, argv, "BM_FloorSmall"); }
