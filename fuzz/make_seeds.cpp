// make_seeds DIR: writes the seed corpus of fuzz_image and fuzz_tables into DIR: sound PE32,
// PE32+ and NE images, damaged variants of each, and tables that share
// their bytes many times over, all from the image builder. make_seeds --apiset DIR: the same for fuzz_apiset: API-set
// schemas of each version, bare and in a DLL, sound and damaged.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/imagegen/ApiSetGen.h"
#include "tools/imagegen/ImageGen.h"
#include "tools/imagegen/SharedTables.h"

namespace {

using velkin::imagegen::Bytes;
using velkin::imagegen::NeImage;
using velkin::imagegen::NeLayout;
using velkin::imagegen::PeImage;
using velkin::imagegen::PeLayout;
using velkin::imagegen::PutU16;
using velkin::imagegen::PutU32;

// Sound images are built first and kept, because the damaged variants further down are made from
// copies of them. A failure leaves as an exception for main to report, and seeds written before it
// stay in the directory.
void WriteSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const Bytes& bytes) {
    velkin::imagegen::WriteFile((dir / name).string(), bytes);
  };

  const Bytes pe32 = PeImage::Pe32()
                         .Section(".data", 0x2000, 0x100)
                         .Import("KERNEL32.dll", {"ExitProcess"})
                         .Import("USER32.dll", {"MessageBoxA"})
                         .Import("MISSING.dll")
                         .Build();
  const Bytes pe32Plus = PeImage::Pe32Plus()
                             .Dll()
                             .ImportSection(".rdata")
                             .Import("KERNEL32.dll", {"ExitProcess"})
                             .Import("msvcrt.dll", {"memset", "memcpy"})
                             .Build();
  const Bytes ne = NeImage().Name("OLD16").Module("KERNEL").Module("USER").Module("GDI").Build();
  write("pe32.exe", pe32);
  write("pe32plus.dll", pe32Plus);
  write("ne.exe", ne);
  write("mz.exe", velkin::imagegen::MzOnly());
  write("le.exe", velkin::imagegen::LeImage());
  // Two data directories reach just far enough for imports, which are entry 1. Later ones, such as
  // resources (2) or delay-load (13), lie past the declared count.
  write("pe32-few-dirs.exe", PeImage::Pe32().NumberOfRvaAndSizes(2).Import("A.dll").Build());

  // Damaged in one field each.
  auto damaged = [&](const std::string& name, Bytes b, auto damage) {
    // b is a copy of the caller's image, so one sound image can serve many variants and each
    // carries only its own damage.
    damage(b);
    write(name, b);
  };
  // The first pair spells out its type so that the list's element type can be deduced; the second
  // then converts to it.
  for (const auto& [tag, image] : {std::pair<std::string, const Bytes*>{"pe32", &pe32}, {"pe32plus", &pe32Plus}}) {
    damaged(tag + "-name-rva-past-end", *image,
            [](Bytes& b) { PutU32(b, PeLayout::ImportDescriptor(b, 0) + 12, 0x7FFFFFF0); });
    // A descriptor is 20 bytes, so the end of the first one, 0xFFFFFFF0 + 20, comes to 4 in 32-bit
    // arithmetic.
    damaged(tag + "-import-dir-wraps", *image,
            [](Bytes& b) { PutU32(b, PeLayout::DataDirectory(b, 1), 0xFFFFFFF0); });
    damaged(tag + "-section-raw-wraps", *image, [](Bytes& b) {
      PutU32(b, PeLayout::SectionHeader(b, 1) + 20, 0xFFFFFFF0);
      // The raw size is set along with the raw offset so that their sum is sure to wrap:
      // 0xFFFFFFF0 + 0x100 gives 0xF0 in 32 bits. A size below 16 would not wrap.
      PutU32(b, PeLayout::SectionHeader(b, 1) + 16, 0x100);
    });
    // The section count: 65535 headers of 40 bytes would need 2,621,400 bytes.
    damaged(tag + "-many-sections", *image, [](Bytes& b) { PutU16(b, PeLayout::FileHeader(b) + 2, 0xFFFF); });
    damaged(tag + "-no-terminator", *image, [](Bytes& b) {
      // Finds the descriptor whose name RVA is 0, which ends the list; with the three imports of
      // pe32, last becomes 3. The loop has no other bound, so it needs an image that is still
      // terminated.
      int last = 0;
      while (velkin::imagegen::GetU32(b, PeLayout::ImportDescriptor(b, last) + 12) != 0) ++last;
      // All 20 bytes are filled, so no field of the old terminator is left 0 and a reader goes on
      // into whatever follows it.
      for (std::uint32_t i = 0; i < 20; ++i) b[PeLayout::ImportDescriptor(b, last) + i] = 0xAB;
    });
    // The header offset itself is inside the file, but only two of the four signature bytes fit
    // after it.
    damaged(tag + "-lfanew-at-end", *image, [](Bytes& b) { PutU32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); });
    damaged(tag + "-half", *image, [](Bytes& b) { b.resize(b.size() / 2); });
  }
  // Function tables: entries by name and by ordinal, a lookup table left 0,
  // delay-load descriptors of both forms, exports with forwarders.
  for (const bool plus : {false, true}) {
    using velkin::imagegen::Thunk;
    PeImage image = plus ? PeImage::Pe32Plus() : PeImage::Pe32();
    // With base 1, ordinal 6 takes address table slot 5, and the skipped ordinal 5 leaves slot 4
    // as a gap. Ordinal 2 has no name, so it can be found by ordinal only; "MOD.#12" forwards to
    // an ordinal instead of a name.
    image.Dll()
        .ImageBase(0x400000)
        .ImportThunks("KERNEL32.dll", {Thunk::Name("CreateFileA", 123), Thunk::Ordinal(12)})
        .ImportThunks("old.dll", {Thunk::Name("Legacy", 7)}, false)
        .DelayImport("libdelayed.dll", {Thunk::Name("later", 5), Thunk::Ordinal(3)})
        .DelayImport("version.dll", {Thunk::Name("GetFileVersionInfoA", 2)}, false)
        .ExportName("libver.dll")
        .OrdinalBase(1)
        .Export({1, "old_fn", 0x1000, ""})
        .Export({2, "", 0x1001, ""})
        .Export({3, "Alloc", 0, "NTDLL.RtlAllocateHeap"})
        .Export({4, "HeapAlloc", 0, "api-ms-win-core-heap-l1-1-0.HeapAlloc"})
        .Export({6, "ByOrdinal", 0, "MOD.#12"});
    const Bytes tables = image.Build();
    const std::string tag = plus ? "tables64" : "tables32";
    write(tag + ".dll", tables);
    // The number of address table slots. At four bytes each, the table's size wraps to 0xFFFFFFFC
    // in 32 bits.
    damaged(tag + "-export-count", tables, [](Bytes& b) { PutU32(b, PeLayout::Directory(b, 0) + 20, 0xFFFFFFFF); });
    damaged(tag + "-name-count", tables, [](Bytes& b) { PutU32(b, PeLayout::Directory(b, 0) + 24, 0xFFFFFFFF); });
    // Attributes of 0 mark the older delay-load form, whose fields are virtual addresses, so the
    // first descriptor's RVAs are read as the wrong kind of address.
    damaged(tag + "-delay-attributes", tables, [](Bytes& b) { PutU32(b, PeLayout::Directory(b, 13), 0); });
    damaged(tag + "-half", tables, [](Bytes& b) { b.resize(b.size() / 2); });
  }
  // Tables that refer to the same bytes over and over: descriptors sharing
  // one lookup table of one long name, many names shared by many
  // descriptors, export name pointers sharing one name or overlapping,
  // address table slots sharing one forwarder string. Each
  // names hundreds of times its size and fits in the harnesses' max_len.
  {
    using velkin::imagegen::SharedImports;
    using velkin::imagegen::SharedImportsDef;
    // These seeds press on the totals fuzz_tables checks: entries within a quarter of the input's
    // size, name bytes within its size. Here 12000 entries of a 4000-character name come to 48
    // million characters.
    SharedImportsDef one;
    one.entries = 12000;
    one.nameChars = 4000;
    write("shared-one-long-name.exe", SharedImports(one));
    // Starts from a copy of one, so the long name stays; 256 descriptors of 8000 entries make
    // 2,048,000 entries.
    SharedImportsDef many = one;
    many.descriptors = 256;
    many.entries = 8000;
    write("shared-table-256.exe", SharedImports(many));
    many.plus = true;
    many.oneModule = true;
    // Halved because a 64-bit thunk takes eight bytes instead of four: 4000 entries fill the same
    // 32,000 bytes as 8000 did.
    many.entries = 4000;
    write("shared-table-256-one-module64.exe", SharedImports(many));
    SharedImportsDef names;
    names.descriptors = 50;
    names.entries = 1500;
    names.names = 1500;
    names.nameChars = 30;
    write("shared-names-50.exe", SharedImports(names));
    write("shared-export-name.dll", velkin::imagegen::SharedNameExports("shared.dll", 5000, 4000));
    write("overlapping-export-names.dll", velkin::imagegen::SharedNameExports("overlap.dll", 5000, 4000, 4000));
    write("shared-forwarder.dll", velkin::imagegen::SharedForwarderExports("sharedfwd.dll", 5000, 4000));
  }
  // What a file is: a version resource in two languages, a manifest, a CLR
  // header, a CodeView record and a certificate table; damaged in the
  // resource directory (a loop, huge counts) and in the version blocks.
  {
    // Used twice: as a resource inside facts.dll, and bare as version.bin, since the resource
    // harness also parses the whole input as a version block.
    const velkin::imagegen::Bytes version = velkin::imagegen::VersionInfo(
        {1, 2, 3, 4}, {1, 2, 0, 0},
        {{"040904b0", {{"CompanyName", "Example"}, {"FileVersion", "1.2.3.4"}}},
         {"040704b0", {{"FileDescription", "Beispiel"}}}});
    const std::string manifest =
        "<assembly><dependency><dependentAssembly><assemblyIdentity name=\"A\" version=\"1.0.0.0\"/>"
        "</dependentAssembly></dependency><requestedExecutionLevel level=\"asInvoker\"/></assembly>";
    // Resource type 16 is a version and 24 a manifest. The same version block is stored under
    // languages 0x409 and 0x407, which gives the directory two language leaves.
    const Bytes facts = PeImage::Pe32Plus()
                            .Dll()
                            .Resource(16, 1, 0x409, version)
                            .Resource(16, 1, 0x407, version)
                            .Resource(24, 2, 0x409, Bytes(manifest.begin(), manifest.end()))
                            .Clr("v4.0.30319", 1)
                            .CodeView("C:\\out\\facts.pdb", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, true)
                            .Certificate(64)
                            .DosText("Wine builtin DLL")
                            .Build();
    write("facts.dll", facts);
    write("version.bin", version);
    // Offset 20 is the second half of the root's first entry, after the 16-byte header. The high
    // bit means a subdirectory and the remaining offset is 0, so the root becomes its own child.
    damaged("facts-resource-loop", facts, [](Bytes& b) { PutU32(b, PeLayout::Directory(b, 2) + 20, 0x80000000u); });
    damaged("facts-resource-counts", facts, [](Bytes& b) {
      // The counts of named and of numbered entries: together 131,070 entries of 8 bytes, about a
      // megabyte.
      PutU16(b, PeLayout::Directory(b, 2) + 12, 0xFFFF);
      PutU16(b, PeLayout::Directory(b, 2) + 14, 0xFFFF);
    });
    damaged("facts-half", facts, [](Bytes& b) { b.resize(b.size() / 2); });
    // Hits the length word of the first string table. The root block takes 6 + 32 (key) + 2
    // (padding) + 52 (fixed info) = 92 bytes, and the StringFileInfo header 6 + 30 = 36. A change
    // to the layout before that table moves this offset.
    damaged("version-table-past-block", version, [](Bytes& b) { PutU16(b, 92 + 36, 0xFFFF); });
    damaged("version-cut", version, [](Bytes& b) { b.resize(b.size() * 2 / 3); });
  }
  // The module reference count; 65535 two-byte references would take 131,070 bytes.
  damaged("ne-cmod-max", ne, [](Bytes& b) { PutU16(b, NeLayout::Header(b) + 30, 0xFFFF); });
  damaged("ne-name-past-end", ne, [](Bytes& b) { PutU16(b, NeLayout::ModuleTable(b), 0xFFF0); });
  // Only the low half of the 32-bit header offset is written, giving 65534 when the high half is
  // 0, which is past the end of so small an image.
  damaged("ne-header-past-end", ne, [](Bytes& b) { PutU16(b, 0x3C, 0xFFFE); });
  damaged("ne-half", ne, [](Bytes& b) { b.resize(b.size() / 2); });
}

