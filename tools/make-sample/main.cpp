// make-sample OUTDIR: writes the bundled sample set of executables into
// OUTDIR. Each program loads as installed but for one module, MISSING.dll,
// which is missing everywhere on purpose: its other modules resolve beside
// it (velkinui.dll, VELKINZ.DLL under a different case, velkinui64.dll) or in
// the system folder (KERNEL32, USER32), and every function a
// program or DLL imports from a sample DLL is exported by it. demo.exe is
// 32-bit, demo64.exe its 64-bit twin, old16.exe a 16-bit NE program.
// The sample's DLLs have names no system DLL has: every module of a process
// is looked for in the program's folder first, and a sample DLL named like a
// system one (the compatibility layer's user32 loads a zlib1.dll) would be
// taken for it.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/imagegen/ImageGen.h"

namespace {

using velkin::imagegen::Bytes;
using velkin::imagegen::NeImage;
using velkin::imagegen::PeImage;

// Differs from the 1 that main returns when writing fails, so a caller can tell a bad command line
// from a failed run.
constexpr int kUsageError = 64;

// Entry points that do nothing and succeed: a program's returns 0, a DLL's
// DllMain returns TRUE (stdcall on 32-bit: it takes its three arguments off
// the stack), so the compatibility layer runs the sample as far as its
// modules allow.
const Bytes kProgramCode = {0x31, 0xC0, 0xC3};                         // xor eax, eax; ret
const Bytes kDllCode32 = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};  // mov eax, 1; ret 12
const Bytes kDllCode64 = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};              // mov eax, 1; ret

PeImage& Exports(PeImage& image, const std::string& name, const std::vector<std::string>& functions) {
  image.ExportName(name);
  std::uint32_t ordinal = 1;
  for (const std::string& f : functions) image.Export({ordinal++, f});
  return image;
}

void WriteSamples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const PeImage& image) {
    velkin::imagegen::WriteFile((dir / name).string(), image.Build());
  };

  write("demo.exe", PeImage::Pe32()
                        .Subsystem(4, 0)
                        .Code(kProgramCode)
                        .Section(".data", 0x2000, 0x100)
                        .Import("KERNEL32.dll", {"GetModuleHandleA", "ExitProcess"})
                        .Import("USER32.dll", {"MessageBoxA"})
                        .Import("velkinui.dll", {"VelkinShowWindow"})
                        .Import("velkinz.dll", {"inflate", "deflate"})
                        .Import("MISSING.dll", {"NotThere"}));
  PeImage ui = PeImage::Pe32();
  ui.Dll().Code(kDllCode32).ImportSection(".rdata");
  ui.Import("KERNEL32.dll", {"GetProcAddress"}).Import("velkinz.dll", {"compress"});
  write("velkinui.dll", Exports(ui, "velkinui.dll", {"VelkinShowWindow"}));
  PeImage packer = PeImage::Pe32();
  packer.Dll().Code(kDllCode32).Import("KERNEL32.dll", {"HeapAlloc"});
  write("VELKINZ.DLL", Exports(packer, "velkinz.dll", {"compress", "deflate", "inflate"}));

  write("demo64.exe", PeImage::Pe32Plus()
                          .Subsystem(6, 0)
                          .Code(kProgramCode)
                          .Import("KERNEL32.dll", {"GetModuleHandleA", "ExitProcess"})
                          .Import("USER32.dll", {"MessageBoxA"})
                          .Import("velkinui64.dll", {"VelkinShowWindow"})
                          .Import("MISSING.dll", {"NotThere"}));
  PeImage ui64 = PeImage::Pe32Plus();
  ui64.Dll().Code(kDllCode64).Import("KERNEL32.dll", {"GetProcAddress"});
  write("velkinui64.dll", Exports(ui64, "velkinui64.dll", {"VelkinShowWindow"}));

  auto writeNe = [&](const char* name, const NeImage& image) {
    velkin::imagegen::WriteFile((dir / name).string(), image.Build());
  };
  writeNe("old16.exe", NeImage().Name("OLD16").Module("KERNEL").Module("USER").Module("GDI").Module("VELKIN16"));
  writeNe("VELKIN16.DLL", NeImage().Name("VELKIN16").Dll().Module("KERNEL"));
}

// make-sample --system PREFIX: a stand-in compatibility-layer prefix with
// the Windows DLLs the sample takes functions from (kernel32, user32,
// 64-bit in system32, 32-bit in syswow64), each exporting just
// those functions and importing nothing. The README's session and the
// screenshot run on it, so that what they show does not depend on the
// machine they were made on.
void WriteStandInPrefix(const std::filesystem::path& prefix) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> dlls = {
      {"kernel32.dll", {"ExitProcess", "GetModuleHandleA", "GetProcAddress", "HeapAlloc"}},
      {"user32.dll", {"MessageBoxA"}},
  };
  for (const bool wide : {true, false}) {
    const std::filesystem::path dir = prefix / "drive_c/windows" / (wide ? "system32" : "syswow64");
    std::filesystem::create_directories(dir);
    for (const auto& [name, functions] : dlls) {
      PeImage image = wide ? PeImage::Pe32Plus() : PeImage::Pe32();
      image.Dll().Code(wide ? kDllCode64 : kDllCode32);
      velkin::imagegen::WriteFile((dir / name).string(), Exports(image, name, functions).Build());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool system = argc == 3 && std::string(argv[1]) == "--system";
  if (argc != 2 && !system) {
    std::cerr << "usage: make-sample OUTDIR | make-sample --system PREFIX\n";
    return kUsageError;
  }
  try {
    if (system) {
      WriteStandInPrefix(argv[2]);
    } else {
      WriteSamples(argv[1]);
    }
  } catch (const std::exception& e) {
    std::cerr << "make-sample: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
