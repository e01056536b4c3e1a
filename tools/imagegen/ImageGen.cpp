/*
 * Builds small Windows executables byte by byte in memory: PE images, NE images and bare MZ and LE
 * files, along with UTF-16 text and version resources. The builder setters only record what was
 * asked; the const Build methods compute every size and address and then write the bytes, so the
 * setters may come in any order, though repeated items keep the order they were added in. Writing
 * goes through the Put functions, which enlarge the buffer as needed, and reading through the Get
 * functions, which throw past the end. The Layout functions find fields again by reading a
 * finished image.
 */
#include "tools/imagegen/ImageGen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

namespace velkin::imagegen {

namespace {

constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;
// The DOS header's full size. It is also where the DOS stub's code starts, because e_cparhdr is
// set to 4 paragraphs of 16 bytes and CS:IP to 0:0.
constexpr std::uint32_t kDosHeaderSize = 0x40;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kNeHeaderSize = 64;

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;

constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileLargeAddressAware = 0x0020;
constexpr std::uint16_t kFile32BitMachine = 0x0100;
constexpr std::uint16_t kFileDll = 0x2000;

constexpr std::uint32_t kSectionCode = 0x60000020;      // code, execute, read
constexpr std::uint32_t kSectionData = 0x40000040;      // initialized data, read
constexpr std::uint32_t kSectionImports = 0xC0000040;   // plus write, for the IAT

constexpr int kExportDirectory = 0;
constexpr int kImportDirectory = 1;
constexpr int kIatDirectory = 12;
constexpr int kDelayImportDirectory = 13;
constexpr std::uint32_t kExportDirectorySize = 40;
constexpr std::uint32_t kDelayDescriptorSize = 32;

// Rounds v up to a multiple of a, which must not be 0; a multiple stays as it is and 0 stays 0.
// With a = 0x1000, 0x1234 becomes 0x2000. The sum is 32-bit, so v has to lie at least a - 1 below
// the 32-bit limit.
std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) {
  return (v + a - 1) / a * a;
}

// File offsets and sizes in these formats are 32-bit fields, so a buffer size that does not fit
// ends the build with an exception instead of being cut.
std::uint32_t Narrow(std::size_t v) {
  if (v > 0xFFFFFFFFu) {
    throw std::length_error("image larger than 4 GiB");
  }
  return static_cast<std::uint32_t>(v);
}

// Throws unless len bytes can be read at off. The length is compared with what is left after off,
// not added to off, so a huge offset read from a damaged image cannot wrap round and pass.
void Need(const Bytes& b, std::size_t off, std::size_t len) {
  if (off > b.size() || len > b.size() - off) {
    throw std::out_of_range("read past the end of the image at offset " + std::to_string(off));
  }
}

// Extends the buffer with zeros to hold len bytes at off, and never shrinks it. Builders rely on
// the zero fill: gaps between fields, padding and table terminators are often not written at all.
void Grow(Bytes& b, std::size_t off, std::size_t len) {
  if (b.size() < off + len) {
    b.resize(off + len, 0);
  }
}

// A DOS program that prints the message and exits, put right after the DOS
// header when there is room for it before the new header.
void PutDosStub(Bytes& b, std::uint32_t limit, const std::string& message) {
  // The 14 bytes of code load at CS:0, so the message after them stands at offset 0x0E, the value
  // put in dx. DOS function 9 prints up to a "$", which the message must therefore end with.
  static constexpr std::uint8_t kCode[] = {
      0x0E,              // push cs
      0x1F,              // pop ds
      0xBA, 0x0E, 0x00,  // mov dx, message
      0xB4, 0x09,        // mov ah, 9
      0xCD, 0x21,        // int 21h
      0xB8, 0x01, 0x4C,  // mov ax, 4C01h
      0xCD, 0x21,        // int 21h
  };
  // With the 43-byte PE message the stub ends at 64 + 14 + 43 = 121, so a new header placed below
  // offset 121 leaves the area zero rather than holding a cut-off program.
  if (kDosHeaderSize + sizeof kCode + message.size() > limit) {
    return;
  }
  for (std::size_t i = 0; i < sizeof kCode; ++i) {
    PutU8(b, kDosHeaderSize + i, kCode[i]);
  }
  PutBytes(b, kDosHeaderSize + sizeof kCode, message);
}

// The DOS header; the loaded DOS image is the first dosSize bytes.
void PutDosHeader(Bytes& b, std::uint32_t dosSize, std::uint16_t lfarlc) {
  PutBytes(b, 0, "MZ");
  // DOS counts the image in 512-byte pages: e_cp is the number of pages, the last one included,
  // and e_cblp the bytes used in the last, 0 meaning a full page. A size of 0x80 gives 128 and 1;
  // a size of 1024 gives 0 and 2.
  PutU16(b, 0x02, static_cast<std::uint16_t>(dosSize % 512));        // e_cblp
  PutU16(b, 0x04, static_cast<std::uint16_t>((dosSize + 511) / 512));  // e_cp
  PutU16(b, 0x06, 0);                                                 // e_crlc
  PutU16(b, 0x08, kDosHeaderSize / 16);                               // e_cparhdr
  PutU16(b, 0x0A, 0);                                                 // e_minalloc
  PutU16(b, 0x0C, 0xFFFF);                                            // e_maxalloc
  PutU16(b, 0x0E, 0);                                                 // e_ss
  PutU16(b, 0x10, 0xB8);                                              // e_sp
  PutU16(b, 0x14, 0);                                                 // e_ip
  PutU16(b, 0x16, 0);                                                 // e_cs
  // By convention a relocation table offset of 0x40 or more tells a reader that the field at 0x3C
  // points to a newer header. There are no relocations, so the value serves only as that sign.
  PutU16(b, 0x18, lfarlc);                                            // e_lfarlc
}

// A section on its way into the image. The address and virtual size are set when it is created or
// filled; rawPointer and rawSize stay 0 until the file layout step, when all sections are known.
struct BuiltSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t characteristics = kSectionData;
  Bytes data;  // raw contents before file alignment
  std::uint32_t rawPointer = 0;
  std::uint32_t rawSize = 0;
};

// The import tables as one block. The offsets count from the block's first byte, so the section's
// address must be added before they go into a data directory.
struct ImportBlob {
  Bytes data;
  std::uint32_t descriptorsSize = 0;
  std::uint32_t iatOffset = 0;
  std::uint32_t iatSize = 0;
};

}  // namespace

// The Put functions write little-endian whatever the host's byte order. Writing past the end
// enlarges the buffer, so passing the current size as the offset appends.
void PutU8(Bytes& b, std::size_t off, std::uint8_t v) {
  Grow(b, off, 1);
  b[off] = v;
}

