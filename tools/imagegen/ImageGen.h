// In-memory builder of small Windows executables (PE32, PE32+, NE) and of a
// few other MZ-family files. The bytes it produces are complete images that
// ordinary tools (objdump -p and the like) parse; tests build their fixtures
// with it and then damage single fields through PeLayout / NeLayout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkin::imagegen {

using Bytes = std::vector<std::uint8_t>;

// Little-endian stores; the vector grows (zero-filled) when the field would
// end past its current size.
void PutU8(Bytes& b, std::size_t off, std::uint8_t v);
void PutU16(Bytes& b, std::size_t off, std::uint16_t v);
void PutU32(Bytes& b, std::size_t off, std::uint32_t v);
void PutU64(Bytes& b, std::size_t off, std::uint64_t v);
// Copies the characters of s (no terminator) to off, growing as needed.
void PutBytes(Bytes& b, std::size_t off, const std::string& s);

// Little-endian loads; throw std::out_of_range when the field does not fit.
std::uint8_t GetU8(const Bytes& b, std::size_t off);
std::uint16_t GetU16(const Bytes& b, std::size_t off);
std::uint32_t GetU32(const Bytes& b, std::size_t off);

// Writes the bytes to path (replacing it); throws std::runtime_error on failure.
void WriteFile(const std::string& path, const Bytes& b);

// One entry of an import lookup table: by name with its hint, or by ordinal.
struct Thunk {
  std::string name;
  std::uint16_t hint = 0;
  std::optional<std::uint16_t> ordinal;

  static Thunk Name(std::string n, std::uint16_t h = 0) { return {std::move(n), h, std::nullopt}; }
  static Thunk Ordinal(std::uint16_t o) { return {{}, 0, o}; }
};

// One export: at an RVA (a code address) or, with forwarder set, a
// forwarder string placed inside the export directory. An empty name
// exports by ordinal only.
struct ExportDef {
  ExportDef() = default;
  // Ordinal and name; the address and forwarder may be left to their defaults.
  ExportDef(std::uint32_t ord, std::string n = {}, std::uint32_t address = 0x1000, std::string fwd = {})
      : ordinal(ord), name(std::move(n)), rva(address), forwarder(std::move(fwd)) {}

  std::uint32_t ordinal = 0;
  std::string name;
  std::uint32_t rva = 0x1000;
  std::string forwarder;
};

// Builder of a PE32 or PE32+ image.
//
// Layout of the result: DOS header and stub, NT headers at LfaNew(), 16 data
// directories (SizeOfOptionalHeader is 224 or 240 whatever
// NumberOfRvaAndSizes() says, so a small count hides directories that are
// still written), then the section table:
//   - ".text" at RVA 0x1000 holding a few bytes of code (left out when an
//     extra section is itself named ".text"),
//   - the extra sections, in the order given,
//   - the import section, unless one of the extra sections has its name: then
//     the import data goes at the start of that section, which grows to fit.
// A new import section is placed at the next 0x1000 boundary after the
// highest section. Inside it: the descriptor array with its all-zero end,
// every ILT, every IAT (contiguous, so data directory 12 covers them), the
// hint/name entries, the module names.
// Exports go in a section ".edata" and delay-load data in ".didat", each at
// the next 0x1000 boundary after the sections before it. The export section
// is all export directory (data directory 0 covers it, so forwarder strings
// lie inside it): the directory, the address table, the sorted name pointer
// table, the name ordinal table, the DLL name, the function names, the
// forwarder strings. The delay section holds the descriptor array with its
// all-zero end, then per module its name table, address table, module handle
// slot, hint/name entries and name.
class PeImage {
 public:
  static PeImage Pe32();
  static PeImage Pe32Plus();

