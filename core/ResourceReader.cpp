// The resource directory walk and the version and manifest readers.

#include "core/ResourceReader.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "core/ImageAddresses.h"

namespace {

// Flattens the three-level resource tree of a PE image into a list of leaves, then decodes the
// version block or manifest text that a leaf points at. FindResources drives one CWalker through
// types, ids and languages. ReadVersionInfo and ReadManifest start from its leaves, fetch the
// bytes through the image and pass them to ParseVersionInfo and ParseManifest, which need no
// image. Trouble on the way sets a damaged or truncated flag beside whatever was already
// collected.
constexpr std::uint32_t kResourceDirectory = 2;
// In an entry's first field this bit marks a name given as a string; in the second it marks a
// subdirectory instead of a data entry. The other 31 bits of the second field are an offset from
// the resource root.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint64_t kDirectoryHeaderSize = 16;
constexpr std::uint64_t kEntrySize = 8;

// The range of code picks the sequence length: 0x20AC takes the three-byte branch and gives E2 82
// AC. Surrogates are not checked here; AppendUtf16 replaces lone ones before calling.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One instance must serve a whole walk, since the seen offsets and the entry budget run across all
// levels. It holds the image by reference, so the image has to outlive it.
class CWalker {
 public:
  CWalker(const CImageAddresses& a, std::uint32_t root) : m_a(a), m_root(root) {}

  // The entries of the directory at off (from the root), each as (Name,
  // OffsetToData); false when the directory is damaged or was seen before.
  bool Entries(std::uint32_t off, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out, CResourceWalk& walk) {
    // The caller reuses its vectors, so a directory that fails must not leave the previous one's
    // entries behind.
    out.clear();
    if (!m_seen.insert(off).second) {
      walk.damaged = true;  // a loop, or two entries sharing a directory
      return false;
    }
    // Widened to 64 bits so that a large root plus a large offset cannot wrap round to a low
    // address.
    const std::uint64_t at = std::uint64_t{m_root} + off;
    const auto named = m_a.U16(at + 12);
    const auto ids = m_a.U16(at + 14);
    if (!named || !ids) {
      walk.damaged = true;
      return false;
    }
    // Two 16-bit counts of 65535 add up to 131070, which needs the wider type.
    const std::uint32_t count = std::uint32_t{*named} + *ids;
    for (std::uint32_t k = 0; k < count; ++k) {
      // Returning true lets the caller still follow the entries gathered before the budget ran
      // out.
      if (m_nRead >= kMaxResourceEntries) {
        walk.truncated = true;
        return true;
      }
      ++m_nRead;
      const std::uint64_t e = at + kDirectoryHeaderSize + kEntrySize * k;
      const auto name = m_a.U32(e);
      const auto data = m_a.U32(e + 4);
      // The count can no longer be relied on, but the entries before this one remain usable, hence
      // true.
      if (!name || !data) {
        walk.damaged = true;
        return true;
      }
      out.emplace_back(*name, *data);
    }
    return true;
  }

 private:
  const CImageAddresses& m_a;
  std::uint32_t m_root;
  // Offsets from the root, entered before the directory is read, so one that failed is not tried
  // again either.
  std::set<std::uint32_t> m_seen;
  std::size_t m_nRead = 0;
};

// One block of a version resource: [begin, end) of the view, its key, where
// its value and its children start.
struct CVersionBlock {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // As stored: UTF-16 units when type is 1, otherwise bytes.
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
  std::string key;
  std::uint64_t value = 0;
  // Equal to end when the block has no room for children.
  std::uint64_t children = 0;
};

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. Offsets are counted from the start
// of the view, so the view must begin where the version resource does.
constexpr std::uint64_t Align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }
// The terminating NUL counts, so the longest accepted key has 255 units before it.
constexpr std::size_t kMaxKeyUnits = 256;

// The block at at, which must end by limit (the end of the block holding
// it); nullopt when it is cut short, runs past limit or has no whole key.
std::optional<CVersionBlock> ReadBlock(const CByteView& v, std::uint64_t at, std::uint64_t limit) {
  const auto length = v.U16(at);
  const auto valueLength = v.U16(at + 2);
  const auto type = v.U16(at + 4);
  // Six bytes cover the three fields just read. The minimum also guarantees that end lies after
  // at, without which ForEachChild could stay on one block.
  if (!length || !valueLength || !type || *length < 6) return std::nullopt;
  CVersionBlock b;
  b.begin = at;
  b.end = at + *length;
  if (b.end > limit || b.end > v.Size()) return std::nullopt;
  b.valueLength = *valueLength;
  b.type = *type;
  bool ended = false;
  const std::uint64_t afterKey = AppendUtf16(v, at + 6, b.end, kMaxKeyUnits, b.key, &ended);
  if (!ended) return std::nullopt;
  // A block may stop right after its key, without padding. With the key ending at 10 and end at
  // 10, alignment gives 12 and the clamp brings it back to 10, an empty value.
  b.value = std::min(Align4(afterKey), b.end);
  // For a text value of 5 units starting at 40, this gives 10 bytes, so the children start at 52,
  // the next multiple of four after 50.
  const std::uint64_t valueBytes = b.type == 1 ? 2ull * b.valueLength : b.valueLength;
  b.children = std::min(Align4(b.value + valueBytes), b.end);
  return b;
}