// Each schema is written bare and wrapped in a DLL because fuzz_apiset reads every input both
// ways.
void WriteApiSetSeeds(const std::filesystem::path& dir) {
  using velkin::imagegen::ApiSetBuilder;
  using velkin::imagegen::ApiSetLayout;
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const Bytes& bytes) {
    velkin::imagegen::WriteFile((dir / name).string(), bytes);
  };
  // Four of these names are ones fuzz_apiset asks for, so its lookups have entries to find;
  // renaming them here means renaming them there. The heap set has a default host and another for
  // the importer kernel32.dll, and one set has no host at all.
  auto schema = [](std::uint32_t version) {
    return ApiSetBuilder(version)
        .Set("api-ms-win-crt-stdio-l1-1-0", "ucrtbase.dll")
        .Set("API-MS-Win-Core-Synch-L1-2-0", "kernelbase.dll")
        .Set("api-ms-win-core-heap-l1-1-0", {{"", "kernelbase.dll"}, {"kernel32.dll", "kernel32.dll"}})
        .Set("api-ms-win-core-none-l1-1-0", std::vector<velkin::imagegen::ApiSetValue>{})
        .Set("ext-ms-win-gdi-draw-l1-1-0", "gdi32.dll")
        .Build();
  };
  // The damage below writes at fixed offsets of the version 6 layout, so it cannot be applied to
  // the schemas of version 2 or 4.
  const Bytes v6 = schema(6);
  for (const std::uint32_t version : {2u, 4u, 6u}) {
    write("v" + std::to_string(version) + ".apiset", schema(version));
    write("v" + std::to_string(version) + ".dll", velkin::imagegen::ApiSetImage(schema(version)));
  }
  write("v6-pe32.dll", velkin::imagegen::ApiSetImage(v6, false));
  auto damaged = [&](const std::string& name, auto damage) {
    Bytes b = v6;
    damage(b);
    write(name + ".apiset", b);
    write(name + ".dll", velkin::imagegen::ApiSetImage(b));
  };
  damaged("count-huge", [](Bytes& b) { PutU32(b, 12, 0xFFFFFFFF); });
  damaged("size-past-end", [](Bytes& b) { PutU32(b, 4, static_cast<std::uint32_t>(b.size() + 4)); });
  // The offset of the entry array. Entries are 24 bytes, so the first would end at 8 after
  // wrapping.
  damaged("entries-wrap", [](Bytes& b) { PutU32(b, 16, 0xFFFFFFF0); });
  damaged("name-past-end", [](Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 0) + 4, 0x7FFFFFF0); });
  damaged("values-wrap", [](Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 2) + 16, 0xFFFFFFF0); });
  // At 20 bytes a value, this count's size wraps to 0xFFFFFFEC in 32 bits.
  damaged("value-count-huge", [](Bytes& b) { PutU32(b, ApiSetLayout::Entry(b, 2) + 20, 0xFFFFFFFF); });
  damaged("host-past-end", [](Bytes& b) { PutU32(b, ApiSetLayout::Value(b, 0, 0) + 12, 0x7FFFFFF0); });
  // The hash entry's index into the entry array, which holds only five sets.
  damaged("hash-index-wrong", [](Bytes& b) { PutU32(b, ApiSetLayout::HashEntry(b, 0) + 4, 0xFFFFFFFF); });
  damaged("half", [](Bytes& b) { b.resize(b.size() / 2); });
}

}  // namespace

int main(int argc, char** argv) {
  // argc is tested first, so argv[1] is read only when it exists.
  const bool apiset = argc == 3 && std::string(argv[1]) == "--apiset";
  if (argc != 2 && !apiset) {
    std::cerr << "usage: make_seeds DIR | make_seeds --apiset DIR\n";
    // Status 64 marks wrong usage, apart from the 1 returned when writing fails.
    return 64;
  }
  try {
    if (apiset) {
      WriteApiSetSeeds(argv[2]);
    } else {
      WriteSeeds(argv[1]);
    }
  } catch (const std::exception& e) {
    std::cerr << "make_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
