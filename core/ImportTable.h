#pragma once
// The functions an image takes from each module it imports, from the import
// directory and from the delay-load directory. Read only when asked: opening
// a document reads the module names alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMappedImage;

// Most entries read from one module's lookup table; the rest are dropped.
inline constexpr std::size_t kMaxImportedFunctions = 65536;
// Longest function name taken from a hint/name entry; a longer one is unreadable.
inline constexpr std::size_t kMaxFunctionNameChars = 4096;
// Most delay-load descriptors read.
inline constexpr std::size_t kMaxDelayModules = 1024;

struct CImportedFunction {
  bool byOrdinal = false;
  std::uint16_t ordinal = 0;  // when byOrdinal
  std::uint16_t hint = 0;     // otherwise
  std::string name;
};

struct CImportedModule {
  std::string name;
  // The name ran on past kMaxImportNameChars and is its first that many.
  bool cut = false;
  bool delay = false;
  std::vector<CImportedFunction> functions;  // in the lookup table's order
  // Entries whose name could not be read (past the end of the file, in no
  // section, without a NUL).
  std::size_t unreadable = 0;
  // The table went on past kMaxImportedFunctions entries.
  bool truncated = false;
  // The file's share of entries or of name bytes (see ReadImports) ran out
  // in this table: the rest of it was not read.
  bool cappedByFile = false;
};

// The modules of the import directory, in descriptor order, then those of
// the delay-load directory. A descriptor walk ends at the first descriptor
// whose name RVA is 0 or cannot be read, or at kMaxImportNames /
// kMaxDelayModules; a descriptor whose module name is absent, empty or
// unterminated is skipped, as in the module table. Nothing for an image that
// is not PE32 or PE32+.
//
// Descriptors may share a lookup table and entries a name, so what a file
// names can be far more than it holds. All tables together give at most as
// many entries as the file could hold one after another (its size over the
// entry's width) and names of at most as many bytes as the file has; a
// table met when either share is spent is read no further (cappedByFile).
// No linker's output comes near either share.
std::vector<CImportedModule> ReadImports(const CMappedImage& image);
