// Reads, writes and deletes keys of a profile file whose content, section,
// key and value come from the input (see ProfileRoundTrip.h for the layout
// and the promises checked).

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ProfileRoundTrip.h"

namespace {

struct CProfileDir {
  std::string dir = velkin::fuzz::MakePrivateDir();
  std::string path = dir + "/velkin.INI";
  ~CProfileDir() {
    ::unlink(path.c_str());
    ::unlink((dir + "/.velkin.INI.lock").c_str());
    ::rmdir(dir.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CProfileDir profile;
  const std::string broken =
      velkin::fuzz::CheckProfileRoundTrip(std::string_view(reinterpret_cast<const char*>(data), size), profile.path);
  if (!broken.empty()) {
    ::fprintf(stderr, "fuzz_profile: %s\n", broken.c_str());
    ::abort();
  }
  return 0;
}
