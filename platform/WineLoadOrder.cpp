/*
 * Works out the order in which the compatibility layer tries its builtin and a native file for a
 * module. CWineOverrides::Read takes the environment text and the prefix's user.reg, and the two
 * parsers store normalized orders in separate maps for the environment, each program and the whole
 * prefix. Names pass through OverrideKey both when stored and when looked up, so different
 * spellings meet in one form. Lookup asks the environment, the program and the prefix in that
 * order and falls back to the default. One entry count, shared by both parsers, limits what is
 * stored.
 */
#include "platform/WineLoadOrder.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "platform/PathOps.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A registry string at the start of s ("..."), unescaped; s left after it.
bool TakeQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // Taking the character after a backslash here keeps an escaped quote from ending the string.
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[++i];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e);
      continue;
    }
    out.push_back(c);
  }
  // Without a closing quote s is left as it was, though out may hold part of the text.
  return false;
}

// A section's key path, unescaped, lower case: "software\wine\dlloverrides".
std::string SectionPath(std::string_view line) {
  // "[Software\\Wine\\DllOverrides] 1704240000"
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return {};
  std::string path;
  const std::string_view inner = line.substr(1, close - 1);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // The file doubles its backslashes; each pair becomes one, to match the single ones in
    // ParseRegistry's constants.
    if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\\') ++i;
    path.push_back(inner[i]);
  }
  return ToLowerAscii(path);
}

}  // namespace

std::string OverrideKey(std::string_view name) {
  std::string key = ToLowerAscii(Trim(name));
  // Lower case comes first so that .DLL is recognized too: " *ZLIB1.DLL" becomes "*zlib1.dll",
  // then "zlib1.dll", then "zlib1".
  if (!key.empty() && key.front() == '*') key.erase(0, 1);
  if (key.ends_with(".dll")) key.resize(key.size() - 4);
  return key;
}

std::string ParseLoadOrder(std::string_view text) {
  std::string out;
  std::size_t words = 0;
  while (!text.empty() && words < 2) {
    const std::size_t comma = text.find(',');
    const std::string_view word = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (word.empty()) continue;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so N (0x4E) reads as n
    // (0x6E).
    const char c = static_cast<char>(word.front() | 0x20);
    const char* what = c == 'n' ? "native" : c == 'b' ? "builtin" : nullptr;
    if (what == nullptr) continue;
    // A repeated word adds nothing: "n,n,b" gives "native,builtin".
    if (out.find(what) != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += what;
    ++words;
  }
  return out;
}

void CWineOverrides::ParseEnvironment(std::string_view value) {
  while (!value.empty()) {
    const std::size_t semi = value.find(';');
    const std::string_view entry = value.substr(0, semi);
    value = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string order = ParseLoadOrder(entry.substr(eq + 1));
    std::string_view names = entry.substr(0, eq);
    while (!names.empty()) {
      const std::size_t comma = names.find(',');
      const std::string key = OverrideKey(names.substr(0, comma));
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
      // The count grows with each stored entry, a repeated name included, so it can exceed the
      // number of keys in the maps.
      if (key.empty() || m_count >= kMaxOverrides) continue;
      ++m_count;
      m_env[key] = order;
    }
  }
}

void CWineOverrides::ParseRegistry(std::string_view text) {
  constexpr std::string_view kGlobal = "software\\wine\\dlloverrides";
  constexpr std::string_view kAppPrefix = "software\\wine\\appdefaults\\";
  constexpr std::string_view kAppSuffix = "\\dlloverrides";
  // The map that value lines go to; null while in a section of no interest. unordered_map keeps
  // its elements in place when it grows, so a pointer into m_app stays good.
  std::unordered_map<std::string, std::string>* section = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.size() > kMaxRegistryLine) continue;
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::string path = SectionPath(line);
      section = nullptr;
      if (path == kGlobal) {
        section = &m_global;
      } else if (path.starts_with(kAppPrefix) && path.ends_with(kAppSuffix) &&
                 path.size() > kAppPrefix.size() + kAppSuffix.size()) {
        const std::string program =
            path.substr(kAppPrefix.size(), path.size() - kAppPrefix.size() - kAppSuffix.size());
        if (program.find('\\') == std::string::npos) section = &m_app[program];
      }
      continue;
    }
    if (section == nullptr || line.front() != '"') continue;
    std::string name, value;
    if (!TakeQuoted(line, name)) continue;
    line = Trim(line);
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    line = Trim(line);
    // Only plain strings: a hex: or dword: value is no load order.
    if (!TakeQuoted(line, value)) continue;
    const std::string key = OverrideKey(name);
    if (key.empty() || m_count >= kMaxOverrides) continue;
    ++m_count;
    (*section)[key] = ParseLoadOrder(value);
  }
}

CWineOverrides CWineOverrides::Read(const std::string& prefix, const char* envOverrides) {
  CWineOverrides o;
  // The environment is parsed before any early return, so its overrides hold even when there is no
  // prefix or its registry fails to open.
  if (envOverrides != nullptr) o.ParseEnvironment(envOverrides);
  if (prefix.empty()) return o;
  const std::string path = prefix + "/user.reg";
  CFile file;
  CFileException e;
  if (!file.Find(path.c_str(), &e)) return o;  // no registry: nothing overridden
  if (!file.OpenFound(&e)) {
    // A zero error number would print as success, so EIO stands in for it.
    o.m_error = path + ": " + std::generic_category().message(e.m_lOsError != 0 ? e.m_lOsError : EIO);
    return o;
  }
  std::string text;
  try {
    char buffer[65536];
    // The limit is tested before each read, so the text can pass it by less than one buffer.
    while (text.size() < kMaxRegistryBytes) {
      const unsigned n = file.Read(buffer, sizeof buffer);
      if (n == 0) break;
      text.append(buffer, n);
    }
  } catch (const CFileException& failure) {
    o.m_error = path + ": " + std::generic_category().message(failure.m_lOsError != 0 ? failure.m_lOsError : EIO);
  }
  if (text.size() >= kMaxRegistryBytes && o.m_error.empty()) {
    o.m_error = path + ": larger than " + std::to_string(kMaxRegistryBytes >> 20) + " MiB; the rest was not read";
  }
  o.ParseRegistry(text);
  return o;
}

CWineLoadOrder CWineOverrides::Lookup(std::string_view module, std::string_view program) const {
  const std::string key = OverrideKey(module);
  // An entry with an empty order still ends the search: "zlib1=" in the environment disables the
  // module whatever the registry says.
  if (const auto it = m_env.find(key); it != m_env.end()) return {it->second, "WINEDLLOVERRIDES"};
  // Section paths were lowered when parsed, so the program name must be too.
  const std::string app = ToLowerAscii(program);
  if (const auto a = m_app.find(app); a != m_app.end()) {
    if (const auto it = a->second.find(key); it != a->second.end()) {
      return {it->second, "AppDefaults\\" + std::string(program) + "\\DllOverrides"};
    }
  }
  if (const auto it = m_global.find(key); it != m_global.end()) return {it->second, "DllOverrides"};
  return {"builtin,native", "default"};
}