void PutU16(Bytes& b, std::size_t off, std::uint16_t v) {
  Grow(b, off, 2);
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
  Grow(b, off, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

void PutU64(Bytes& b, std::size_t off, std::uint64_t v) {
  Grow(b, off, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Copies the characters without a terminating NUL; callers that need one write it themselves.
void PutBytes(Bytes& b, std::size_t off, const std::string& s) {
  Grow(b, off, s.size());
  std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(off));
}

// The Get functions mirror the Put functions but never enlarge the buffer: a read that does not
// fit throws std::out_of_range.
std::uint8_t GetU8(const Bytes& b, std::size_t off) {
  Need(b, off, 1);
  return b[off];
}

std::uint16_t GetU16(const Bytes& b, std::size_t off) {
  Need(b, off, 2);
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

std::uint32_t GetU32(const Bytes& b, std::size_t off) {
  Need(b, off, 4);
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= static_cast<std::uint32_t>(b[off + i]) << (8 * i);
  }
  return v;
}

// Replaces an existing file. Stream output is buffered, so a full disk may show only when the data
// is flushed; that is why the state is tested after close and not just after write.
void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  }
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

// ---------------------------------------------------------------------------
// PE

PeImage PeImage::Pe32() { return PeImage(false); }
PeImage PeImage::Pe32Plus() { return PeImage(true); }

PeImage& PeImage::Dll(bool isDll) {
  m_bDll = isDll;
  return *this;
}

PeImage& PeImage::Subsystem(std::uint16_t major, std::uint16_t minor) {
  m_nSubsystemMajor = major;
  m_nSubsystemMinor = minor;
  return *this;
}

PeImage& PeImage::SubsystemKind(std::uint16_t kind) {
  m_nSubsystemKind = kind;
  return *this;
}

PeImage& PeImage::Code(Bytes code) {
  m_code = std::move(code);
  return *this;
}

PeImage& PeImage::Section(std::string name, std::uint32_t rva, std::uint32_t rawSize) {
  m_sections.push_back({std::move(name), rva, rawSize});
  return *this;
}

// Names the section that takes the import tables. Calling it also asks for that section when
// nothing is imported: it then holds just empty tables, and the import directory entry stays zero.
PeImage& PeImage::ImportSection(std::string name) {
  m_strImportSection = std::move(name);
  m_bImportSectionAsked = true;
  return *this;
}

// Imports by name. A function's hint is its position in the list, so {"A", "B"} gets hints 0 and
// 1. Calling this twice for one module makes two descriptors; they are not merged.
PeImage& PeImage::Import(std::string module, std::vector<std::string> functions) {
  std::vector<Thunk> thunks;
  for (std::size_t f = 0; f < functions.size(); ++f) {
    thunks.push_back(Thunk::Name(std::move(functions[f]), static_cast<std::uint16_t>(f)));
  }
  m_imports.push_back({std::move(module), std::move(thunks), true});
  return *this;
}

// With lookupTable false the descriptor's OriginalFirstThunk is 0, which leaves a reader just the
// address table to find the names in.
PeImage& PeImage::ImportThunks(std::string module, std::vector<Thunk> thunks, bool lookupTable) {
  m_imports.push_back({std::move(module), std::move(thunks), lookupTable});
  return *this;
}

// With rvaForm false the descriptor is the old kind, whose fields are virtual addresses and so
// depend on the image base.
PeImage& PeImage::DelayImport(std::string module, std::vector<Thunk> thunks, bool rvaForm) {
  m_delays.push_back({std::move(module), std::move(thunks), rvaForm});
  return *this;
}

// Like the other export setters, this switches the export directory on, so an image can have a
// directory with a name but no exports.
PeImage& PeImage::ExportName(std::string name) {
  m_strExportName = std::move(name);
  m_bExportDir = true;
  return *this;
}

PeImage& PeImage::OrdinalBase(std::uint32_t base) {
  m_nOrdinalBase = base;
  m_bExportDir = true;
  return *this;
}

PeImage& PeImage::Export(ExportDef e) {
  m_exports.push_back(std::move(e));
  m_bExportDir = true;
  return *this;
}

// Leaves the name table in the order the exports were added. Loaders search that table by
// bisection and need it sorted, so this makes an image that breaks the rule on purpose.
PeImage& PeImage::ExportNamesUnsorted() {
  m_bExportNamesUnsorted = true;
  m_bExportDir = true;
  return *this;
}

PeImage& PeImage::ImageBase(std::uint64_t base) {
  m_nImageBase = base;
  return *this;
}

// The base asked for, or else the usual linker default for the format and kind, for example
// 0x180000000 for a PE32+ DLL. It is worked out at build time, so a later call to Dll still
// changes the default.
std::uint64_t PeImage::Base() const {
  if (m_nImageBase) return *m_nImageBase;
  if (m_bPlus) return m_bDll ? 0x180000000ull : 0x140000000ull;
  return m_bDll ? 0x10000000u : 0x400000u;
}

// Changes just the count stored in the optional header. Room for 16 directories is kept in any
// case, and the directory entries are written whatever the count says.
PeImage& PeImage::NumberOfRvaAndSizes(std::uint32_t n) {
  m_nRvaAndSizes = n;
  return *this;
}

PeImage& PeImage::LfaNew(std::uint32_t off) {
  m_nLfaNew = off;
  return *this;
}

PeImage& PeImage::TimeStamp(std::uint32_t stamp) {
  m_nTimeStamp = stamp;
  return *this;
}

// Replaces the whole file header field, including the DLL and machine bits that Build would
// otherwise derive.
PeImage& PeImage::Characteristics(std::uint16_t flags) {
  m_nCharacteristics = flags;
  return *this;
}

PeImage& PeImage::DllCharacteristics(std::uint16_t flags) {
  m_nDllCharacteristics = flags;
  return *this;
}

// Puts this text, with a NUL, where the DOS stub would stand. The headers are written after it, so
// text that reaches the new header is overwritten from there on.
PeImage& PeImage::DosText(std::string text) {
  m_strDosText = std::move(text);
  return *this;
}

PeImage& PeImage::Resource(std::uint32_t type, std::uint32_t id, std::uint16_t language, Bytes data) {
  m_resources.push_back({type, id, language, std::move(data)});
  return *this;
}

PeImage& PeImage::Clr(std::string runtimeVersion, std::uint32_t flags, std::uint16_t major, std::uint16_t minor) {
  m_clr = ClrDef{std::move(runtimeVersion), flags, major, minor};
  return *this;
}

PeImage& PeImage::CodeView(std::string pdbPath, std::array<std::uint8_t, 16> guid, std::uint32_t age,
                           bool reproducible) {
  m_codeView = CodeViewDef{std::move(pdbPath), guid, age, reproducible};
  return *this;
}

// Eight bytes is the size of the certificate's own header (length, revision, type), hence the
// minimum; a request for 0 still gives an 8-byte entry.
PeImage& PeImage::Certificate(std::uint32_t size) {
  m_nCertificateSize = std::max<std::uint32_t>(size, 8);
  return *this;
}

// Converts UTF-8 to UTF-16LE without a byte order mark or NUL. The lead byte gives the sequence
// length and each following byte adds 6 bits: C3 A9 becomes (3 << 6) | 0x29 = 0xE9, stored as E9
// 00. The input is not validated; a sequence cut off by the end of the string yields the bits
// gathered so far.
Bytes Utf16(const std::string& utf8) {
  Bytes out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      code = c & 0x07u;
      n = 4;
    } else if (c >= 0xE0) {
      code = c & 0x0Fu;
      n = 3;
    } else if (c >= 0xC0) {
      code = c & 0x1Fu;
      n = 2;
    }
    for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += n;
    auto put = [&out](std::uint32_t unit) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

namespace {

// One version-resource block: wLength, wValueLength, wType, the key in
// UTF-16 with its NUL, padding to 4, the value, padding to 4, the children.
// valueLength is in the units the block's type uses (bytes for binary,
// characters for text).
Bytes VersionBlock(const std::string& key, const Bytes& value, std::uint16_t valueLength, bool text,
                   const std::vector<Bytes>& children) {
  // The three 16-bit header fields are reserved first and filled at the end, because the total
  // length is known only once the children are in.
  Bytes b(6, 0);
  Bytes k = Utf16(key);
  b.insert(b.end(), k.begin(), k.end());
  b.push_back(0);
  b.push_back(0);
  while (b.size() % 4 != 0) b.push_back(0);
  // The key "Translation" takes 6 + 24 = 30 bytes, padded to 32, so a 4-byte value ends at 36 and
  // that is the stored length.
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    while (b.size() % 4 != 0) b.push_back(0);
    // The padding before a child belongs to the parent. A child's own length leaves it out, so a
    // reader has to round up to 4 to find the next sibling.
    b.insert(b.end(), child.begin(), child.end());
  }
  PutU16(b, 0, static_cast<std::uint16_t>(b.size()));
  PutU16(b, 2, valueLength);
  PutU16(b, 4, text ? 1 : 0);
  return b;
}

}  // namespace

// Builds the block tree from the leaves up, since a block's length includes its children: strings,
// then a table per language, then the two containers, then the root with the fixed information as
// its value.
Bytes VersionInfo(std::array<std::uint16_t, 4> file, std::array<std::uint16_t, 4> product,
                  const std::vector<VersionStrings>& tables) {
  // The fixed part is 13 fields of 4 bytes. Those not written below, such as the file flags and
  // the date, stay 0.
  Bytes fixed(52, 0);
  PutU32(fixed, 0, 0xFEEF04BD);
  PutU32(fixed, 4, 0x00010000);
  PutU32(fixed, 8, (std::uint32_t{file[0]} << 16) | file[1]);
  PutU32(fixed, 12, (std::uint32_t{file[2]} << 16) | file[3]);
  PutU32(fixed, 16, (std::uint32_t{product[0]} << 16) | product[1]);
  PutU32(fixed, 20, (std::uint32_t{product[2]} << 16) | product[3]);
  PutU32(fixed, 24, 0x3F);        // FileFlagsMask
  PutU32(fixed, 32, 0x00040004);  // FileOS: NT, Windows32
  PutU32(fixed, 36, 2);           // FileType: DLL
  std::vector<Bytes> stringTables;
  Bytes translation;
  for (const VersionStrings& t : tables) {
    std::vector<Bytes> strings;
    for (const auto& [name, value] : t.strings) {
      Bytes v = Utf16(value);
      // The value ends with a UTF-16 NUL, and the length given to the block counts characters with
      // that NUL: "1.0" is 8 bytes and has length 4.
      v.push_back(0);
      v.push_back(0);
      strings.push_back(VersionBlock(name, v, static_cast<std::uint16_t>(v.size() / 2), true, {}));
    }
    stringTables.push_back(VersionBlock(t.key, {}, 0, true, strings));
    // The table's key is hexadecimal text, language first and then code page: "040904B0" gives
    // 0x0409 and 0x04B0. A key that does not start with a hexadecimal number makes std::stoul
    // throw.
    const std::uint32_t code = static_cast<std::uint32_t>(std::stoul(t.key, nullptr, 16));
    const std::size_t at = translation.size();
    PutU16(translation, at, static_cast<std::uint16_t>(code >> 16));
    PutU16(translation, at + 2, static_cast<std::uint16_t>(code & 0xFFFF));
  }
  const Bytes stringFileInfo = VersionBlock("StringFileInfo", {}, 0, true, stringTables);
  // Unlike the string values this one is binary, so its length is in bytes, 4 for each table.
  const Bytes var = VersionBlock("Translation", translation, static_cast<std::uint16_t>(translation.size()), false, {});
  const Bytes varFileInfo = VersionBlock("VarFileInfo", {}, 0, true, {var});
  return VersionBlock("VS_VERSION_INFO", fixed, 52, false, {stringFileInfo, varFileInfo});
}

// Works in three stages: the contents of each section, with addresses known as soon as the section
// is placed; then the sizes and file offsets, which need the final section count; then the bytes.
// Section contents refer to each other by RVA, so they do not depend on where they land in the
// file, except for one debug field that is patched at the end.
Bytes PeImage::Build() const {
  const std::uint32_t thunkSize = m_bPlus ? 8 : 4;
  // A thunk's value: the ordinal with the format's by-ordinal bit, or the
  // address of a hint/name entry appended to d (kept at an even size), where
  // dAddress is the address d's first byte stands at.
  auto thunkValue = [this](Bytes& d, const Thunk& t, std::uint64_t dAddress) -> std::uint64_t {
    // The top bit of the thunk's width marks an import by ordinal: ordinal 5 becomes 0x80000005 in
    // PE32 and 0x8000000000000005 in PE32+.
    if (t.ordinal) return *t.ordinal | (m_bPlus ? 0x8000000000000000ull : 0x80000000ull);
    // The entry goes to the end of the buffer, so a caller must have reserved its fixed tables
    // before the first call. The even size keeps the next entry's 16-bit hint aligned.
    const std::uint32_t hintName = Narrow(d.size());
    PutU16(d, hintName, t.hint);
    PutBytes(d, hintName + 2, t.name);
    PutU8(d, hintName + 2 + t.name.size(), 0);
    if (d.size() % 2 != 0) d.push_back(0);
    return dAddress + hintName;
  };
  // The fixed fields, 112 or 96 bytes, plus 16 data directories of 8 bytes.
  const std::uint16_t optSize = m_bPlus ? 240 : 224;

  // Sections in table order.
  std::vector<BuiltSection> sections;
  const bool hasOwnText = std::any_of(m_sections.begin(), m_sections.end(),
                                      [](const SectionDef& s) { return s.name == ".text"; });
  // A .text section is always present. If the caller declared one, that one is used, filled with
  // zeros, and the bytes given to Code are not placed.
  if (!hasOwnText) {
    BuiltSection text;
    text.name = ".text";
    text.rva = kSectionAlignment;
    text.characteristics = kSectionCode;
    text.data = m_code;
    text.virtualSize = static_cast<std::uint32_t>(text.data.size());
    sections.push_back(std::move(text));
  }
  for (const SectionDef& def : m_sections) {
    BuiltSection s;
    s.name = def.name;
    s.rva = def.rva;
    s.virtualSize = def.rawSize;
    s.characteristics = def.name == ".text" ? kSectionCode : kSectionData;
    s.data.assign(def.rawSize, 0);
    sections.push_back(std::move(s));
  }

  // The import data, placed in a section of its own or in a named extra one.
  ImportBlob imports;
  std::uint32_t importRva = 0;
  const bool wantImportSection = !m_imports.empty() || m_bImportSectionAsked;
  if (wantImportSection) {
    // When the name matches an existing section the tables go to its start and its address is
    // kept; otherwise a new section is placed after the highest address in use.
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const BuiltSection& s) { return s.name == m_strImportSection; });
    if (it == sections.end()) {
      std::uint32_t end = kSectionAlignment;
      for (const BuiltSection& s : sections) {
        // An empty section still counts as one byte, so that it occupies a page of its own and the
        // next section does not get the same address.
        end = std::max(end, s.rva + std::max<std::uint32_t>(s.virtualSize, 1));
      }
      BuiltSection s;
      s.name = m_strImportSection;
      s.rva = AlignUp(end, kSectionAlignment);
      s.characteristics = kSectionImports;
      sections.push_back(std::move(s));
      it = sections.end() - 1;
    } else {
      it->characteristics |= kSectionImports;
    }
    importRva = it->rva;

    // Offsets within the blob.
    const std::size_t n = m_imports.size();
    // One extra descriptor, left zero, ends the list. The tables follow in a fixed order:
    // descriptors, lookup tables, address tables, then hint/name entries and module names.
    std::uint32_t pos = Narrow((n + 1) * kImportDescriptorSize);
    imports.descriptorsSize = pos;
    pos = AlignUp(pos, thunkSize);
    std::vector<std::uint32_t> ilt(n), iat(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Each table has a zero thunk at its end. In PE32+, one module with two functions has
      // descriptors at 0 to 40, its lookup table at 40, its address table at 64 and its first
      // hint/name entry at 88.
      ilt[i] = pos;
      pos += Narrow((m_imports[i].thunks.size() + 1) * thunkSize);
    }
    // The address tables are laid out one after another, apart from the lookup tables, so that a
    // single data directory entry can cover them all.
    imports.iatOffset = pos;
    for (std::size_t i = 0; i < n; ++i) {
      iat[i] = pos;
      pos += Narrow((m_imports[i].thunks.size() + 1) * thunkSize);
    }
    imports.iatSize = pos - imports.iatOffset;

    Bytes& d = imports.data;
    // The fixed tables are reserved as zeros before any string is appended. That provides the
    // terminators and keeps the offsets computed above valid while the buffer grows.
    d.assign(pos, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const ImportDef& def = m_imports[i];
      for (std::size_t f = 0; f < def.thunks.size(); ++f) {
        const std::uint64_t thunk = thunkValue(d, def.thunks[f], importRva);
        const std::size_t slot = f * thunkSize;
        // Both tables hold the same value in the file; a loader later overwrites the address table
        // with the resolved addresses.
        if (m_bPlus) {
          PutU64(d, ilt[i] + slot, thunk);
          PutU64(d, iat[i] + slot, thunk);
        } else {
          PutU32(d, ilt[i] + slot, static_cast<std::uint32_t>(thunk));
          PutU32(d, iat[i] + slot, static_cast<std::uint32_t>(thunk));
        }
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t nameOff = Narrow(d.size());
      PutBytes(d, nameOff, m_imports[i].module);
      PutU8(d, nameOff + m_imports[i].module.size(), 0);
      const std::size_t desc = i * kImportDescriptorSize;
      // The lookup table is built even when the descriptor does not point to it, so the other
      // offsets are the same either way.
      PutU32(d, desc + 0, m_imports[i].lookupTable ? importRva + ilt[i] : 0);  // OriginalFirstThunk
      PutU32(d, desc + 4, 0);                     // TimeDateStamp
      PutU32(d, desc + 8, 0);                     // ForwarderChain
      PutU32(d, desc + 12, importRva + nameOff);  // Name
      PutU32(d, desc + 16, importRva + iat[i]);   // FirstThunk
    }

    if (it->data.size() < d.size()) {
      it->data.resize(d.size(), 0);
    }
    std::copy(d.begin(), d.end(), it->data.begin());
    // The virtual size has to be final before the next section is placed, because nextSectionRva
    // reads it.
    it->virtualSize = std::max(it->virtualSize, Narrow(d.size()));
  }

  // The first page after the highest section end. The maximum is taken over all sections since
  // callers choose their own addresses and need not give them in ascending order. With an empty
  // .text at 0x1000 the result is 0x2000.
  auto nextSectionRva = [&sections]() {
    std::uint32_t end = kSectionAlignment;
    for (const BuiltSection& s : sections) {
      end = std::max(end, s.rva + std::max<std::uint32_t>(s.virtualSize, 1));
    }
    return AlignUp(end, kSectionAlignment);
  };

  // The export directory, the whole of its own section.
  std::uint32_t exportRva = 0;
  std::uint32_t exportSize = 0;
  if (m_bExportDir) {
    exportRva = nextSectionRva();
    std::vector<ExportDef> named;
    // A function's place in the address table is its ordinal less the base, so an ordinal below
    // the base wraps to a very large slot.
    const auto slotOf = [this](const ExportDef& e) { return e.ordinal - m_nOrdinalBase; };  // modulo 2^32
    std::uint32_t maxSlot = 0;
    for (const ExportDef& e : m_exports) {
      if (!e.name.empty()) named.push_back(e);
      maxSlot = std::max(maxSlot, slotOf(e));
    }
    if (!m_bExportNamesUnsorted) {
      std::sort(named.begin(), named.end(), [](const ExportDef& a, const ExportDef& b) { return a.name < b.name; });
    }
    // The table covers the whole range up to the highest slot. With base 5 and ordinals 5 and 8
    // there are 4 slots, and slots 1 and 2 stay 0, which marks them as unused.
    const std::uint32_t slots = m_exports.empty() ? 0 : maxSlot + 1;
    // Offsets within the section. With 4 slots and 2 names the address table is at 40, the name
    // pointers at 56, the name ordinals at 64, and the strings start at 68.
    const std::uint32_t eat = kExportDirectorySize;
    const std::uint32_t npt = eat + 4 * slots;
    const std::uint32_t ord = npt + 4 * Narrow(named.size());
    Bytes d(ord + 2 * named.size(), 0);
    auto putString = [&d](const std::string& text) {
      const std::uint32_t at = Narrow(d.size());
      PutBytes(d, at, text);
      PutU8(d, at + text.size(), 0);
      return at;
    };
    PutU32(d, 12, m_strExportName.empty() ? 0 : exportRva + putString(m_strExportName));
    PutU32(d, 16, m_nOrdinalBase);
    PutU32(d, 20, slots);
    PutU32(d, 24, Narrow(named.size()));
    PutU32(d, 28, exportRva + eat);
    PutU32(d, 32, exportRva + npt);
    PutU32(d, 36, exportRva + ord);
    for (std::size_t i = 0; i < named.size(); ++i) {
      PutU32(d, npt + 4 * i, exportRva + putString(named[i].name));
      // The name ordinal table holds the slot, not the ordinal itself: with base 5, ordinal 8 is
      // stored as 3. Entry i must belong to name pointer i, so one loop writes both.
      PutU16(d, ord + 2 * i, static_cast<std::uint16_t>(slotOf(named[i])));
    }
    for (const ExportDef& e : m_exports) {
      // A forwarder is recognised by its address lying inside the export directory, so its string
      // has to be in this section and within the directory's size.
      const std::uint32_t value = e.forwarder.empty() ? e.rva : exportRva + putString(e.forwarder);
      // Two exports with the same ordinal share a slot and the later one's address stays, while
      // both names remain in the name table.
      PutU32(d, eat + 4 * slotOf(e), value);
    }
    exportSize = Narrow(d.size());
    BuiltSection s;
    s.name = ".edata";
    s.rva = exportRva;
    s.virtualSize = exportSize;
    s.data = std::move(d);
    sections.push_back(std::move(s));
  }

  // The delay-load descriptors and what they point at.
  std::uint32_t delayRva = 0;
  std::uint32_t delaySize = 0;
  if (!m_delays.empty()) {
    delayRva = nextSectionRva();
    const std::uint64_t base = Base();
    Bytes d((m_delays.size() + 1) * kDelayDescriptorSize, 0);
    // The directory entry covers the descriptors and their zero terminator only, so the size is
    // taken before anything is appended.
    delaySize = Narrow(d.size());
    for (std::size_t i = 0; i < m_delays.size(); ++i) {
      const DelayDef& def = m_delays[i];
      // Old-form descriptors hold VAs: ImageBase plus the RVA, cut to 32 bits.
      const std::uint64_t add = def.rvaForm ? 0 : base;
      auto address = [&](std::uint32_t off) { return static_cast<std::uint32_t>(delayRva + off + add); };
      // For one PE32+ module with one thunk the descriptors take 64 bytes, the name table starts
      // at 64, the address table at 80 and the module handle at 96; the hint/name entries start at
      // 104.
      const std::uint32_t intOff = AlignUp(Narrow(d.size()), thunkSize);
      const std::uint32_t iatOff = intOff + Narrow((def.thunks.size() + 1) * thunkSize);
      const std::uint32_t handleOff = iatOff + Narrow((def.thunks.size() + 1) * thunkSize);
      // Reserves the three tables before thunkValue appends to the buffer. The address table and
      // the module handle are left zero.
      d.resize(handleOff + 8, 0);
      for (std::size_t f = 0; f < def.thunks.size(); ++f) {
        // The hint/name address gets the same addend as the descriptor's fields, so an old-form
        // descriptor has virtual addresses in its name table too.
        const std::uint64_t thunk = thunkValue(d, def.thunks[f], delayRva + add);
        if (m_bPlus) {
          PutU64(d, intOff + f * thunkSize, thunk);
        } else {
          PutU32(d, intOff + f * thunkSize, static_cast<std::uint32_t>(thunk));
        }
      }
      const std::uint32_t nameOff = Narrow(d.size());
      PutBytes(d, nameOff, def.module);
      PutU8(d, nameOff + def.module.size(), 0);
      const std::size_t desc = i * kDelayDescriptorSize;
      PutU32(d, desc + 0, def.rvaForm ? 1 : 0);  // Attributes
      PutU32(d, desc + 4, address(nameOff));     // DllName
      PutU32(d, desc + 8, address(handleOff));   // ModuleHandle
      PutU32(d, desc + 12, address(iatOff));     // ImportAddressTable
      PutU32(d, desc + 16, address(intOff));     // ImportNameTable
    }
    BuiltSection s;
    s.name = ".didat";
    s.rva = delayRva;
    s.virtualSize = Narrow(d.size());
    s.characteristics = kSectionImports;
    s.data = std::move(d);
    sections.push_back(std::move(s));
  }

  // Resources: the directory tree, the data entries, the data.
  std::uint32_t resourceRva = 0;
  std::uint32_t resourceSize = 0;
  if (!m_resources.empty()) {
    resourceRva = nextSectionRva();
    // The maps put the ids at each level in ascending order, as resource directories require, and
    // merge duplicates: of two resources with the same type, id and language the later one is
    // kept. The pointers refer to m_resources, which does not change during the build.
    std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint16_t, const Bytes*>>> tree;
    for (const ResourceDef& r : m_resources) tree[r.type][r.id][r.language] = &r.data;
    auto dirSize = [](std::size_t n) { return Narrow(16 + 8 * n); };
    // The offsets are handed out in passes, one for each kind of record. A single 10-byte resource
    // gives the root at 0, its type directory at 24, the id directory at 48, the data entry at 72
    // and the data at 88.
    std::uint32_t next = dirSize(tree.size());
    std::vector<std::uint32_t> typeDirs, idDirs, leaves, datas;
    for (const auto& [type, ids] : tree) {
      typeDirs.push_back(next);
      next += dirSize(ids.size());
    }
    for (const auto& [type, ids] : tree) {
      for (const auto& [id, langs] : ids) {
        idDirs.push_back(next);
        next += dirSize(langs.size());
      }
    }
    for (const auto& [type, ids] : tree) {
      for (const auto& [id, langs] : ids) {
        for (std::size_t k = 0; k < langs.size(); ++k) {
          leaves.push_back(next);
          next += 16;
        }
      }
    }
    for (const auto& [type, ids] : tree) {
      for (const auto& [id, langs] : ids) {
        for (const auto& [lang, data] : langs) {
          next = AlignUp(next, 4);
          datas.push_back(next);
          next += Narrow(data->size());
        }
      }
    }
    Bytes d(next, 0);
    // Writes only the count of entries with numeric ids; the count of named entries before it
    // stays 0.
    auto dirHeader = [&d](std::uint32_t at, std::size_t n) { PutU16(d, at + 14, static_cast<std::uint16_t>(n)); };
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    dirHeader(0, tree.size());
    // Running indexes into the offset lists. They are correct only because this walk visits the
    // maps in the same order as the passes that filled the lists.
    std::size_t ti = 0, ii = 0, li = 0;
    for (const auto& [type, ids] : tree) {
      PutU32(d, 16 + 8 * ti, type);
      // The top bit says the offset leads to another directory. Language entries lack it and lead
      // to a data entry. These offsets count from the start of the section.
      PutU32(d, 16 + 8 * ti + 4, kSubdirectory | typeDirs[ti]);
      dirHeader(typeDirs[ti], ids.size());
      std::size_t k = 0;
      for (const auto& [id, langs] : ids) {
        PutU32(d, typeDirs[ti] + 16 + 8 * k, id);
        PutU32(d, typeDirs[ti] + 16 + 8 * k + 4, kSubdirectory | idDirs[ii]);
        dirHeader(idDirs[ii], langs.size());
        std::size_t m = 0;
        for (const auto& [lang, data] : langs) {
          PutU32(d, idDirs[ii] + 16 + 8 * m, lang);
          PutU32(d, idDirs[ii] + 16 + 8 * m + 4, leaves[li]);
          // The data entry is the exception: it holds an RVA, not an offset from the start of the
          // section.
          PutU32(d, leaves[li], resourceRva + datas[li]);
          PutU32(d, leaves[li] + 4, Narrow(data->size()));
          std::copy(data->begin(), data->end(), d.begin() + datas[li]);
          ++m;
          ++li;
        }
        ++k;
        ++ii;
      }
      ++ti;
    }
    resourceSize = Narrow(d.size());
    BuiltSection s;
    s.name = ".rsrc";
    s.rva = resourceRva;
    s.virtualSize = resourceSize;
    s.data = std::move(d);
    sections.push_back(std::move(s));
  }

  // The CLR header and the metadata root after it.
  std::uint32_t clrRva = 0;
  if (m_clr) {
    clrRva = nextSectionRva();
    constexpr std::uint32_t kClrHeaderSize = 72;
    // The version string is stored with a NUL and padded to 4: "v4.0.30319" takes 11 bytes and is
    // stored as 12.
    const std::uint32_t versionLength = AlignUp(Narrow(m_clr->runtimeVersion.size() + 1), 4);
    // Sixteen bytes before the string, and 4 after it for the flags and the stream count. Those
    // stay 0, so the metadata declares no streams.
    const std::uint32_t metadataSize = 16 + versionLength + 4;
    Bytes d(kClrHeaderSize + metadataSize, 0);
    PutU32(d, 0, kClrHeaderSize);
    PutU16(d, 4, m_clr->major);
    PutU16(d, 6, m_clr->minor);
    PutU32(d, 8, clrRva + kClrHeaderSize);
    PutU32(d, 12, metadataSize);
    PutU32(d, 16, m_clr->flags);
    PutU32(d, kClrHeaderSize, 0x424A5342);  // "BSJB"
    PutU16(d, kClrHeaderSize + 4, 1);
    PutU16(d, kClrHeaderSize + 6, 1);
    PutU32(d, kClrHeaderSize + 12, versionLength);
    PutBytes(d, kClrHeaderSize + 16, m_clr->runtimeVersion);
    BuiltSection s;
    s.name = ".cormeta";
    s.rva = clrRva;
    s.virtualSize = Narrow(d.size());
    s.data = std::move(d);
    sections.push_back(std::move(s));
  }

  // The debug directory and the CodeView record it points at. The entry's
  // PointerToRawData is filled in once the section has its place in the file.
  std::uint32_t debugRva = 0;
  std::uint32_t debugSize = 0;
  std::uint32_t codeViewRecord = 0;
  if (m_codeView) {
    debugRva = nextSectionRva();
    constexpr std::uint32_t kDebugEntrySize = 28;
    // A reproducible image gets a second debug entry that has a type but no data.
    const std::uint32_t entries = m_codeView->reproducible ? 2 : 1;
    debugSize = entries * kDebugEntrySize;
    codeViewRecord = debugSize;
    Bytes d(codeViewRecord, 0);
    // The record is the signature, the 16-byte GUID, the age and the path with its NUL, so the
    // path starts 24 bytes in. It directly follows the debug entries, at 28 or 56.
    PutBytes(d, codeViewRecord, "RSDS");
    for (std::size_t i = 0; i < 16; ++i) PutU8(d, codeViewRecord + 4 + i, m_codeView->guid[i]);
    PutU32(d, codeViewRecord + 20, m_codeView->age);
    PutBytes(d, codeViewRecord + 24, m_codeView->pdbPath);
    PutU8(d, codeViewRecord + 24 + m_codeView->pdbPath.size(), 0);
    PutU32(d, 4, m_nTimeStamp);
    PutU32(d, 12, 2);  // IMAGE_DEBUG_TYPE_CODEVIEW
    // The size covers the record alone, not the debug entries in front of it.
    PutU32(d, 16, Narrow(d.size() - codeViewRecord));
    PutU32(d, 20, debugRva + codeViewRecord);
    if (m_codeView->reproducible) PutU32(d, kDebugEntrySize + 12, 16);  // IMAGE_DEBUG_TYPE_REPRO
    BuiltSection s;
    s.name = ".dbgdir";
    s.rva = debugRva;
    s.virtualSize = Narrow(d.size());
    s.data = std::move(d);
    sections.push_back(std::move(s));
  }

  // Header sizes and file layout.
  const std::uint32_t nt = m_nLfaNew;
  const std::uint32_t fileHeader = nt + 4;
  const std::uint32_t opt = fileHeader + kFileHeaderSize;
  // With the PE header at 0x80, a PE32+ image has its optional header at 0x98 and its section
  // table at 0x188. Two sections end the headers at 0x1D8, which rounds up to 0x200.
  const std::uint32_t sectionTable = opt + optSize;
  const std::uint32_t headersEnd =
      sectionTable + Narrow(sections.size() * kSectionHeaderSize);
  const std::uint32_t sizeOfHeaders = AlignUp(headersEnd, kFileAlignment);

  std::uint32_t filePos = sizeOfHeaders;
  std::uint32_t imageEnd = AlignUp(sizeOfHeaders, kSectionAlignment);
  std::uint32_t sizeOfCode = 0;
  std::uint32_t sizeOfData = 0;
  std::uint32_t baseOfCode = 0;
  std::uint32_t baseOfData = 0;
  std::uint32_t entryPoint = 0;
  for (BuiltSection& s : sections) {
    s.rawSize = AlignUp(Narrow(s.data.size()), kFileAlignment);
    // A section without contents takes no room in the file, and its pointer is 0 by convention.
    s.rawPointer = s.rawSize == 0 ? 0 : filePos;
    filePos += s.rawSize;
    // The image size must cover the section that ends highest in memory, which need not be the
    // last in the table.
    imageEnd = std::max(imageEnd, AlignUp(s.rva + std::max({s.virtualSize, s.rawSize, 1u}),
                                          kSectionAlignment));
    // Only a section with exactly the code flags counts as code. The first such section also
    // supplies the entry point, its first byte, for programs and DLLs alike.
    if (s.characteristics == kSectionCode) {
      sizeOfCode += s.rawSize;
      if (baseOfCode == 0) {
        baseOfCode = s.rva;
        entryPoint = s.rva;
      }
    } else {
      sizeOfData += s.rawSize;
      if (baseOfData == 0) {
        baseOfData = s.rva;
      }
    }
  }

  // The buffer has its full size from the start, zero filled, so the padding after the headers and
  // after each section needs no writing.
  Bytes b(filePos, 0);
  PutDosHeader(b, std::min<std::uint32_t>(nt, sizeOfHeaders), 0x40);
  if (m_strDosText) {
    PutBytes(b, kDosHeaderSize, *m_strDosText);
    PutU8(b, kDosHeaderSize + m_strDosText->size(), 0);
  } else {
    PutDosStub(b, nt, "This program cannot be run in DOS mode.\r\r\n$");
  }

  // NT signature and COFF file header.
  PutBytes(b, nt, std::string("PE\0\0", 4));
  std::uint16_t characteristics = kFileExecutableImage;
  characteristics |= m_bPlus ? kFileLargeAddressAware : kFile32BitMachine;
  if (m_bDll) {
    characteristics |= kFileDll;
  }
  // Applied last, so the caller's value replaces the derived bits and is not combined with them.
  if (m_nCharacteristics) characteristics = *m_nCharacteristics;
  PutU16(b, fileHeader + 0, m_bPlus ? 0x8664 : 0x14C);  // Machine
  PutU16(b, fileHeader + 2, static_cast<std::uint16_t>(sections.size()));
  PutU32(b, fileHeader + 4, m_nTimeStamp);  // TimeDateStamp
  PutU32(b, fileHeader + 8, 0);   // PointerToSymbolTable
  PutU32(b, fileHeader + 12, 0);  // NumberOfSymbols
  PutU16(b, fileHeader + 16, optSize);
  PutU16(b, fileHeader + 18, characteristics);

  // Optional header.
  PutU16(b, opt + 0, m_bPlus ? kMagicPe32Plus : kMagicPe32);
  PutU8(b, opt + 2, 14);  // linker version
  PutU8(b, opt + 3, 0);
  PutU32(b, opt + 4, sizeOfCode);
  PutU32(b, opt + 8, sizeOfData);
  PutU32(b, opt + 12, 0);  // SizeOfUninitializedData
  PutU32(b, opt + 16, entryPoint);
  PutU32(b, opt + 20, baseOfCode);
  // PE32+ has no BaseOfData; its 64-bit image base takes up the space of both PE32 fields. The
  // fields from offset 32 to 71 therefore stand at the same place in both formats.
  if (m_bPlus) {
    PutU64(b, opt + 24, Base());
  } else {
    PutU32(b, opt + 24, baseOfData);
    PutU32(b, opt + 28, static_cast<std::uint32_t>(Base()));
  }
  PutU32(b, opt + 32, kSectionAlignment);
  PutU32(b, opt + 36, kFileAlignment);
  PutU16(b, opt + 40, m_nSubsystemMajor);  // operating system version
  PutU16(b, opt + 42, m_nSubsystemMinor);
  PutU16(b, opt + 44, 0);  // image version
  PutU16(b, opt + 46, 0);
  PutU16(b, opt + 48, m_nSubsystemMajor);
  PutU16(b, opt + 50, m_nSubsystemMinor);
  PutU32(b, opt + 52, 0);  // Win32VersionValue
  PutU32(b, opt + 56, imageEnd);
  PutU32(b, opt + 60, sizeOfHeaders);
  PutU32(b, opt + 64, 0);  // CheckSum
  // From here on the offsets differ again, because the four stack and heap sizes are 64-bit in
  // PE32+. That moves the directories from offset 96 to 112.
  PutU16(b, opt + 68, m_nSubsystemKind);
  PutU16(b, opt + 70, m_nDllCharacteristics);
  std::uint32_t dirs = 0;
  if (m_bPlus) {
    PutU64(b, opt + 72, 0x100000);  // stack reserve
    PutU64(b, opt + 80, 0x1000);    // stack commit
    PutU64(b, opt + 88, 0x100000);  // heap reserve
    PutU64(b, opt + 96, 0x1000);    // heap commit
    PutU32(b, opt + 104, 0);        // LoaderFlags
    PutU32(b, opt + 108, m_nRvaAndSizes);
    dirs = opt + 112;
  } else {
    PutU32(b, opt + 72, 0x100000);
    PutU32(b, opt + 76, 0x1000);
    PutU32(b, opt + 80, 0x100000);
    PutU32(b, opt + 84, 0x1000);
    PutU32(b, opt + 88, 0);
    PutU32(b, opt + 92, m_nRvaAndSizes);
    dirs = opt + 96;
  }
  // Tests for actual imports, not for the section: an import section asked for without imports
  // gets no directory entries.
  if (!m_imports.empty()) {
    PutU32(b, dirs + 8 * kImportDirectory, importRva);
    PutU32(b, dirs + 8 * kImportDirectory + 4, imports.descriptorsSize);
    PutU32(b, dirs + 8 * kIatDirectory, importRva + imports.iatOffset);
    PutU32(b, dirs + 8 * kIatDirectory + 4, imports.iatSize);
  }

  if (m_bExportDir) {
    PutU32(b, dirs + 8 * kExportDirectory, exportRva);
    PutU32(b, dirs + 8 * kExportDirectory + 4, exportSize);
  }
  if (!m_delays.empty()) {
    PutU32(b, dirs + 8 * kDelayImportDirectory, delayRva);
    PutU32(b, dirs + 8 * kDelayImportDirectory + 4, delaySize);
  }
  if (!m_resources.empty()) {
    // Directory 2 is the resource table, 4 the certificate table, 6 the debug directory and 14 the
    // CLR header. Directories that are not in use stay zero.
    PutU32(b, dirs + 8 * 2, resourceRva);
    PutU32(b, dirs + 8 * 2 + 4, resourceSize);
  }
  if (m_clr) {
    PutU32(b, dirs + 8 * 14, clrRva);
    PutU32(b, dirs + 8 * 14 + 4, 72);
  }
  if (m_codeView) {
    PutU32(b, dirs + 8 * 6, debugRva);
    PutU32(b, dirs + 8 * 6 + 4, debugSize);
  }

  // Section table and section contents.
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const BuiltSection& s = sections[k];
    const std::size_t h = sectionTable + k * kSectionHeaderSize;
    // The name field has 8 bytes and no NUL when all are used; a longer name is cut so that it
    // does not run into the size field.
    PutBytes(b, h, s.name.substr(0, 8));
    PutU32(b, h + 8, s.virtualSize);
    PutU32(b, h + 12, s.rva);
    PutU32(b, h + 16, s.rawSize);
    PutU32(b, h + 20, s.rawPointer);
    PutU32(b, h + 36, s.characteristics);
    std::copy(s.data.begin(), s.data.end(), b.begin() + s.rawPointer);
    // Offset 24 of the first debug entry is the record's file position, which did not exist when
    // the section was built. The debug section is recognised by its address, which nextSectionRva
    // placed past the sections before it.
    if (m_codeView && s.rva == debugRva) PutU32(b, s.rawPointer + 24, s.rawPointer + codeViewRecord);
  }

  if (m_nCertificateSize) {
    // The certificate follows the last section, on an 8-byte boundary, and belongs to no section.
    // Its directory entry therefore holds a file offset where the others hold an RVA.
    const std::uint32_t at = AlignUp(Narrow(b.size()), 8);
    b.resize(at + *m_nCertificateSize, 0);
    PutU32(b, at, *m_nCertificateSize);
    PutU16(b, at + 4, 0x0200);  // WIN_CERT_REVISION_2_0
    PutU16(b, at + 6, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
    PutU32(b, dirs + 8 * 4, at);
    PutU32(b, dirs + 8 * 4 + 4, *m_nCertificateSize);
  }

  // Written last so that it holds even when LfaNew puts the new headers on top of the DOS header
  // and they cover this field.
  PutU32(b, 0x3C, nt);  // e_lfanew
  return b;
}

