// The facts of one file: its headers' fields and the tables they point at.

#include "core/FileFacts.h"

#include <cstdio>

#include "core/ImageAddresses.h"
#include "core/MappedImage.h"

namespace {

// Collects what a file's headers and tables say into one CFileFacts, and turns the raw values into
// display text. ReadFileFacts takes the signature from the image's shared parse, then the header
// offset stored at 0x3C leads to ReadPe or ReadNe. Header fields are read at file offsets through
// the view, while the PE tables (resources, CLR, debug) are reached by RVA through
// CImageAddresses. A read that fails leaves its field empty and mostly does not stop the others.
// The naming functions at the end keep no state and work on values already read.
constexpr std::uint64_t kLfanew = 0x3C;
constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint32_t kDebugDirectory = 6;
constexpr std::uint32_t kClrDirectory = 14;
constexpr std::uint64_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugCodeView = 2;
constexpr std::uint32_t kDebugRepro = 16;
// Most debug entries read: linkers write a handful.
constexpr std::uint64_t kMaxDebugEntries = 64;
constexpr std::size_t kMaxPdbPathChars = 4096;
constexpr std::size_t kMaxClrVersionChars = 255;

// Pads to at least four digits, so 0x40 gives "0x0040"; even eight digits fit the buffer.
std::string Hex4(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// Both halves or nothing: a version with one unreadable half is absent as a whole.
template <typename T>
std::optional<std::array<T, 2>> Pair(std::optional<T> a, std::optional<T> b) {
  if (!a || !b) return std::nullopt;
  return std::array<T, 2>{*a, *b};
}

// A Pascal string (a length byte, then the characters) at off.
std::optional<std::string> PascalString(const CByteView& v, std::uint64_t off) {
  const auto length = v.U8(off);
  if (!length) return std::nullopt;
  std::string out(*length, '\0');
  // A zero length is a valid empty string, so nothing is copied then, and a length byte that is
  // the file's last byte still counts.
  if (*length != 0 && !v.Copy(off + 1, out.data(), out.size())) return std::nullopt;
  return out;
}

// h is the file offset of the NE header; each field is read on its own, so one past the end leaves
// the others in place.
CNeFacts ReadNe(const CByteView& v, std::uint64_t h) {
  CNeFacts ne;
  ne.linkerVersion = Pair(v.U8(h + 2), v.U8(h + 3));
  ne.flags = v.U16(h + 0x0C);
  ne.targetOs = v.U8(h + 0x36);
  // Stored minor first.
  const auto minor = v.U8(h + 0x3E);
  const auto major = v.U8(h + 0x3F);
  // Swapped into major, minor order: stored bytes 10, 3 become {3, 10}.
  ne.expectedWindows = Pair(major, minor);
  // This table's offset counts from the NE header, so 0x40 with a header at 0x80 reads at 0xC0.
  // The non-resident table's offset below counts from the start of the file.
  if (const auto resident = v.U16(h + 0x26)) ne.moduleName = PascalString(v, h + *resident);
  const auto nonResident = v.U32(h + 0x2C);
  const auto nonResidentSize = v.U16(h + 0x20);
  if (nonResident && nonResidentSize && *nonResidentSize > 0) {
    auto text = PascalString(v, *nonResident);
    // The length byte takes one byte of the table too, hence the strict comparison: a table of 10
    // bytes can hold 9 characters, not 10.
    if (text && text->size() < *nonResidentSize) ne.description = std::move(text);
  }
  return ne;
}

std::string GuidText(const std::uint8_t (&g)[16]) {
  char text[40];
  // The first three groups are stored little-endian and print with their bytes reversed: 78 56 34
  // 12 gives "12345678". The last eight bytes print in stored order.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// The CodeView record at rva (or, when AddressOfRawData is 0, at the file
// offset), size bytes long.
std::optional<CPdbInfo> ReadCodeView(const CImageAddresses& a, const CByteView& file, std::uint32_t rva,
                                     std::uint32_t fileOffset, std::uint32_t size) {
  CByteView record;
  if (rva != 0) {
    record = a.Backed(rva, size);
  } else if (auto slice = file.Slice(fileOffset, size)) {
    record = *slice;
  }
  // A record found by neither route is still an empty view here, so this read fails and covers
  // both cases.
  const auto signature = record.U32(0);
  if (!signature) return std::nullopt;
  CPdbInfo pdb;
  std::uint64_t pathAt = 0;
  if (*signature == 0x53445352u) {  // "RSDS"
    std::uint8_t guid[16];
    const auto age = record.U32(20);
    if (!record.Copy(4, guid, sizeof guid) || !age) return std::nullopt;
    pdb.guid = GuidText(guid);
    pdb.age = *age;
    pdb.format = "RSDS";
    // The path follows the signature (4 bytes), the GUID (16) and the age (4).
    pathAt = 24;
  } else if (*signature == 0x3031424Eu) {  // "NB10"
    const auto age = record.U32(12);
    if (!age) return std::nullopt;
    pdb.age = *age;
    pdb.format = "NB10";
    pathAt = 16;
  } else {
    return std::nullopt;
  }
  auto path = record.CStr(pathAt, kMaxPdbPathChars);
  // Without a readable path the whole record is dropped, GUID and age included.
  if (!path) return std::nullopt;
  pdb.path = std::move(*path);
  return pdb;
}

// The versions and flags are required together; trouble in the metadata root only leaves
// runtimeVersion absent.
std::optional<CClrInfo> ReadClr(const CImageAddresses& a, const CDataDirectory& dir) {
  const auto major = a.U16(dir.rva + 4);
  const auto minor = a.U16(dir.rva + 6);
  const auto flags = a.U32(dir.rva + 16);
  if (!major || !minor || !flags) return std::nullopt;
  CClrInfo clr;
  clr.major = *major;
  clr.minor = *minor;
  clr.flags = *flags;
  // Each bit is reported by itself: flags 0x20003 set ilOnly, requires32Bit and prefers32Bit.
  clr.ilOnly = (*flags & 0x1) != 0;
  clr.requires32Bit = (*flags & 0x2) != 0;
  clr.strongNameSigned = (*flags & 0x8) != 0;
  clr.nativeEntryPoint = (*flags & 0x10) != 0;
  clr.prefers32Bit = (*flags & 0x20000) != 0;
  // The metadata root: "BSJB", versions, reserved, Length, the version.
  const auto metadata = a.U32(dir.rva + 8);
  if (metadata && *metadata != 0) {
    const auto signature = a.U32(*metadata);
    const auto length = a.U32(*metadata + 12);
    if (signature && *signature == 0x424A5342u && length) {
      const CByteView text = a.Backed(std::uint64_t{*metadata} + 16, std::min<std::uint32_t>(*length, kMaxClrVersionChars));
      // The last argument lets the end of the view end the string, so a version that fills its
      // stated length without a NUL is still read.
      if (auto version = text.CStr(0, kMaxClrVersionChars, true)) clr.runtimeVersion = std::move(*version);
    }
  }
  return clr;
}

// n is the file offset of the PE signature. The header fields come first, from plain file offsets,
// so they are filled even when the tables cannot be reached.
void ReadPe(const CMappedImage& image, const CByteView& v, std::uint64_t n, CFileFacts& f) {
  const std::uint64_t fileHeader = n + 4;
  const std::uint64_t opt = fileHeader + 20;
  f.machine = v.U16(fileHeader);
  f.timeStamp = v.U32(fileHeader + 4);
  f.characteristics = v.U16(fileHeader + 18);
  const auto magic = v.U16(opt);
  // Another magic leaves plus empty, and then neither ImageBase branch below runs.
  if (magic && (*magic == kMagicPe32 || *magic == kMagicPe32Plus)) f.plus = *magic == kMagicPe32Plus;
  // The fields up to DllCharacteristics lie at the same places in both
  // layouts, but for ImageBase.
  f.linkerVersion = Pair(v.U8(opt + 2), v.U8(opt + 3));
  f.entryPoint = v.U32(opt + 16);
  if (f.plus && *f.plus) {
    const auto low = v.U32(opt + 24);
    const auto high = v.U32(opt + 28);
    // Both halves are needed: high 0x1 and low 0x40000000 give 0x140000000.
    if (low && high) f.imageBase = (std::uint64_t{*high} << 32) | *low;
  } else if (f.plus) {
    if (const auto base = v.U32(opt + 28)) f.imageBase = *base;
  }
  f.osVersion = Pair(v.U16(opt + 40), v.U16(opt + 42));
  f.imageVersion = Pair(v.U16(opt + 44), v.U16(opt + 46));
  f.subsystemVersion = Pair(v.U16(opt + 48), v.U16(opt + 50));
  f.subsystem = v.U16(opt + 68);
  f.dllCharacteristics = v.U16(opt + 70);

  const CImageAddresses a(image);
  // This stops only when the optional header's magic cannot be read. With an unfamiliar magic the
  // tables are still read, their directories taken at the PE32 places.
  if (!a.IsPe()) return;
  CResourceWalk versions = FindResources(a, kResourceVersion);
  CResourceWalk manifests = FindResources(a, kResourceManifest);
  // Trouble in either walk sets the flag, whatever the two reads below return.
  f.resourcesDamaged = versions.damaged || manifests.damaged || versions.truncated || manifests.truncated;
  f.version = ReadVersionInfo(a);
  f.manifest = ReadManifest(a);
  if (const auto clr = a.Directory(kClrDirectory)) f.clr = ReadClr(a, *clr);
  // The certificate directory holds a file offset, not an RVA.
  if (const auto cert = a.Directory(kCertificateDirectory); cert && cert->size != 0) {
    // The size is kept even when the table runs past the end; the flag below tells the two cases
    // apart.
    f.certificateSize = cert->size;
    f.certificatePastEnd = !v.Contains(cert->rva, cert->size);
  }
  if (const auto debug = a.Directory(kDebugDirectory)) {
    // A partial entry at the end is not counted: a size of 66 gives 2 entries.
    const std::uint64_t count = std::min<std::uint64_t>(debug->size / kDebugEntrySize, kMaxDebugEntries);
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint64_t e = debug->rva + kDebugEntrySize * k;
      const auto type = a.U32(e + 12);
      if (!type) break;
      if (*type == kDebugRepro) f.timeStampIsHash = true;
      // The first CodeView record that can be read wins; a failed one leaves pdb empty, so a later
      // entry gets its turn. The loop goes on after a success because a REPRO entry may still
      // follow.
      if (*type != kDebugCodeView || f.pdb) continue;
      const auto size = a.U32(e + 16);
      const auto rva = a.U32(e + 20);
      const auto offset = a.U32(e + 24);
      if (size && rva && offset) f.pdb = ReadCodeView(a, v, *rva, *offset, *size);
    }
  }
}

}  // namespace

CFileFacts ReadFileFacts(const CMappedImage& image) {
  CFileFacts f;
  const CByteView v = image.View();
  f.signature = ImageSignature(image);
  if (f.signature == kSigNone) return f;
  // The compatibility layer marks its own DLLs right after the DOS header.
  if (const auto mark = v.CStr(kDosHeaderSize, 32)) {
    // The whole string up to its NUL must match, while ProbeImage compares only the leading
    // characters.
    f.wineBuiltin = *mark == "Wine builtin DLL";
    f.winePlaceholder = *mark == "Wine placeholder DLL";
  }
  const auto n = v.U32(kLfanew);
  // LE and plain MZ files gain nothing past this point; they keep the signature and the marks.
  if (!n) return f;
  if (f.signature == kSigPE) ReadPe(image, v, *n, f);
  if (f.signature == kSigNE) f.ne = ReadNe(v, *n);
  return f;
}

std::string KindName(const CFileFacts& f) {
  switch (f.signature) {
    case kSigPE: return !f.plus ? "PE" : *f.plus ? "PE32+" : "PE32";
    case kSigNE: return "NE";
    case kSigLE: return "LE";
    case kSigMZ: return "MZ";
    default: return "none";
  }
}

std::string MachineText(std::uint16_t machine) {
  switch (machine) {
    case 0x014C: return "x86";
    case 0x8664: return "x64";
    case 0xAA64: return "arm64";
    case 0xA641: return "arm64ec";
    case 0x01C0: return "arm";
    case 0x01C2: return "thumb";
    case 0x01C4: return "armnt";
    case 0x0200: return "ia64";
    case 0x0EBC: return "ebc";
    case 0x5032: return "riscv32";
    case 0x5064: return "riscv64";
    // An unlisted machine stays visible as hex: 0 gives "0x0000".
    default: return Hex4(machine);
  }
}

std::string SubsystemName(std::uint16_t subsystem) {
  switch (subsystem) {
    case 0: return "unknown";
    case 1: return "native";
    case 2: return "gui";
    case 3: return "console";
    case 5: return "os2-console";
    case 7: return "posix-console";
    case 8: return "native-windows";
    case 9: return "windows-ce-gui";
    case 10: return "efi-application";
    case 11: return "efi-boot-service-driver";
    case 12: return "efi-runtime-driver";
    case 13: return "efi-rom";
    case 14: return "xbox";
    case 16: return "windows-boot-application";
    // Unlisted values print in decimal, so 4 gives "4", while 0 has the name "unknown".
    default: return std::to_string(subsystem);
  }
}

namespace {

// A name's index in the table is its bit number, and names come out lowest bit first. A null entry
// prints the bit's mask, so bit 6 without a name gives "0x0040".
std::vector<std::string> BitNames(std::uint16_t flags, const char* const (&names)[16]) {
  std::vector<std::string> out;
  for (unsigned bit = 0; bit < 16; ++bit) {
    const unsigned mask = 1u << bit;
    if ((flags & mask) == 0) continue;
    out.push_back(names[bit] != nullptr ? std::string(names[bit]) : Hex4(mask));
  }
  return out;
}

}  // namespace

std::vector<std::string> CharacteristicNames(std::uint16_t flags) {
  // Flags 0x2022 have bits 1, 5 and 13 set and give "executable", "large-address-aware", "dll".
  static constexpr const char* kNames[16] = {
      "relocs-stripped",         "executable",         "line-numbers-stripped", "local-symbols-stripped",
      "aggressive-ws-trim",      "large-address-aware", nullptr,                "bytes-reversed-lo",
      "32bit-machine",           "debug-stripped",     "removable-run-from-swap", "net-run-from-swap",
      "system",                  "dll",                "up-system-only",        "bytes-reversed-hi"};
  return BitNames(flags, kNames);
}

std::vector<std::string> DllCharacteristicNames(std::uint16_t flags) {
  // Position decides the meaning, so the null entries must stay: 0x0140 is bits 6 and 8, "aslr"
  // and "nx".
  static constexpr const char* kNames[16] = {nullptr,  nullptr,  nullptr,       nullptr,
                                             nullptr,  "high-entropy-aslr", "aslr", "force-integrity",
                                             "nx",     "no-isolation", "no-seh", "no-bind",
                                             "appcontainer", "wdm-driver", "cfg", "terminal-server-aware"};
  return BitNames(flags, kNames);
}

std::string NeTargetOsName(std::uint8_t os) {
  switch (os) {
    case 0: return "unknown";
    case 1: return "os2";
    case 2: return "windows";
    case 3: return "dos4";
    case 4: return "windows386";
    case 5: return "boss";
    // to_string widens the byte to an int, so 9 prints as "9" and not as a character.
    default: return std::to_string(os);
  }
}

std::string VersionText(const std::array<std::uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}
