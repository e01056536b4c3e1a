// Images whose tables refer many times to the same few bytes: import
// descriptors that share one lookup table, lookup entries that share one
// hint/name entry, export name pointers that share one name. A reader that
// copies a name per reference, or merges the tables it meets without a
// limit, needs far more than the file's size for them. They are built by
// the image builder and then pointed at the shared bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/imagegen/ImageGen.h"

namespace velkin::imagegen {

struct SharedImportsDef {
  bool plus = false;            // PE32+ instead of PE32
  int descriptors = 1;          // import descriptors, each pointing at the one lookup table
  bool oneModule = false;       // every descriptor names "shared.dll"; else m0.dll, m1.dll, ...
  std::uint32_t entries = 1;    // entries of the lookup table
  std::uint32_t names = 1;      // distinct hint/name entries; entry i points at name i % names
  std::size_t nameChars = 16;   // length of each name (at least the digits that tell them apart)
  bool byOrdinal = false;       // the entries are ordinals 1, 2, ... instead (no names are written)
};

// A program whose descriptors all point at one lookup table of def.entries
// entries, in a section ".shared" of its own.
Bytes SharedImports(const SharedImportsDef& def);

// The function name number i (of SharedImports or SharedNameExports): its
// digits, then 'F' up to chars characters.
std::string SharedName(std::uint32_t i, std::size_t chars);

// A DLL named dllName with count exports (ordinals 1..count) whose count
// name pointers all point into the one name SharedName(0, nameChars): name
// pointer i at its byte i % spread (spread 1: all at its start; nameChars:
// names that overlap, each a suffix of the one before), naming export i + 1.
// The name pointer and ordinal tables stand in a section ".shared" of their
// own.
Bytes SharedNameExports(const std::string& dllName, std::uint32_t count, std::size_t nameChars,
                        std::uint32_t spread = 1);

// A DLL named dllName with count exports (ordinals 1..count) whose address
// table entries all point at one forwarder string of about chars
// characters, "MOD.FFF...".
Bytes SharedForwarderExports(const std::string& dllName, std::uint32_t count, std::size_t chars);

}  // namespace velkin::imagegen