// Calls each(child) for every child of parent in turn; false when one could
// not be read (the rest are not either).
template <typename F>
bool ForEachChild(const CByteView& v, const CVersionBlock& parent, std::size_t max, F&& each) {
  std::uint64_t at = parent.children;
  for (std::size_t n = 0; n < max; ++n) {
    // A block's length leaves out the padding before its next sibling, so the position is aligned
    // on each round.
    at = Align4(at);
    if (at >= parent.end) return true;
    const auto child = ReadBlock(v, at, parent.end);
    // The next sibling is found only through this one's length, so there is nowhere to go on from.
    if (!child) return false;
    each(*child);
    at = child->end;
  }
  // Reaching max is not reported as damage.
  return true;
}

// Splits each half into high and low words: 0x000A0001 and 0x4A610002 give 10, 1, 19041, 2.
std::array<std::uint16_t, 4> VersionQuad(std::uint32_t ms, std::uint32_t ls) {
  return {static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
          static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
}

// The value of the attribute name inside the tag that starts at tag; empty
// when the tag has none.
std::optional<std::string> Attribute(std::string_view text, std::size_t tag, std::string_view name) {
  // Bounds the search to this tag, so that an attribute missing here is not taken from a later
  // element. Without a '>' the rest of the text is searched.
  const std::size_t close = text.find('>', tag);
  const std::string_view t = text.substr(tag, close == std::string_view::npos ? std::string_view::npos : close - tag);
  for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
    // A whole attribute name: after white space, followed by '='.
    if (at == 0 || (t[at - 1] != ' ' && t[at - 1] != '\t' && t[at - 1] != '\n' && t[at - 1] != '\r')) continue;
    std::size_t p = at + name.size();
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
    if (p >= t.size() || t[p] != '=') continue;
    ++p;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
    if (p >= t.size() || (t[p] != '"' && t[p] != '\'')) continue;
    // The value ends only at the same kind of quote, so it may contain the other kind.
    const char quote = t[p];
    const std::size_t end = t.find(quote, p + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(p + 1, end - p - 1));
  }
  return std::nullopt;
}

