#pragma once
// Set-up the harnesses share.

#include <stdlib.h>

#include <string>

namespace velkin::fuzz {

// A new directory of this process's own under /tmp, for the files a harness
// works with; aborts when none can be made.
inline std::string MakePrivateDir() {
  std::string templ = "/tmp/velkin-fuzz-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) ::abort();
  return templ;
}

}  // namespace velkin::fuzz