// The PeLayout functions return file offsets worked out from the image's present bytes, so
// damaging a field changes what later calls return. Take the offsets you need before overwriting a
// field they depend on.
std::uint32_t PeLayout::NtHeader(const Bytes& b) { return GetU32(b, 0x3C); }

std::uint32_t PeLayout::FileHeader(const Bytes& b) { return NtHeader(b) + 4; }

std::uint32_t PeLayout::OptionalHeader(const Bytes& b) {
  return FileHeader(b) + kFileHeaderSize;
}

// Returns where the count is stored, not the count itself; read it with GetU32.
std::uint32_t PeLayout::NumberOfRvaAndSizes(const Bytes& b) {
  const std::uint32_t opt = OptionalHeader(b);
  return opt + (GetU16(b, opt) == kMagicPe32Plus ? 108 : 92);
}

// The directories follow the count directly. The index is not checked against the count, so an
// entry can be found even when the image declares fewer.
std::uint32_t PeLayout::DataDirectory(const Bytes& b, int index) {
  return NumberOfRvaAndSizes(b) + 4 + 8 * static_cast<std::uint32_t>(index);
}

// Uses the optional header size stored in the file header, as a loader does, and not the fixed
// size Build writes.
std::uint32_t PeLayout::SectionTable(const Bytes& b) {
  return OptionalHeader(b) + GetU16(b, FileHeader(b) + 16);
}

