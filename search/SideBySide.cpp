/*
 * Works out which side-by-side assemblies a module's manifest asks for and which of their files
 * replace a plain DLL name. BuildActivationContext takes the module's manifest, looks for each
 * dependency in the winsxs folder and then beside the module, and collects what it found, what it
 * did not, and the first manifest that was bad. Redirect then answers name lookups from that
 * finished context, reading the assembly folders anew at each match. The lookups share the context
 * through CLookup, which is how a bad assembly manifest met deep in a search reaches the caller.
 */
#include "search/SideBySide.h"

#include <array>
#include <charconv>

#include "core/FileFacts.h"
#include "core/ImageAddresses.h"
#include "core/ImageProbe.h"
#include "platform/DirectoryList.h"
#include "platform/File.h"
#include "platform/PathOps.h"

namespace {

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entry of dir named name, letter case aside: its real name, or "".
std::string FindEntry(const std::string& dir, std::string_view name, bool wantDir) {
  std::vector<CDirEntry> entries;
  if (!ListDirectory(dir, "*", entries)) return {};
  for (const CDirEntry& e : entries) {
    if ((wantDir ? e.isDir : e.isFile) && EqualsNoCase(e.name, name)) return e.name;
  }
  return {};
}

// A text file's bytes, up to the manifest cap; nullopt when it can't be read
// (tooLong set when it is longer).
std::optional<std::string> ReadTextFile(const std::string& path, bool* tooLong) {
  *tooLong = false;
  CFile file;
  CFileException error;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite, &error)) return std::nullopt;
  const std::uint64_t length = file.GetLengthAtOpen();
  // Checked before the buffer is allocated, so an oversized file costs no memory; tooLong lets
  // callers tell this from a failed read.
  if (length > kMaxAssemblyManifestBytes) {
    *tooLong = true;
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(length), '\0');
  try {
    std::size_t got = 0;
    while (got < text.size()) {
      const unsigned n = file.Read(text.data() + got, static_cast<unsigned>(text.size() - got));
      // The file may have become shorter since its length was taken; the text is then cut to the
      // bytes that came.
      if (n == 0) break;
      got += n;
    }
    text.resize(got);
  } catch (const CFileException&) {
    return std::nullopt;
  }
  return text;
}

// A module's manifest resource of id.
std::optional<std::string> ResourceText(const std::string& path, std::uint32_t id, bool* tooLong) {
  *tooLong = false;
  COpenedImage opened;
  if (!OpenImage(path, opened)) return std::nullopt;
  const CImageAddresses a(opened.image);
  if (!a.IsPe()) return std::nullopt;
  return ReadManifestResource(a, id, tooLong);
}

using CVersion = std::array<unsigned, 4>;

// Needs four numbers of at most 65535: "6.0.2600.0" gives {6, 0, 2600, 0}, while "6.0.2600" and
// "1.2.3.4.5" give nothing. The array compares from the major number down, so callers can order
// versions with < and >.
std::optional<CVersion> ParseVersion(std::string_view text) {
  CVersion v{};
  std::size_t part = 0;
  while (part < 4) {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || n > 65535) return std::nullopt;
    v[part++] = n;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) break;
    if (text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
  }
  if (!text.empty() || part != 4) return std::nullopt;
  return v;
}

// Every other machine, unknown included, counts as x86.
const char* ArchitectureOf(EImageMachine machine) {
  switch (machine) {
    case EImageMachine::amd64: return "amd64";
    case EImageMachine::arm64: return "arm64";
    default: return "x86";
  }
}

// An absent language and "neutral" both become "none", so the folder search and AssemblyKey treat
// them as the same language.
std::string LanguageField(const std::string& language) {
  if (language.empty() || EqualsNoCase(language, "neutral")) return "none";
  return language;
}

struct CLookup {
  CActivationContext& ctx;
  EImageMachine machine;
};

// Reads an assembly's manifest at path; false (the context's badManifest
// set) when it does not parse.
bool ReadAssembly(CLookup& l, const std::optional<std::string>& text, bool tooLong, const std::string& where,
                  CSxsAssembly& out) {
  // Text that is missing without being too long leaves badManifest alone. Where a message is due,
  // an earlier one is kept, so the context names the first bad manifest.
  if (!text) {
    if (tooLong && !l.ctx.badManifest) l.ctx.badManifest = where + ": longer than the limit";
    return false;
  }
  CManifestParse parse = ParseAssemblyManifest(*text);
  if (!parse.ok) {
    if (!l.ctx.badManifest) l.ctx.badManifest = where + ": " + parse.error;
    return false;
  }
  if (parse.manifest.identity) out.identity = *parse.manifest.identity;
  out.files = std::move(parse.manifest.files);
  out.manifest = where;
  return true;
}