  PeImage& Dll(bool isDll = true);
  PeImage& Subsystem(std::uint16_t major, std::uint16_t minor);
  // Optional header Subsystem field: 2 (GUI, the default) or 3 (console).
  PeImage& SubsystemKind(std::uint16_t kind);
  PeImage& Section(std::string name, std::uint32_t rva, std::uint32_t rawSize);
  // The bytes of the generated ".text", where the entry point is (default:
  // xor eax, eax; ret).
  PeImage& Code(Bytes code);
  // Naming the import section also asks for it when there are no imports.
  PeImage& ImportSection(std::string name);
  PeImage& Import(std::string module, std::vector<std::string> functions = {"Func"});
  // An import with entries by name (with hints) or by ordinal. Without a
  // lookup table, OriginalFirstThunk is 0 and only FirstThunk holds them.
  PeImage& ImportThunks(std::string module, std::vector<Thunk> thunks, bool lookupTable = true);
  // A delay-loaded module. rvaForm sets attribute bit 0 and stores RVAs;
  // otherwise the descriptor and its name table hold VAs (ImageBase added).
  PeImage& DelayImport(std::string module, std::vector<Thunk> thunks, bool rvaForm = true);
  // The export directory's DLL name ("" leaves Name 0) and ordinal base.
  PeImage& ExportName(std::string name);
  PeImage& OrdinalBase(std::uint32_t base);
  // An export's slot is its ordinal less the base, modulo 2^32: past
  // 0xFFFFFFFF ordinals go on from 0.
  PeImage& Export(ExportDef e);
  // The name pointer table in the order the exports were given instead of
  // sorted (as a linker never writes it).
  PeImage& ExportNamesUnsorted();
  // The optional header's ImageBase (default by width and Dll()).
  PeImage& ImageBase(std::uint64_t base);
  PeImage& NumberOfRvaAndSizes(std::uint32_t n);
  // Values below 0x40 overlap the DOS header; e_lfanew is written last.
  PeImage& LfaNew(std::uint32_t off);
  // The file header's TimeDateStamp (default 0).
  PeImage& TimeStamp(std::uint32_t stamp);
  // The file header's Characteristics, instead of those the width and Dll()
  // give.
  PeImage& Characteristics(std::uint16_t flags);
  // The optional header's DllCharacteristics (default 0).
  PeImage& DllCharacteristics(std::uint16_t flags);
  // Text written right after the DOS header (offset 0x40), NUL-terminated, in
  // place of the stub's code: the compatibility layer's own DLLs carry
  // "Wine builtin DLL" or "Wine placeholder DLL" there.
  PeImage& DosText(std::string text);
  // A resource of a numeric type and id in one language. Resources go in a
  // section ".rsrc" (data directory 2): the three directory levels (type, id,
  // language, each sorted by id), the data entries, then the data, each
  // piece at a 4-byte boundary.
  PeImage& Resource(std::uint32_t type, std::uint32_t id, std::uint16_t language, Bytes data);
  // A CLR header (data directory 14) with its metadata root, which names
  // runtimeVersion, in a section ".cormeta".
  PeImage& Clr(std::string runtimeVersion, std::uint32_t flags, std::uint16_t major = 2, std::uint16_t minor = 5);
  // A debug directory (data directory 6) with one CodeView entry whose
  // "RSDS" record names pdbPath, in a section ".dbgdir". reproducible adds an
  // entry of type 16 (the time stamp is then a hash of the build).
  PeImage& CodeView(std::string pdbPath, std::array<std::uint8_t, 16> guid, std::uint32_t age,
                    bool reproducible = false);
  // A certificate table of size bytes (data directory 4, which holds a file
  // offset) appended to the file at an 8-byte boundary: a WIN_CERTIFICATE
  // header and zeros.
  PeImage& Certificate(std::uint32_t size);

  Bytes Build() const;

 private:
  struct SectionDef {
    std::string name;
    std::uint32_t rva;
    std::uint32_t rawSize;
  };
  struct ImportDef {
    std::string module;
    std::vector<Thunk> thunks;
    bool lookupTable = true;
  };
  struct DelayDef {
    std::string module;
    std::vector<Thunk> thunks;
    bool rvaForm = true;
  };
  std::uint64_t Base() const;

  explicit PeImage(bool isPlus) : m_bPlus(isPlus) {}