std::uint32_t PeLayout::SectionHeader(const Bytes& b, int k) {
  return SectionTable(b) + kSectionHeaderSize * static_cast<std::uint32_t>(k);
}

// Finds the first section that contains the address and turns the distance from its start into a
// file offset. For a section at 0x2000 stored at 0x400, 0x2010 gives 0x410. The larger of the
// virtual and raw sizes counts as the section's extent; an address in no section throws, and so
// does a headers address.
std::uint32_t PeLayout::RvaToOffset(const Bytes& b, std::uint32_t rva) {
  const int count = GetU16(b, FileHeader(b) + 2);
  for (int k = 0; k < count; ++k) {
    const std::uint32_t h = SectionHeader(b, k);
    const std::uint32_t va = GetU32(b, h + 12);
    const std::uint32_t size = std::max(GetU32(b, h + 8), GetU32(b, h + 16));
    if (rva >= va && rva - va < size) {
      return GetU32(b, h + 20) + (rva - va);
    }
  }
  throw std::runtime_error("RVA " + std::to_string(rva) + " lies in no section");
}

// The index is not checked: with i equal to the number of imports, this gives the zero descriptor
// that ends the list.
std::uint32_t PeLayout::ImportDescriptor(const Bytes& b, int i) {
  const std::uint32_t rva = GetU32(b, DataDirectory(b, kImportDirectory));
  return RvaToOffset(b, rva) + kImportDescriptorSize * static_cast<std::uint32_t>(i);
}