// Only name and version are compared, and a version missing on either side matches any; one that
// both give must be the same text.
bool SameIdentity(const CAssemblyIdentity& asked, const CAssemblyIdentity& found) {
  if (!EqualsNoCase(asked.name, found.name)) return false;
  return asked.version.empty() || found.version.empty() || asked.version == found.version;
}

// Picks an assembly by the names of the manifest files in winsxs/manifests, and reads only the one
// chosen. An identity without a name, token, architecture or four-part version cannot be matched
// to such a name and finds nothing here.
std::optional<CSxsAssembly> FindInWinSxs(CLookup& l, const std::string& winsxs, const CAssemblyIdentity& id) {
  if (winsxs.empty() || id.name.empty() || id.publicKeyToken.empty() || id.architecture.empty()) return std::nullopt;
  const auto wanted = ParseVersion(id.version);
  if (!wanted) return std::nullopt;
  const std::string arch = id.architecture == "*" ? ArchitectureOf(l.machine) : id.architecture;
  const std::string lang = id.language == "*" ? "*" : LanguageField(id.language);
  const std::string manifests = winsxs + "/manifests";
  std::vector<CDirEntry> entries;
  // Version and last field stay open in the pattern. For an amd64 process, architecture "*", name
  // "foo", token "abc" and no language give "amd64_foo_abc_*_none_*.manifest".
  if (!ListDirectory(manifests, arch + "_" + id.name + "_" + id.publicKeyToken + "_*_" + lang + "_*.manifest", entries)) {
    return std::nullopt;
  }
  // The same major and minor version, at least the build and revision asked
  // for: the very version if it is there, else the highest.
  const CDirEntry* best = nullptr;
  CVersion bestVersion{};
  // The three known fields and their underscores: "x86_foo_abc_" is 3 + 3 + 3 + 3 = 12. Counting
  // lengths instead of looking for underscores keeps a name that contains one from shifting the
  // version.
  const std::size_t prefix = arch.size() + id.name.size() + id.publicKeyToken.size() + 3;
  for (const CDirEntry& e : entries) {
    if (!e.isFile || e.name.size() <= prefix) continue;
    const std::string_view rest = std::string_view(e.name).substr(prefix);
    const auto version = ParseVersion(rest.substr(0, rest.find('_')));
    if (!version || (*version)[0] != (*wanted)[0] || (*version)[1] != (*wanted)[1]) continue;
    if (*version < *wanted) continue;
    if (*version == *wanted) {
      best = &e;
      break;
    }
    // best points into entries, which must stay unchanged until the name has been used below.
    if (best == nullptr || *version > bestVersion) {
      best = &e;
      bestVersion = *version;
    }
  }
  if (best == nullptr) return std::nullopt;
  CSxsAssembly a;
  const std::string folder = best->name.substr(0, best->name.size() - 9);  // without ".manifest"
  // Takes the folder's spelling on disk. If there is no such folder the derived name is kept, and
  // Redirect will find no file in it.
  a.dir = winsxs + "/" + (FindEntry(winsxs, folder, true).empty() ? folder : FindEntry(winsxs, folder, true));
  bool tooLong = false;
  const std::string path = manifests + "/" + best->name;
  if (!ReadAssembly(l, ReadTextFile(path, &tooLong), tooLong, path, a)) return std::nullopt;
  // A manifest that states no identity takes the one asked for.
  if (!a.identity.name.size()) a.identity = id;
  return a;
}

// The name becomes part of a path, so separators and dot names are refused. The module's folder is
// tried first, then its subfolder of that name; in each, a DLL's embedded manifest goes before a
// separate .manifest file.
std::optional<CSxsAssembly> FindPrivate(CLookup& l, const std::string& dir, const CAssemblyIdentity& id) {
  if (id.name.empty() || id.name.find('/') != std::string::npos || id.name.find('\\') != std::string::npos ||
      id.name == "." || id.name == "..") {
    return std::nullopt;
  }
  auto tryIn = [&](const std::string& folder) -> std::optional<CSxsAssembly> {
    bool tooLong = false;
    CSxsAssembly a;
    a.privateAssembly = true;
    a.dir = folder;
    if (const std::string dll = FindEntry(folder, id.name + ".dll", false); !dll.empty()) {
      const std::string path = folder + "/" + dll;
      const auto text = ResourceText(path, 1, &tooLong);
      // A DLL with no such resource, a bad manifest or another identity does not end the search:
      // the .manifest file is tried next.
      if ((text || tooLong) && ReadAssembly(l, text, tooLong, path + "#1", a) && SameIdentity(id, a.identity)) return a;
    }
    if (const std::string m = FindEntry(folder, id.name + ".manifest", false); !m.empty()) {
      const std::string path = folder + "/" + m;
      if (ReadAssembly(l, ReadTextFile(path, &tooLong), tooLong, path, a) && SameIdentity(id, a.identity)) return a;
    }
    return std::nullopt;
  };
  if (auto a = tryIn(dir)) return a;
  if (const std::string sub = FindEntry(dir, id.name, true); !sub.empty()) return tryIn(dir + "/" + sub);
  return std::nullopt;
}

}  // namespace

