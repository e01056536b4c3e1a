// make-sample OUTDIR: writes the bundled sample set of executables into
// OUTDIR. demo.exe references modules that resolve beside it (velkinui.dll,
// ZLIB1.DLL under a different case), system modules and one that is missing
// everywhere; demo64.exe and old16.exe cover PE32+ and NE.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/imagegen/ImageGen.h"

namespace {

using velkin::imagegen::Bytes;
using velkin::imagegen::NeImage;
using velkin::imagegen::PeImage;

// Differs from the 1 that main returns when writing fails, so a caller can tell a bad command line
// from a failed run.
constexpr int kUsageError = 64;

// Existing files of the same names are replaced. The first exception ends the run, leaving the
// files written before it in place.
void WriteSamples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const Bytes& bytes) {
    velkin::imagegen::WriteFile((dir / name).string(), bytes);
  };

  // .text sits at 0x1000 and .data at 0x2000 with 0x100 bytes, so the import section lands on the
  // next boundary, 0x3000.
  write("demo.exe", PeImage::Pe32()
                        .Subsystem(4, 0)
                        .Section(".data", 0x2000, 0x100)
                        .Import("KERNEL32.dll", {"GetModuleHandleA", "ExitProcess"})
                        .Import("USER32.dll", {"MessageBoxA"})
                        .Import("velkinui.dll", {"VelkinShowWindow"})
                        .Import("zlib1.dll", {"inflate", "deflate"})
                        .Import("MISSING.dll", {"NotThere"})
                        .Import("VCRUNTIME140.dll", {"memset"})
                        .Build());
  // No Section call declares .rdata, so the builder adds it as a new section at 0x2000 instead of
  // merging the imports into an existing one.
  write("velkinui.dll", PeImage::Pe32()
                            .Dll()
                            .ImportSection(".rdata")
                            .Import("KERNEL32.dll", {"GetProcAddress"})
                            .Import("zlib1.dll", {"compress"})
                            .Build());
  // Keep the upper case: the importers ask for zlib1.dll, so on a case-sensitive file system only
  // a lookup that ignores case finds this file.
  write("ZLIB1.DLL", PeImage::Pe32().Dll().Import("KERNEL32.dll", {"HeapAlloc"}).Build());
  write("demo64.exe", PeImage::Pe32Plus()
                          .Subsystem(6, 0)
                          .Import("KERNEL32.dll", {"ExitProcess"})
                          .Import("velkinui.dll", {"VelkinShowWindow"})
                          .Build());
  write("old16.exe", NeImage()
                         .Name("OLD16")
                         .Module("KERNEL")
                         .Module("USER")
                         .Module("GDI")
                         .Module("VELKIN16")
                         .Build());
  // The file name and the resident name both repeat the VELKIN16 reference in old16.exe; change
  // them together.
  write("VELKIN16.DLL", NeImage().Name("VELKIN16").Dll().Module("KERNEL").Build());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-sample OUTDIR\n";
    return kUsageError;
  }
  // Directory creation and WriteFile both report failure with types derived from std::exception,
  // so one handler covers them.
  try {
    WriteSamples(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make-sample: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