std::uint32_t PeLayout::ImportName(const Bytes& b, int i) {
  return RvaToOffset(b, GetU32(b, ImportDescriptor(b, i) + 12));
}

std::uint32_t PeLayout::Directory(const Bytes& b, int index) {
  return RvaToOffset(b, GetU32(b, DataDirectory(b, index)));
}

// ---------------------------------------------------------------------------
// NE

NeImage::NeImage() = default;

NeImage& NeImage::Module(std::string name) {
  m_modules.push_back(std::move(name));
  return *this;
}

NeImage& NeImage::ExpectedWindows(std::uint8_t major, std::uint8_t minor) {
  m_nExpMajor = major;
  m_nExpMinor = minor;
  return *this;
}

NeImage& NeImage::Lfarlc(std::uint16_t v) {
  m_nLfarlc = v;
  return *this;
}

// Sets where the NE header stands in the file. The DOS stub is left out when it does not fit below
// this offset.
NeImage& NeImage::HeaderOffset(std::uint32_t h) {
  m_nHeader = h;
  return *this;
}

NeImage& NeImage::Dll(bool isDll) {
  m_bDll = isDll;
  return *this;
}

NeImage& NeImage::Name(std::string name) {
  m_strName = std::move(name);
  return *this;
}

// Lays out the tables first, as offsets from the NE header, then writes them into a growing
// buffer. The order in the file is header, segment table, resident names, module references,
// imported names, entry table, non-resident names, then the two segments on 512-byte boundaries.
Bytes NeImage::Build() const {
  auto checkName = [](const std::string& s) {
    // NE names are stored behind a length byte, so 255 is the most that fits.
    if (s.size() > 255) {
      throw std::invalid_argument("NE name longer than 255 characters: " + s.substr(0, 32) + "...");
    }
  };
  checkName(m_strName);
  for (const std::string& m : m_modules) {
    checkName(m);
  }
  const std::string description = m_strName + " sample module";
  // The description adds 14 characters to the name, so the module's own name can in fact be at
  // most 241 characters long.
  checkName(description);

  constexpr std::uint16_t kSegments = 2;  // code, data
  constexpr std::uint16_t kSegmentTableOff = kNeHeaderSize;
  constexpr std::uint16_t kShift = 9;
  static constexpr std::uint8_t kCode[] = {0x31, 0xC0, 0xCB};  // xor ax, ax; retf
  constexpr std::uint16_t kDataSize = 16;

  // Tables, as offsets from H.
  const std::uint32_t rsrc = kSegmentTableOff + 8u * kSegments;
  const std::uint32_t res = rsrc;  // empty resource table
  // A length byte, the name, its 16-bit ordinal and a zero byte that ends the table. The
  // non-resident table below has the same form.
  const std::uint32_t resSize = 1 + Narrow(m_strName.size()) + 2 + 1;
  const std::uint32_t mod = res + resSize;
  const std::uint32_t imp = mod + 2 * Narrow(m_modules.size());
  // The imported names start with an empty one, so the first real name is at offset 1. KERNEL and
  // USER get offsets 1 and 8, and the table is 13 bytes long.
  std::uint32_t impSize = 1;
  std::vector<std::uint32_t> nameOffsets;
  for (const std::string& m : m_modules) {
    nameOffsets.push_back(impSize);
    impSize += 1 + Narrow(m.size());
  }
  const std::uint32_t ent = imp + impSize;
  const std::uint32_t entSize = 2;
  const std::uint32_t nonResOff = ent + entSize;
  const std::uint32_t nonResSize = 1 + Narrow(description.size()) + 2 + 1;
  // These offsets go into 16-bit fields. The tables have ascending offsets and so do the names, so
  // testing the last name is enough for all names.
  for (std::uint32_t v : {mod, imp, ent, nameOffsets.empty() ? 0u : nameOffsets.back()}) {
    if (v > 0xFFFF) {
      throw std::invalid_argument("NE tables larger than 64 KiB");
    }
  }

  const std::uint32_t h = m_nHeader;
  // The one table the header locates from the start of the file and not from the NE header, hence
  // the added h and the 32-bit field.
  const std::uint32_t nonRes = h + nonResOff;  // absolute file offset
  // The segment table stores positions in units of 1 << kShift, here 512 bytes, so segments must
  // start on such boundaries. The 3 bytes of code fit in one unit, and the data takes the next.
  const std::uint32_t codeOff = AlignUp(nonRes + nonResSize, 1u << kShift);
  const std::uint32_t dataOff = codeOff + (1u << kShift);

  Bytes b;
  PutDosHeader(b, h, m_nLfarlc);
  PutDosStub(b, h, "This program requires Windows.\r\n$");

  // NE header.
  PutBytes(b, h, "NE");
  PutU8(b, h + 2, 5);  // linker version 5.10
  PutU8(b, h + 3, 10);
  PutU16(b, h + 4, static_cast<std::uint16_t>(ent));
  PutU16(b, h + 6, static_cast<std::uint16_t>(entSize));
  PutU32(b, h + 8, 0);  // CRC
  // Library: single shared data; program: per-instance data. Both use the
  // windowing API.
  PutU16(b, h + 12, m_bDll ? 0x8301 : 0x0302);
  PutU16(b, h + 14, 2);                        // automatic data segment
  PutU16(b, h + 16, m_bDll ? 0 : 0x0400);      // heap
  PutU16(b, h + 18, m_bDll ? 0 : 0x2000);      // stack
  PutU32(b, h + 20, 0x00010000);               // CS:IP = 1:0000
  PutU32(b, h + 24, m_bDll ? 0 : 0x00020000);  // SS:SP = 2:0000 (top of stack)
  PutU16(b, h + 28, kSegments);
  PutU16(b, h + 30, static_cast<std::uint16_t>(m_modules.size()));
  PutU16(b, h + 32, static_cast<std::uint16_t>(nonResSize));
  PutU16(b, h + 34, kSegmentTableOff);
  PutU16(b, h + 36, static_cast<std::uint16_t>(rsrc));
  // The resource table offset equals that of the resident names after it, which is how a module
  // without resources is marked.
  PutU16(b, h + 38, static_cast<std::uint16_t>(res));
  PutU16(b, h + 40, static_cast<std::uint16_t>(mod));
  PutU16(b, h + 42, static_cast<std::uint16_t>(imp));
  PutU32(b, h + 44, nonRes);
  PutU16(b, h + 48, 0);  // movable entries
  PutU16(b, h + 50, kShift);
  PutU16(b, h + 52, 0);  // resource segments
  PutU8(b, h + 54, 2);   // Windows
  PutU8(b, h + 55, 0);
  PutU16(b, h + 56, 0);
  PutU16(b, h + 58, 0);
  PutU16(b, h + 60, 0);
  PutU8(b, h + 62, m_nExpMinor);
  PutU8(b, h + 63, m_nExpMajor);

  // Segment table: code (moveable, preload), data (moveable, preload).
  const std::uint32_t seg = h + kSegmentTableOff;
  PutU16(b, seg + 0, static_cast<std::uint16_t>(codeOff >> kShift));
  PutU16(b, seg + 2, sizeof kCode);
  PutU16(b, seg + 4, 0x0050);
  PutU16(b, seg + 6, sizeof kCode);
  PutU16(b, seg + 8, static_cast<std::uint16_t>(dataOff >> kShift));
  PutU16(b, seg + 10, kDataSize);
  PutU16(b, seg + 12, 0x0051);
  PutU16(b, seg + 14, kDataSize);

  // Resident names: the module's own name as ordinal 0.
  PutU8(b, h + res, static_cast<std::uint8_t>(m_strName.size()));
  PutBytes(b, h + res + 1, m_strName);
  PutU16(b, h + res + 1 + m_strName.size(), 0);
  PutU8(b, h + res + 3 + m_strName.size(), 0);

  // Module references and imported names.
  PutU8(b, h + imp, 0);
  for (std::size_t i = 0; i < m_modules.size(); ++i) {
    // The module reference is an offset into the imported names, where a length byte and the
    // unterminated name stand.
    PutU16(b, h + mod + 2 * i, static_cast<std::uint16_t>(nameOffsets[i]));
    PutU8(b, h + imp + nameOffsets[i], static_cast<std::uint8_t>(m_modules[i].size()));
    PutBytes(b, h + imp + nameOffsets[i] + 1, m_modules[i]);
  }

  // Entry table: no bundles.
  PutU16(b, h + ent, 0);

  // Non-resident names: the description as ordinal 0.
  PutU8(b, nonRes, static_cast<std::uint8_t>(description.size()));
  PutBytes(b, nonRes + 1, description);
  PutU16(b, nonRes + 1 + description.size(), 0);
  PutU8(b, nonRes + 3 + description.size(), 0);

  // Segment data.
  for (std::size_t i = 0; i < sizeof kCode; ++i) {
    PutU8(b, codeOff + i, kCode[i]);
  }
  // The data segment has no contents to write; growing the buffer gives it its 16 zero bytes and
  // ends the file there.
  Grow(b, dataOff, kDataSize);

  PutU32(b, 0x3C, h);  // e_lfanew
  return b;
}