// The first assembly that lists the name and has the file on disk wins; one that lists it without
// having it is passed over. The result points into assemblies, so it holds only while the context
// lives and that list is unchanged. path is written only on success.
const CSxsAssembly* CActivationContext::Redirect(std::string_view name, std::string* path) const {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return nullptr;
  for (const CSxsAssembly& a : assemblies) {
    for (const std::string& f : a.files) {
      if (!EqualsNoCase(f, name)) continue;
      const std::string real = FindEntry(a.dir, f, false);
      if (real.empty()) continue;
      if (path != nullptr) *path = a.dir + "/" + real;
      return &a;
    }
  }
  return nullptr;
}

std::string WinSxsDir(const CModuleLocator& locator, EImageMachine machine) {
  for (const CLocatorDir& d : locator.SearchPath(machine, std::string())) {
    if (d.label == "windows" && d.origin == EModuleOrigin::system) {
      const std::string winsxs = d.path + "/winsxs";
      // The first system "windows" folder decides: if its winsxs cannot be entered, no later
      // folder is tried.
      return CanEnterDir(winsxs) ? winsxs : std::string();
    }
  }
  return {};
}

// False also covers a file that could not be opened or whose characteristics were not read, so it
// does not prove a program.
bool ImageIsDll(const std::string& path) {
  COpenedImage opened;
  if (!OpenImage(path, opened)) return false;
  const CFileFacts facts = ReadFileFacts(opened.image);
  return facts.characteristics && (*facts.characteristics & 0x2000) != 0;
}

std::string AssemblyKey(const CAssemblyIdentity& id) {
  return ToLowerAscii(id.architecture + "_" + id.name + "_" + id.publicKeyToken + "_" + id.version + "_" +
                      LanguageField(id.language));
}

CActivationContext BuildActivationContext(const std::string& path, bool program, const std::string& winsxs,
                                          EImageMachine machine) {
  CEmbeddedManifest embedded;
  embedded.text = ResourceText(path, program ? 1 : 2, &embedded.tooLong);
  return BuildActivationContext(path, program, winsxs, machine, embedded);
}

CActivationContext BuildActivationContext(const std::string& path, bool program, const std::string& winsxs,
                                          EImageMachine machine, const CEmbeddedManifest& embedded) {
  CActivationContext ctx;
  bool tooLong = embedded.tooLong;
  std::optional<std::string> text = embedded.text;
  // An embedded manifest, even one too long to use, keeps the file beside the program from being
  // looked for. A DLL has no such second source and gets an empty context.
  if (text || tooLong) {
    ctx.manifest = path + (program ? "#1" : "#2");
  } else if (program) {
    const std::string beside = path + ".manifest";
    const std::string dir = DirectoryPart(path);
    const std::string real = FindEntry(dir.empty() ? "." : dir, FileNameOf(beside), false);
    if (!real.empty()) {
      ctx.manifest = (dir.empty() ? std::string() : dir + "/") + real;
      text = ReadTextFile(ctx.manifest, &tooLong);
      if (!text && !tooLong) ctx.badManifest = ctx.manifest + ": could not be read";
    }
  }
  if (ctx.manifest.empty() || ctx.badManifest) return ctx;
  // A manifest was found and no read failure was noted, so missing text can only mean it was too
  // long.
  if (!text) {
    ctx.badManifest = ctx.manifest + ": longer than " + std::to_string(kMaxAssemblyManifestBytes) + " bytes";
    return ctx;
  }
  const CManifestParse parse = ParseAssemblyManifest(*text);
  if (!parse.ok) {
    ctx.badManifest = ctx.manifest + ": " + parse.error;
    return ctx;
  }
  CLookup l{ctx, machine};
  const std::string dir = DirectoryPart(path);
  for (const CAssemblyIdentity& id : parse.manifest.dependencies) {
    // Dependencies of another type are skipped without being listed as not found; an empty type
    // counts as win32.
    if (!id.type.empty() && !EqualsNoCase(id.type, "win32")) continue;
    std::optional<CSxsAssembly> a = FindInWinSxs(l, winsxs, id);
    // Also reached when the winsxs manifest was chosen but bad: a private copy can still serve,
    // while badManifest stays set.
    if (!a) a = FindPrivate(l, dir.empty() ? "." : dir, id);
    if (a) {
      // Manifest order is kept, and it is the order in which Redirect lets assemblies win.
      ctx.assemblies.push_back(std::move(*a));
    } else {
      ctx.notFound.push_back(id);
    }
  }
  return ctx;
}
