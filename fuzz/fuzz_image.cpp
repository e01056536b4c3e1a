// Opens each input as an executable through the document's own reader, the
// bytes viewed straight from memory. The process works in a private
// directory holding one module, so that some lookups resolve and none reach
// the machine's own files.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "core/MappedImage.h"
#include "core/VelkinDoc.h"
#include "fuzz/FuzzSupport.h"
#include "platform/File.h"
#include "platform/ModuleLocator.h"

namespace {

struct CPrivateDir {
  std::string dir = velkin::fuzz::MakePrivateDir();

  CPrivateDir() {
    if (FILE* dll = std::fopen((dir + "/KERNEL32.DLL").c_str(), "w")) std::fclose(dll);
    if (::chdir(dir.c_str()) != 0) ::abort();
    CModuleLocator::Instance().SetDirsForTesting({});
  }
  ~CPrivateDir() {
    ::unlink((dir + "/KERNEL32.DLL").c_str());
    ::rmdir(dir.c_str());
  }
};

// Names given relative to where the fuzzer was started: made absolute
// before the first input, since the inputs run in the private directory.
char* Absolute(const std::string& prefix, const char* path) {
  if (path[0] == '/' || path[0] == '\0') return nullptr;
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return nullptr;
  return ::strdup((prefix + here + "/" + path).c_str());
}

}  // namespace

// The corpus folders and the artifact paths among the arguments are made
// absolute (the strings are the process's for its whole run).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    char* fixed = nullptr;
    if (arg[0] != '-') {
      fixed = Absolute("", (*argv)[i]);
    } else {
      for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
        if (arg.rfind(flag, 0) == 0) fixed = Absolute(flag, (*argv)[i] + std::string(flag).size());
      }
    }
    if (fixed != nullptr) (*argv)[i] = fixed;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CPrivateDir dir;
  CMappedImage image;
  if (!image.MapMemory(data, size)) return 0;
  CVelkinDoc doc;
  doc.m_bAddToRecentFiles = false;
  // The private directory is listed once per input, as one open lists it.
  CModuleLocator::Scope locatorScope;
  try {
    (void)doc.ReadModuleReferences(image);
  } catch (const CFileException&) {
    ::abort();  // bytes in memory never fail to read
  } catch (const std::bad_alloc&) {
  }
  image.Unmap();
  // Walk what was read, as the view and the clipboard do.
  (void)doc.GetListExtent();
  (void)doc.GetClipboardText();
  return 0;
}