std::uint32_t NeLayout::Header(const Bytes& b) { return GetU16(b, 0x3C); }

// The header stores its table offsets relative to itself, so h is added to get a position in the
// file.
std::uint32_t NeLayout::ModuleTable(const Bytes& b) {
  const std::uint32_t h = Header(b);
  return h + GetU16(b, h + 40);
}

std::uint32_t NeLayout::ImportedNames(const Bytes& b) {
  const std::uint32_t h = Header(b);
  return h + GetU16(b, h + 42);
}

// ---------------------------------------------------------------------------
// Other MZ files

Bytes MzOnly() {
  // A DOS program that exits at once. e_lfanew points at its code, which is
  // neither a PE nor an NE signature.
  Bytes b;
  PutDosHeader(b, 0x80, 0x40);
  static constexpr std::uint8_t kCode[] = {0xB8, 0x00, 0x4C, 0xCD, 0x21};  // mov ax,4C00h; int 21h
  for (std::size_t i = 0; i < sizeof kCode; ++i) {
    PutU8(b, kDosHeaderSize + i, kCode[i]);
  }
  PutU32(b, 0x3C, kDosHeaderSize);
  // Pads the file to the 0x80 bytes the DOS header declares, since the code alone ends at 0x45.
  Grow(b, 0, 0x80);
  return b;
}

// Builds a linear executable that is only a header: the DOS part and stub, then 0xC4 bytes of
// which a few identifying fields are set and the rest stay 0. It has no objects or pages, and the
// file is 0x80 + 0xC4 = 0x144 bytes long.
Bytes LeImage() {
  constexpr std::uint32_t kHeader = 0x80;
  constexpr std::uint32_t kLeHeaderSize = 0xC4;
  Bytes b;
  PutDosHeader(b, kHeader, 0x40);
  PutDosStub(b, kHeader, "This program requires Windows.\r\n$");
  PutBytes(b, kHeader, "LE");
  PutU8(b, kHeader + 2, 0);       // little-endian bytes
  PutU8(b, kHeader + 3, 0);       // little-endian words
  PutU32(b, kHeader + 4, 0);      // format level
  PutU16(b, kHeader + 8, 2);      // 80386
  PutU16(b, kHeader + 10, 4);     // Windows 386
  PutU32(b, kHeader + 0x28, 0x1000);  // page size
  Grow(b, 0, kHeader + kLeHeaderSize);
  PutU32(b, 0x3C, kHeader);
  return b;
}

}  // namespace velkin::imagegen