// Where the name of the next element called name (with or without a
// namespace prefix: "<name" or "<prefix:name") starts at or after from;
// npos when nowhere. Each call that goes on from the result plus one finds
// a later element, so a walk over them ends.
std::size_t FindElement(std::string_view text, std::string_view name, std::size_t from) {
  for (std::size_t at = text.find(name, from); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    // The name must end here, or a longer element name that merely begins with it would match. The
    // end of the text counts as an end too.
    if (after < text.size() && text[after] != ' ' && text[after] != '/' && text[after] != '>' &&
        text[after] != '\t' && text[after] != '\n' && text[after] != '\r') {
      continue;
    }
    if (at == 0) continue;
    // The result is the position of the name, not of the '<'. A closing tag has '/' before its
    // name, so only opening tags are found.
    if (text[at - 1] == '<') return at;
    if (text[at - 1] != ':') continue;
    // A prefix of letters, digits and '_' between '<' and ':'.
    std::size_t start = at - 1;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) --start;
    if (start > 0 && start < at - 1 && text[start - 1] == '<') return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::uint64_t AppendUtf16(const CByteView& view, std::uint64_t at, std::uint64_t end, std::size_t maxUnits,
                          std::string& out, bool* ended) {
  if (ended != nullptr) *ended = false;
  // Requires a whole unit before end: with three bytes left, one unit is read and the odd byte
  // stays.
  for (std::size_t n = 0; n < maxUnits && at + 2 <= end; ++n) {
    const auto unit = view.U16(at);
    if (!unit) break;
    at += 2;
    if (*unit == 0) {
      if (ended != nullptr) *ended = true;
      break;
    }
    char32_t code = *unit;
    if (code >= 0xD800 && code < 0xDC00) {
      const auto low = at + 2 <= end ? view.U16(at) : std::nullopt;
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        at += 2;
        // The low half counts towards maxUnits as well.
        ++n;
      } else {
        // Only the high half has been consumed; the unit after it is decoded by itself on the next
        // round.
        code = 0xFFFD;
      }
    } else if (code >= 0xDC00 && code < 0xE000) {
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return at;
}

CResourceWalk FindResources(const CImageAddresses& image, std::uint32_t type) {
  CResourceWalk walk;
  const auto dir = image.Directory(kResourceDirectory);
  // An image without a resource directory gives an empty walk that is not marked damaged.
  if (!dir) return walk;
  CWalker walker(image, dir->rva);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> types, ids, languages;
  if (!walker.Entries(0, types, walk)) return walk;
  for (const auto& [typeName, typeData] : types) {
    if ((typeName & kHighBit) != 0 || typeName != type) continue;
    // At this level an entry has to lead to a subdirectory; the bit is tested first, so a data
    // entry's offset is never read as a directory.
    if ((typeData & kHighBit) == 0 || !walker.Entries(typeData & ~kHighBit, ids, walk)) {
      walk.damaged = true;
      continue;
    }
    const auto idEntries = ids;
    for (const auto& [idName, idData] : idEntries) {
      if ((idData & kHighBit) == 0 || !walker.Entries(idData & ~kHighBit, languages, walk)) {
        walk.damaged = true;
        continue;
      }
      for (const auto& [language, leafData] : languages) {
        if ((leafData & kHighBit) != 0) {
          walk.damaged = true;  // a fourth level: no resource is there
          continue;
        }
        // The data entry is located from the resource root, but the address stored in it is
        // relative to the image, so it goes into the leaf unchanged.
        const std::uint64_t at = std::uint64_t{dir->rva} + leafData;
        const auto rva = image.U32(at);
        const auto size = image.U32(at + 4);
        if (!rva || !size) {
          walk.damaged = true;
          continue;
        }
        // Tested only when one more readable leaf turns up, so a walk with exactly the maximum is
        // not called truncated.
        if (walk.leaves.size() >= kMaxResourceLeaves) {
          walk.truncated = true;
          return walk;
        }
        CResourceLeaf leaf;
        leaf.named = (idName & kHighBit) != 0;
        leaf.id = leaf.named ? 0 : idName;
        leaf.language = language & ~kHighBit;
        leaf.rva = *rva;
        leaf.size = *size;
        walk.leaves.push_back(leaf);
      }
    }
  }
  return walk;
}

std::optional<CVersionInfo> ParseVersionInfo(const CByteView& v) {
  const auto root = ReadBlock(v, 0, v.Size());
  if (!root || root->key != "VS_VERSION_INFO") return std::nullopt;
  CVersionInfo info;
  // VS_FIXEDFILEINFO: its signature, then the versions.
  if (root->valueLength >= 52 && root->value + 52 <= root->end) {
    // The two versions are set together or not at all. If the signature or a field fails, they
    // stay empty and the string tables are still read.
    const auto signature = v.U32(root->value);
    const auto fileMs = v.U32(root->value + 8);
    const auto fileLs = v.U32(root->value + 12);
    const auto productMs = v.U32(root->value + 16);
    const auto productLs = v.U32(root->value + 20);
    if (signature && *signature == 0xFEEF04BDu && fileMs && fileLs && productMs && productLs) {
      info.fileVersion = VersionQuad(*fileMs, *fileLs);
      info.productVersion = VersionQuad(*productMs, *productLs);
    }
  }
  const bool whole = ForEachChild(v, *root, 16, [&](const CVersionBlock& child) {
    if (child.key == "StringFileInfo") {
      const bool tablesWhole = ForEachChild(v, child, kMaxVersionTables, [&](const CVersionBlock& table) {
        // The table is added before its strings are read, so one that breaks off midway keeps the
        // strings before the break.
        CVersionTable& t = info.tables.emplace_back();
        t.key = table.key;
        const bool stringsWhole = ForEachChild(v, table, kMaxVersionStrings, [&](const CVersionBlock& s) {
          std::string value;
          // The value runs to its NUL or the block's end: writers disagree
          // on whether wValueLength counts the NUL, or counts bytes.
          if (s.valueLength != 0 && s.value < s.end) {
            AppendUtf16(v, s.value, s.end, kMaxVersionStringUnits, value);
          }
          // A string without a value is kept, with an empty one.
          t.strings.emplace_back(s.key, std::move(value));
        });
        info.damaged = info.damaged || !stringsWhole;
      });
      info.damaged = info.damaged || !tablesWhole;
    } else if (child.key == "VarFileInfo") {
      const bool varsWhole = ForEachChild(v, child, 16, [&](const CVersionBlock& var) {
        if (var.key != "Translation") return;
        // The length is taken as bytes here, whatever the type: 8 bytes hold two pairs of language
        // and code page.
        const std::uint64_t end = std::min<std::uint64_t>(var.value + var.valueLength, var.end);
        for (std::uint64_t at = var.value; at + 4 <= end && info.translations.size() < kMaxVersionTables; at += 4) {
          const auto language = v.U16(at);
          const auto codePage = v.U16(at + 2);
          if (!language || !codePage) break;
          info.translations.emplace_back(*language, *codePage);
        }
      });
      info.damaged = info.damaged || !varsWhole;
    }
  });
  info.damaged = info.damaged || !whole;
  return info;
}

std::optional<CVersionInfo> ReadVersionInfo(const CImageAddresses& image) {
  const CResourceWalk walk = FindResources(image, kResourceVersion);
  std::optional<CVersionInfo> out;
  for (const CResourceLeaf& leaf : walk.leaves) {
    const CByteView block = image.Backed(leaf.rva, leaf.size);
    auto info = ParseVersionInfo(block);
    if (!info) continue;
    // The image may back fewer bytes than the leaf claims; the blocks can still parse, so the
    // shortfall is recorded here.
    if (block.Size() < leaf.size) info->damaged = true;
    // The first leaf that parses supplies the fixed versions, the translations and the damaged
    // flag; later ones contribute only tables.
    if (!out) {
      out = std::move(info);
      continue;
    }
    // Another language of the resource: its tables, where they are new.
    for (CVersionTable& t : info->tables) {
      bool known = false;
      for (const CVersionTable& have : out->tables) known = known || have.key == t.key;
      if (!known && out->tables.size() < kMaxVersionTables) out->tables.push_back(std::move(t));
    }
  }
  return out;
}

CManifestInfo ParseManifest(std::string text) {
  CManifestInfo m;
  m.text = std::move(text);
  // Views m.text, since the parameter has been moved from; m.text must stay unchanged while t is
  // in use.
  const std::string_view t = m.text;
  if (const std::size_t at = FindElement(t, "requestedExecutionLevel", 0); at != std::string_view::npos) {
    m.executionLevel = Attribute(t, at, "level");
    m.uiAccess = Attribute(t, at, "uiAccess");
  }
  for (std::size_t dep = FindElement(t, "dependentAssembly", 0);
       dep != std::string_view::npos && m.dependencies.size() < kMaxManifestDependencies;
       dep = FindElement(t, "dependentAssembly", dep + 1)) {
    const std::size_t id = FindElement(t, "assemblyIdentity", dep);
    // No identity follows this point, so later dependentAssembly elements cannot have one either.
    if (id == std::string_view::npos) break;
    // The identity must lie inside this dependentAssembly.
    const std::size_t next = FindElement(t, "dependentAssembly", dep + 1);
    // With elements at 100 and 300 and the only identity at 340, the first is skipped and the
    // second takes it.
    if (next != std::string_view::npos && id > next) continue;
    CManifestDependency d;
    d.name = Attribute(t, id, "name").value_or("");
    d.version = Attribute(t, id, "version").value_or("");
    d.architecture = Attribute(t, id, "processorArchitecture").value_or("");
    d.publicKeyToken = Attribute(t, id, "publicKeyToken").value_or("");
    d.type = Attribute(t, id, "type").value_or("");
    m.dependencies.push_back(std::move(d));
  }
  return m;
}

std::optional<CManifestInfo> ReadManifest(const CImageAddresses& image) {
  const CResourceWalk walk = FindResources(image, kResourceManifest);
  if (walk.leaves.empty()) return std::nullopt;
  const CResourceLeaf& leaf = walk.leaves.front();
  // Capped before the buffer is sized, so a huge claimed size does not cause a huge allocation.
  const std::uint64_t want = std::min<std::uint64_t>(leaf.size, kMaxManifestBytes);
  const CByteView bytes = image.Backed(leaf.rva, want);
  std::string text(static_cast<std::size_t>(bytes.Size()), '\0');
  if (!text.empty() && !bytes.Copy(0, text.data(), text.size())) text.clear();
  // Measured before the byte order mark, the decoding and the NUL trimming change the length. A
  // failed copy has emptied the text, so it counts as truncated as well.
  const bool truncated = leaf.size > text.size();
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::string utf8;
    // Decodes from the raw bytes, starting at 2 to pass over the byte order mark.
    AppendUtf16(bytes, 2, bytes.Size(), kMaxManifestBytes, utf8);
    text = std::move(utf8);
  } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  // Resource compilers pad the text with NULs.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  CManifestInfo m = ParseManifest(std::move(text));
  m.id = leaf.id;
  m.truncated = truncated;
  return m;
}
