#pragma once
// What a file is, from its headers and the tables they point at: kind,
// machine, subsystem, versions, flags, the version resource, the manifest,
// the CLR header, the certificate table, the CodeView record, whether it is
// one of the compatibility layer's own DLLs, and for an NE file what its
// header says. Every byte is read through the bounds-checked view; a field
// that is damaged or lies past the end of the file is absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ResourceReader.h"

class CMappedImage;

struct CClrInfo {
  std::uint16_t major = 0;  // the header's runtime version (2.5 for every current one)
  std::uint16_t minor = 0;
  std::uint32_t flags = 0;
  // The metadata root's version string ("v4.0.30319"); absent when the
  // root cannot be read.
  std::optional<std::string> runtimeVersion;
  bool ilOnly = false;
  bool requires32Bit = false;
  bool prefers32Bit = false;
  bool strongNameSigned = false;
  bool nativeEntryPoint = false;
};

struct CPdbInfo {
  std::string path;                 // as stored (UTF-8 for RSDS, bytes for NB10)
  std::optional<std::string> guid;  // RSDS only, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
  std::uint32_t age = 0;
  std::string format;  // "RSDS" or "NB10"
};

struct CNeFacts {
  std::optional<std::uint8_t> targetOs;
  std::optional<std::array<std::uint8_t, 2>> expectedWindows;  // major, minor
  std::optional<std::array<std::uint8_t, 2>> linkerVersion;
  std::optional<std::uint16_t> flags;
  std::optional<std::string> moduleName;   // first entry of the resident-name table
  std::optional<std::string> description;  // first entry of the non-resident-name table
};

struct CFileFacts {
  int signature = 0;           // kSigPE, kSigNE, ... (kSigNone: not an MZ file)
  std::optional<bool> plus;    // PE32+ (true) or PE32 (false); absent for another magic
  std::optional<std::uint16_t> machine;
  std::optional<std::uint16_t> characteristics;
  std::optional<std::uint32_t> timeStamp;
  // A debug entry of type REPRO: the time stamp is a hash of the build.
  bool timeStampIsHash = false;
  std::optional<std::uint16_t> subsystem;
  std::optional<std::array<std::uint16_t, 2>> subsystemVersion;
  std::optional<std::array<std::uint16_t, 2>> osVersion;
  std::optional<std::array<std::uint16_t, 2>> imageVersion;
  std::optional<std::array<std::uint8_t, 2>> linkerVersion;
  std::optional<std::uint64_t> imageBase;
  std::optional<std::uint32_t> entryPoint;  // an RVA
  std::optional<std::uint16_t> dllCharacteristics;
  std::optional<CVersionInfo> version;
  std::optional<CManifestInfo> manifest;
  std::optional<CClrInfo> clr;
  std::optional<std::uint32_t> certificateSize;
  bool certificatePastEnd = false;  // the table runs past the end of the file
  std::optional<CPdbInfo> pdb;
  bool wineBuiltin = false;      // "Wine builtin DLL" after the DOS header
  bool winePlaceholder = false;  // "Wine placeholder DLL" there
  std::optional<CNeFacts> ne;
  // The resource directory could not be read whole (see CResourceWalk).
  bool resourcesDamaged = false;
};

CFileFacts ReadFileFacts(const CMappedImage& image);

// Names of the fields' values, as the CLI and the desktop program show them.
// "PE32", "PE32+", "PE" (another magic), "NE", "LE", "MZ".
std::string KindName(const CFileFacts& facts);
// "x86", "x64", "arm64", ... or "0xNNNN".
std::string MachineText(std::uint16_t machine);
// "gui", "console", "native", "efi-application", ... or the number.
std::string SubsystemName(std::uint16_t subsystem);
// One name per set bit ("large-address-aware", "dll", ...); an unnamed bit
// as "0xNNNN".
std::vector<std::string> CharacteristicNames(std::uint16_t flags);
// "aslr", "high-entropy-aslr", "nx", "cfg", ...
std::vector<std::string> DllCharacteristicNames(std::uint16_t flags);
// "windows", "os2", "dos4", "windows386", "boss", "unknown", or the number.
std::string NeTargetOsName(std::uint8_t os);
// "a.b.c.d".
std::string VersionText(const std::array<std::uint16_t, 4>& v);