  bool m_bPlus;
  bool m_bDll = false;
  std::uint16_t m_nSubsystemMajor = 4;
  std::uint16_t m_nSubsystemMinor = 0;
  std::uint16_t m_nSubsystemKind = 2;
  std::uint32_t m_nRvaAndSizes = 16;
  std::uint32_t m_nLfaNew = 0x80;
  std::string m_strImportSection = ".idata";
  bool m_bImportSectionAsked = false;
  std::vector<SectionDef> m_sections;
  Bytes m_code = {0x31, 0xC0, 0xC3};
  std::vector<ImportDef> m_imports;
  std::vector<DelayDef> m_delays;
  std::vector<ExportDef> m_exports;
  std::string m_strExportName;
  bool m_bExportDir = false;
  bool m_bExportNamesUnsorted = false;
  std::uint32_t m_nOrdinalBase = 1;
  std::optional<std::uint64_t> m_nImageBase;
  std::uint32_t m_nTimeStamp = 0;
  std::optional<std::uint16_t> m_nCharacteristics;
  std::uint16_t m_nDllCharacteristics = 0;
  std::optional<std::string> m_strDosText;
  struct ResourceDef {
    std::uint32_t type;
    std::uint32_t id;
    std::uint16_t language;
    Bytes data;
  };
  std::vector<ResourceDef> m_resources;
  struct ClrDef {
    std::string runtimeVersion;
    std::uint32_t flags;
    std::uint16_t major;
    std::uint16_t minor;
  };
  std::optional<ClrDef> m_clr;
  struct CodeViewDef {
    std::string pdbPath;
    std::array<std::uint8_t, 16> guid;
    std::uint32_t age;
    bool reproducible;
  };
  std::optional<CodeViewDef> m_codeView;
  std::optional<std::uint32_t> m_nCertificateSize;
};

// One StringTable of a version resource: its key (language and code page as
// eight hex digits, "040904b0") and its strings, given in UTF-8 and stored
// in UTF-16.
struct VersionStrings {
  std::string key;
  std::vector<std::pair<std::string, std::string>> strings;
};

// A VS_VERSIONINFO block as resource compilers write it: the fixed file info
// with the file and product versions (a.b.c.d), a StringFileInfo with the
// tables, and a VarFileInfo whose Translation lists each table's language
// and code page. Every length is that of the block as written.
Bytes VersionInfo(std::array<std::uint16_t, 4> file, std::array<std::uint16_t, 4> product,
                  const std::vector<VersionStrings>& tables);
// The UTF-16LE form of UTF-8 text, without a terminator.
Bytes Utf16(const std::string& utf8);

// File offsets of the structures of a PE image, read from the bytes as they
// are now (so they follow any damage already done). They throw
// std::out_of_range when a field they need lies outside the buffer and
// std::runtime_error when an RVA falls in no section.
struct PeLayout {
  static std::uint32_t NtHeader(const Bytes& b);
  static std::uint32_t FileHeader(const Bytes& b);
  static std::uint32_t OptionalHeader(const Bytes& b);
  static std::uint32_t NumberOfRvaAndSizes(const Bytes& b);
  static std::uint32_t DataDirectory(const Bytes& b, int index);
  static std::uint32_t SectionTable(const Bytes& b);
  static std::uint32_t SectionHeader(const Bytes& b, int k);
  static std::uint32_t ImportDescriptor(const Bytes& b, int i);
  static std::uint32_t ImportName(const Bytes& b, int i);
  // File offset of the structure data directory index points at.
  static std::uint32_t Directory(const Bytes& b, int index);
  // File offset of an RVA, through the section table.
  static std::uint32_t RvaToOffset(const Bytes& b, std::uint32_t rva);
};

// Builder of a 16-bit NE image: MZ stub, 64-byte NE header at H, then the
// segment table (code and data), the (empty) resource table, the
// resident-name table with the module's own name, the module reference
// table, the imported-names table, the entry table, the non-resident-name
// table and the segment data.
class NeImage {
 public:
  NeImage();

  NeImage& Module(std::string name);
  NeImage& ExpectedWindows(std::uint8_t major, std::uint8_t minor);
  NeImage& Lfarlc(std::uint16_t v);
  NeImage& HeaderOffset(std::uint32_t h);
  NeImage& Dll(bool isDll = true);
  // The module's own name, in the resident-name table (default "SAMPLE").
  NeImage& Name(std::string name);

  // Throws std::invalid_argument for a name longer than 255 characters.
  Bytes Build() const;

 private:
  std::vector<std::string> m_modules;
  std::string m_strName = "SAMPLE";
  std::uint8_t m_nExpMajor = 3;
  std::uint8_t m_nExpMinor = 10;
  std::uint16_t m_nLfarlc = 0x40;
  std::uint32_t m_nHeader = 0x80;
  bool m_bDll = false;
};

struct NeLayout {
  static std::uint32_t Header(const Bytes& b);
  static std::uint32_t ModuleTable(const Bytes& b);
  static std::uint32_t ImportedNames(const Bytes& b);
};

Bytes MzOnly();
Bytes LeImage();

}  // namespace velkin::imagegen
