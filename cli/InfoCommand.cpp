// velkin-cli info [--json] FILE...: what each FILE is.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/FileFacts.h"
#include "core/MappedImage.h"

namespace {

struct CInfoOptions {
  // Filled by CLI11 during parsing; FILE is required, so RunInfo gets at least one.
  std::vector<std::string> files;
};

// The width is the least number of digits, zero-padded, and a longer value keeps all of its
// digits: 0x400000 at width 8 gives 0x00400000. The longest result, 0x and 16 digits, fits the
// buffer with its terminator.
std::string Hex(std::uint64_t v, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(v));
  return text;
}

// With pad the minor part takes at least two digits: {5, 1} is 5.01 padded and 5.1 without. The
// braces widen each element to the unsigned that %u expects, and refuse at compile time an element
// type that could lose value.
template <typename T>
std::string Dotted(const std::array<T, 2>& v, bool pad = true) {
  char text[24];
  std::snprintf(text, sizeof text, pad ? "%u.%02u" : "%u.%u", unsigned{v[0]}, unsigned{v[1]});
  return text;
}

// An empty list reads "none", so that its line in the text output still has a value.
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out.empty() ? "none" : out;
}

// The stamp is unsigned, so with a 64-bit time_t values from 0x80000000 up read as dates from
// January 2038 on, not as dates before 1970. gmtime_r fills a local tm where gmtime would use a
// shared one, so calls on several threads do not collide. A failed conversion gives an empty
// string.
std::string UtcTime(std::uint32_t stamp) {
  const std::time_t t = stamp;
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// The NE flags decide if they were read (0x8000 marks a library), else the PE characteristics
// (0x2000 marks a DLL): 0x2102 & 0x2000 is not zero, so true. False also comes back when neither
// was read, so InfoJson and WriteInfoText first test that one of them is there.
bool IsDll(const CFileFacts& f) {
  if (f.ne && f.ne->flags) return (*f.ne->flags & 0x8000) != 0;
  return f.characteristics && (*f.characteristics & 0x2000) != 0;
}

nlohmann::json VersionJson(const CVersionInfo& v) {
  nlohmann::json strings = nlohmann::json::object();
  for (const CVersionTable& t : v.tables) {
    nlohmann::json table = nlohmann::json::object();
    // Stored by key: a name repeated within a table keeps its last value, and below a repeated
    // table key replaces the earlier table. The text output prints every one of them.
    for (const auto& [name, value] : t.strings) table[name] = value;
    strings[t.key] = std::move(table);
  }
  nlohmann::json j = {{"strings", std::move(strings)}};
  if (v.fileVersion) j["file"] = VersionText(*v.fileVersion);
  if (v.productVersion) j["product"] = VersionText(*v.productVersion);
  nlohmann::json translations = nlohmann::json::array();
  for (const auto& [language, codePage] : v.translations) {
    char key[16];
    // Language then code page, four lower-case hex digits each, the form in which string tables
    // are keyed: 0x0409 and 1200 give 040904b0.
    std::snprintf(key, sizeof key, "%04x%04x", language, codePage);
    translations.push_back(key);
  }
  j["translations"] = std::move(translations);
  if (v.damaged) j["damaged"] = true;
  return j;
}

// An execution level or UI access that is not set becomes null, so both keys are there for every
// manifest, while "truncated" appears only when true.
nlohmann::json ManifestJson(const CManifestInfo& m) {
  nlohmann::json deps = nlohmann::json::array();
  for (const CManifestDependency& d : m.dependencies) {
    deps.push_back({{"name", d.name},
                    {"version", d.version},
                    {"architecture", d.architecture},
                    {"public_key_token", d.publicKeyToken},
                    {"type", d.type}});
  }
  nlohmann::json j = {{"text", m.text},
                      {"execution_level", m.executionLevel ? nlohmann::json(*m.executionLevel) : nlohmann::json(nullptr)},
                      {"ui_access", m.uiAccess ? nlohmann::json(*m.uiAccess) : nlohmann::json(nullptr)},
                      {"dependencies", std::move(deps)}};
  if (m.truncated) j["truncated"] = true;
  return j;
}

// The header version goes unpadded, so {2, 5} reads 2.5 and not 2.05.
nlohmann::json ClrJson(const CClrInfo& c) {
  return {{"header_version", Dotted(std::array<std::uint16_t, 2>{c.major, c.minor}, false)},
          {"runtime_version", c.runtimeVersion ? nlohmann::json(*c.runtimeVersion) : nlohmann::json(nullptr)},
          {"flags", c.flags},
          {"il_only", c.ilOnly},
          {"32bit_required", c.requires32Bit},
          {"32bit_preferred", c.prefers32Bit},
          {"strong_name_signed", c.strongNameSigned},
          {"native_entry_point", c.nativeEntryPoint}};
}

// A header fact that was not read leaves its key out. The larger PE parts (version, manifest, clr,
// certificate_size, pdb) are null instead when a PE file lacks them, so a reader can tell "has
// none" from "not a PE file". Marks of damage appear only when true. A fact added here usually
// needs its line in WriteInfoText too.
nlohmann::json InfoJson(const std::string& path, const CFileFacts& f) {
  nlohmann::json j = {{"path", path}, {"kind", KindName(f)}};
  if (f.machine) j["machine"] = MachineText(*f.machine);
  if (f.characteristics || (f.ne && f.ne->flags)) j["dll"] = IsDll(f);
  if (f.subsystem) j["subsystem"] = SubsystemName(*f.subsystem);
  if (f.subsystemVersion) j["subsystem_version"] = Dotted(*f.subsystemVersion);
  if (f.osVersion) j["os_version"] = Dotted(*f.osVersion);
  if (f.imageVersion) j["image_version"] = Dotted(*f.imageVersion);
  if (f.linkerVersion) j["linker_version"] = Dotted(*f.linkerVersion);
  if (f.timeStamp) {
    // The number goes out even when it is a hash; the flag beside it tells a reader whether to
    // take it as a time.
    j["timestamp"] = *f.timeStamp;
    j["timestamp_is_hash"] = f.timeStampIsHash;
  }
  // Addresses are plain numbers in JSON; the text output writes them as padded hex.
  if (f.imageBase) j["image_base"] = *f.imageBase;
  if (f.entryPoint) j["entry_point"] = *f.entryPoint;
  if (f.characteristics) j["characteristics"] = CharacteristicNames(*f.characteristics);
  if (f.dllCharacteristics) j["dll_characteristics"] = DllCharacteristicNames(*f.dllCharacteristics);
  if (f.signature == kSigPE) {
    j["version"] = f.version ? VersionJson(*f.version) : nlohmann::json(nullptr);
    j["manifest"] = f.manifest ? ManifestJson(*f.manifest) : nlohmann::json(nullptr);
    j["clr"] = f.clr ? ClrJson(*f.clr) : nlohmann::json(nullptr);
    j["certificate_size"] = f.certificateSize ? nlohmann::json(*f.certificateSize) : nlohmann::json(nullptr);
    if (f.certificatePastEnd) j["certificate_past_end"] = true;
    if (f.pdb) {
      j["pdb"] = {{"path", f.pdb->path},
                  {"guid", f.pdb->guid ? nlohmann::json(*f.pdb->guid) : nlohmann::json(nullptr)},
                  {"age", f.pdb->age},
                  {"format", f.pdb->format}};
    } else {
      j["pdb"] = nullptr;
    }
    if (f.resourcesDamaged) j["resources_damaged"] = true;
  }
  if (f.ne) {
    // Starts as an empty object, so an NE file none of whose facts could be read still has "ne":
    // {}.
    nlohmann::json ne = nlohmann::json::object();
    if (f.ne->targetOs) ne["target_os"] = NeTargetOsName(*f.ne->targetOs);
    if (f.ne->expectedWindows) ne["expected_windows"] = Dotted(*f.ne->expectedWindows);
    if (f.ne->linkerVersion) ne["linker_version"] = Dotted(*f.ne->linkerVersion);
    if (f.ne->moduleName) ne["module_name"] = *f.ne->moduleName;
    if (f.ne->description) ne["description"] = *f.ne->description;
    j["ne"] = std::move(ne);
  }
  // A placeholder counts as a builtin here even if wineBuiltin is not set, so wine_placeholder
  // true implies wine_builtin true.
  j["wine_builtin"] = f.wineBuiltin || f.winePlaceholder;
  j["wine_placeholder"] = f.winePlaceholder;
  return j;
}

// Only the value is escaped; the key is written as given. A key that holds text from the file must
// go through Printable first, or a newline in it would break the one-line rule.
void Line(std::ostream& out, std::string_view key, std::string_view value) {
  out << key << ": ";
  WritePrintable(out, value);
  out << '\n';
}

// "path: PATH", then one "key: value" line per fact that could be read;
// a blank line ends the block.
void WriteInfoText(std::ostream& out, const std::string& path, const CFileFacts& f) {
  Line(out, "path", path);
  Line(out, "kind", KindName(f));
  if (f.machine) Line(out, "machine", MachineText(*f.machine));
  if (f.characteristics || (f.ne && f.ne->flags)) Line(out, "dll", IsDll(f) ? "yes" : "no");
  if (f.subsystem) Line(out, "subsystem", SubsystemName(*f.subsystem));
  if (f.subsystemVersion) Line(out, "subsystem_version", Dotted(*f.subsystemVersion));
  if (f.osVersion) Line(out, "os_version", Dotted(*f.osVersion));
  if (f.imageVersion) Line(out, "image_version", Dotted(*f.imageVersion));
  if (f.linkerVersion) Line(out, "linker_version", Dotted(*f.linkerVersion));
  if (f.timeStamp) {
    // The bracket explains the number: a UTC time, or a note that it is a hash, for which a date
    // would mislead.
    Line(out, "timestamp", std::to_string(*f.timeStamp) + " (" +
                               (f.timeStampIsHash ? std::string("a hash of the build, not a time") : UtcTime(*f.timeStamp)) +
                               ")");
  }
  // Sixteen digits for PE32+ and eight otherwise, also when plus was not read: 0x140000000 shows
  // as 0x0000000140000000 in a PE32+ file.
  if (f.imageBase) Line(out, "image_base", Hex(*f.imageBase, f.plus && *f.plus ? 16 : 8));
  if (f.entryPoint) Line(out, "entry_point", Hex(*f.entryPoint, 8));
  if (f.characteristics) Line(out, "characteristics", Joined(CharacteristicNames(*f.characteristics)));
  if (f.dllCharacteristics) Line(out, "dll_characteristics", Joined(DllCharacteristicNames(*f.dllCharacteristics)));
  if (f.ne) {
    if (f.ne->targetOs) Line(out, "target_os", NeTargetOsName(*f.ne->targetOs));
    if (f.ne->expectedWindows) Line(out, "expected_windows", Dotted(*f.ne->expectedWindows));
    if (f.ne->linkerVersion) Line(out, "linker_version", Dotted(*f.ne->linkerVersion));
    if (f.ne->moduleName) Line(out, "module_name", *f.ne->moduleName);
    if (f.ne->description) Line(out, "description", *f.ne->description);
  }
  if (f.signature == kSigPE) {
    if (!f.version) {
      Line(out, "version", "none");
    } else {
      if (f.version->fileVersion) Line(out, "file_version", VersionText(*f.version->fileVersion));
      if (f.version->productVersion) Line(out, "product_version", VersionText(*f.version->productVersion));
      for (const CVersionTable& t : f.version->tables) {
        // Name and table key both come from the file and form the line's key, which Line does not
        // escape. The table key keeps apart the same name in two languages, as in "CompanyName
        // (040904b0)".
        for (const auto& [name, value] : t.strings) Line(out, Printable(name) + " (" + Printable(t.key) + ")", value);
      }
      if (f.version->damaged) Line(out, "version_damaged", "yes");
    }
    if (!f.manifest) {
      Line(out, "manifest", "none");
    } else {
      // The size stands in for the manifest's text, which can run over many lines; the JSON
      // carries the text itself.
      Line(out, "manifest", std::to_string(f.manifest->text.size()) + " bytes" + (f.manifest->truncated ? " (cut)" : ""));
      if (f.manifest->executionLevel) Line(out, "execution_level", *f.manifest->executionLevel);
      if (f.manifest->uiAccess) Line(out, "ui_access", *f.manifest->uiAccess);
      for (const CManifestDependency& d : f.manifest->dependencies) {
        // Empty parts are skipped together with their space, so no double blanks appear.
        std::string text = d.name;
        if (!d.version.empty()) text += " " + d.version;
        if (!d.architecture.empty()) text += " " + d.architecture;
        if (!d.publicKeyToken.empty()) text += " " + d.publicKeyToken;
        Line(out, "dependency", text);
      }
    }
    if (!f.clr) {
      Line(out, "clr", "none");
    } else {
      // Builds one line such as "v4.0.30319 (header 2.5) il-only": the runtime version, the
      // header's own version, then a word for each flag that is set.
      std::string text = f.clr->runtimeVersion ? *f.clr->runtimeVersion : std::string("(no metadata version)");
      text += " (header " + Dotted(std::array<std::uint16_t, 2>{f.clr->major, f.clr->minor}, false) + ")";
      if (f.clr->ilOnly) text += " il-only";
      if (f.clr->requires32Bit) text += " 32bit-required";
      if (f.clr->prefers32Bit) text += " 32bit-preferred";
      if (f.clr->strongNameSigned) text += " strong-name-signed";
      Line(out, "clr", text);
    }
    // The note on running past the end is added only to a size that was read; without one the line
    // is "none".
    Line(out, "certificate_size", f.certificateSize ? std::to_string(*f.certificateSize) +
                                                          (f.certificatePastEnd ? " (runs past the end of the file)" : "")
                                                    : std::string("none"));
    if (f.pdb) {
      Line(out, "pdb", f.pdb->path);
      // Left out when the record has no GUID, where the JSON has null.
      if (f.pdb->guid) Line(out, "pdb_guid", *f.pdb->guid);
      Line(out, "pdb_age", std::to_string(f.pdb->age));
    } else {
      Line(out, "pdb", "none");
    }
    if (f.resourcesDamaged) Line(out, "resources_damaged", "yes");
  }
  // The placeholder is tested first, as the plain "yes" would otherwise hide it when both are set.
  Line(out, "wine_builtin", f.winePlaceholder ? "yes (placeholder)" : f.wineBuiltin ? "yes" : "no");
  out << '\n';
}

// The callback keeps nothing from one file to the next: it writes to the stream it is given or
// returns JSON, with nullptr in text mode. The last argument is true, as in imports without
// --check, since no process that needs the threads for itself is built here.
int RunInfo(CCliContext& ctx, const CInfoOptions& opt) {
  return ReportEachImage(
      ctx, opt.files,
      [&](const std::string& path, const CMappedImage& image, std::ostream& out) -> nlohmann::json {
        // Read once for either rendering, so text and JSON start from the same facts.
        const CFileFacts facts = ReadFileFacts(image);
        if (ctx.json) return InfoJson(path, facts);
        WriteInfoText(out, path, facts);
        return nullptr;
      },
      true);
}

}  // namespace

// Registers the verb; nothing is read until CLI11 runs the callback, which leaves the exit code in
// status. ctx and status are held by reference and must outlive the parse. No locator options are
// added, as info looks up no modules.
void SetupInfo(CLI::App& app, CCliContext& ctx, int& status) {
  // Shared, because the parser writes into opt->files and the callback reads it after this
  // function has returned; the callback's copy of the pointer keeps it alive.
  auto opt = std::make_shared<CInfoOptions>();
  CLI::App* verb = app.add_subcommand(
      "info", "Show what each FILE is: kind, machine, subsystem, flags, version resource, manifest, .NET, signature, debug record");
  verb->add_option("FILE", opt->files, "PE32, PE32+ or NE file")->required();
  verb->add_flag("--json", ctx.json, "Print one JSON array");
  verb->callback([&ctx, &status, opt] { status = RunInfo(ctx, *opt); });
}
