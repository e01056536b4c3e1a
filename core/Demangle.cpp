/*
 * Turns a decorated C++ name into readable text, choosing the demangler by the name's first
 * characters and giving nullopt for whatever cannot be decoded.
 */
#include "core/Demangle.h"

#include <cstdlib>
#include <cxxabi.h>
#include <llvm/Demangle/Demangle.h>
#include <memory>

namespace {

// Both demanglers return a malloc buffer, which has to be released with free, not delete.
struct CFreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::optional<std::string> Demangle(std::string_view name) {
  if (name.size() > kMaxDemangleChars || name.size() < 2) return std::nullopt;
  const bool microsoft = name.front() == '?';
  if (!microsoft) {
    if (name.substr(0, 3) == "__Z") name.remove_prefix(1);
    if (name.substr(0, 2) != "_Z") return std::nullopt;
  }
  // The demanglers read a NUL-terminated copy.
  const std::string copy(name);
  // With an embedded NUL the demangler would decode only the part before it.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  int status = 0;
  std::unique_ptr<char, CFreeDeleter> out(
      microsoft ? llvm::microsoftDemangle(copy.c_str(), nullptr, nullptr, nullptr, &status)
                : abi::__cxa_demangle(copy.c_str(), nullptr, nullptr, &status));
  if (status != 0 || out == nullptr) return std::nullopt;
  return std::string(out.get());
}
