// Tables that refer to the same bytes over and over: import descriptors that
// share one lookup table, entries that share one long name, export name
// pointers that share one name or overlap. What the readers keep and what
// each verb writes stay within a small multiple of the file's size, what
// was cut says so, and what was read is still found.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/ExportTable.h"
#include "core/ImportTable.h"
#include "core/MappedImage.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/SharedTables.h"

namespace {

namespace ig = velkin::imagegen;

// A view of bytes in memory for the readers.
class CMemoryImage {
 public:
  explicit CMemoryImage(ig::Bytes bytes) : m_bytes(std::move(bytes)) { m_image.MapMemory(m_bytes.data(), m_bytes.size()); }
  ~CMemoryImage() { m_image.Unmap(); }
  const CMappedImage& Image() const { return m_image; }
  std::uint64_t Size() const { return m_bytes.size(); }

 private:
  ig::Bytes m_bytes;
  CMappedImage m_image;
};

struct CSharedImportsCase {
  const char* name;
  ig::SharedImportsDef def;
};

void PrintTo(const CSharedImportsCase& c, std::ostream* os) { *os << c.name; }

ig::SharedImportsDef Shared(bool plus, int descriptors, bool oneModule, std::uint32_t entries, std::uint32_t names,
                            std::size_t chars, bool byOrdinal = false) {
  ig::SharedImportsDef d;
  d.plus = plus;
  d.descriptors = descriptors;
  d.oneModule = oneModule;
  d.entries = entries;
  d.names = names;
  d.nameChars = chars;
  d.byOrdinal = byOrdinal;
  return d;
}

const CSharedImportsCase kSharedImports[] = {
    {"OneTableOfOneLongName", Shared(false, 1, false, 65535, 1, 4000)},
    {"ThousandDescriptorsShareIt", Shared(false, 1024, false, 65535, 1, 4000)},
    {"ThousandDescriptorsOfOneModule", Shared(false, 1024, true, 65535, 1, 4000)},
    {"Pe32PlusThousandDescriptors", Shared(true, 1024, false, 65535, 1, 4000)},
    {"HundredDescriptorsShareManyNames", Shared(false, 100, false, 60000, 60000, 36)},
    {"ThousandDescriptorsOfOrdinals", Shared(false, 1024, false, 65535, 1, 1, true)},
};

class SharedImportTables : public testing::TestWithParam<CSharedImportsCase> {};

// All tables together hold no more entries than the file could hold one
// after another and no more bytes of names than the file has, the table
// where that ran out says so, and every descriptor is still listed.
TEST_P(SharedImportTables, ReadWithinTheFilesShares) {
  const ig::SharedImportsDef& def = GetParam().def;
  const CMemoryImage file(ig::SharedImports(def));
  const std::vector<CImportedModule> modules = ReadImports(file.Image());
  ASSERT_EQ(modules.size(), static_cast<std::size_t>(def.descriptors));
  std::uint64_t entries = 0;
  std::uint64_t nameBytes = 0;
  std::size_t capped = 0;
  for (const CImportedModule& m : modules) {
    entries += m.functions.size() + m.unreadable;
    for (const CImportedFunction& f : m.functions) nameBytes += f.name.size();
    if (m.cappedByFile) ++capped;
    EXPECT_FALSE(m.truncated) << m.name;
  }
  EXPECT_LE(entries, file.Size() / (def.plus ? 8 : 4));
  EXPECT_LE(nameBytes, file.Size());
  EXPECT_GE(capped, 1u);
  // What was read is what the file holds, from its first entry on.
  ASSERT_FALSE(modules[0].functions.empty());
  const CImportedFunction& first = modules[0].functions[0];
  if (def.byOrdinal) {
    EXPECT_TRUE(first.byOrdinal);
    EXPECT_EQ(first.ordinal, 1);
  } else {
    EXPECT_EQ(first.name, ig::SharedName(0, def.nameChars));
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, SharedImportTables, testing::ValuesIn(kSharedImports),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SharedImportReader, ATableOfItsOwnNamesIsReadWhole) {
  // Each entry its own name, as linkers write them, the names most of the
  // file: nothing is cut.
  for (const bool plus : {false, true}) {
    const CMemoryImage file(ig::SharedImports(Shared(plus, 1, false, 20000, 20000, 200)));
    const std::vector<CImportedModule> modules = ReadImports(file.Image());
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].functions.size(), 20000u);
    EXPECT_FALSE(modules[0].cappedByFile);
    EXPECT_EQ(modules[0].functions.back().name, ig::SharedName(19999, 200));
  }
}

TEST(SharedExportNames, OneNameSharedByEveryPointerIsKeptOnce) {
  const CMemoryImage file(ig::SharedNameExports("shared.dll", 65536, 4000));
  const std::string name = ig::SharedName(0, 4000);
  // For lookups every pointer is indexed, the name's text kept once more
  // than a few times, and the name found.
  const CExportTable lookups = ReadExports(file.Image(), EExportNames::indexOnly);
  EXPECT_EQ(lookups.names.size(), 65536u);
  EXPECT_LE(lookups.nameText.size(), file.Size());
  EXPECT_FALSE(lookups.cappedByFile);
  ASSERT_NE(lookups.FindName(name), nullptr);
  // Entries that carry their names carry no more of them than the file's
  // size, and say that the rest go without.
  const CExportTable whole = ReadExports(file.Image());
  EXPECT_EQ(whole.names.size(), 65536u);
  EXPECT_EQ(whole.exports.size(), 65536u);
  std::uint64_t carried = 0;
  for (const CExport& e : whole.exports) carried += e.name ? e.name->size() : 0;
  EXPECT_LE(carried, file.Size());
  EXPECT_GT(carried, 0u);
  EXPECT_EQ(whole.exports.front().name, name);
  EXPECT_TRUE(whole.cappedByFile);
}

TEST(SharedExportNames, ForwarderStringsKeptUpToTheFilesSize) {
  // Every slot of the address table at one 4 000-character forwarder string:
  // the entries keep it up to the file's size in all, and the slots past
  // that are not read.
  const CMemoryImage file(ig::SharedForwarderExports("sharedfwd.dll", 65536, 4000));
  for (const EExportNames names : {EExportNames::onEntries, EExportNames::indexOnly}) {
    const CExportTable t = ReadExports(file.Image(), names);
    ASSERT_FALSE(t.exports.empty());
    EXPECT_LT(t.exports.size(), 65536u);
    std::uint64_t kept = 0;
    for (const CExport& e : t.exports) {
      ASSERT_TRUE(e.forwarder) << e.ordinal;
      kept += e.forwarder->size();
    }
    EXPECT_LE(kept, file.Size());
    EXPECT_EQ(*t.exports.front().forwarder, "MOD." + ig::SharedName(0, 3996));
    EXPECT_TRUE(t.cappedByFile);
  }
}

TEST(SharedExportNames, OverlappingNamesStopAtTheFilesSize) {
  // 65 536 pointers at successive bytes of one 4 000-character name: each a
  // name of its own, 130 MB of text in all.
  const CMemoryImage file(ig::SharedNameExports("overlap.dll", 65536, 4000, 4000));
  const std::string name = ig::SharedName(0, 4000);
  const CExportTable t = ReadExports(file.Image(), EExportNames::indexOnly);
  EXPECT_LE(t.nameText.size(), file.Size());
  EXPECT_TRUE(t.cappedByFile);
  ASSERT_FALSE(t.names.empty());
  EXPECT_LT(t.names.size(), 65536u);
  for (const CExportTable::CName& n : t.names) {
    const std::string_view text = t.Name(n);
    ASSERT_LE(text.size(), name.size());
    EXPECT_EQ(text, std::string_view(name).substr(name.size() - text.size()));
  }
}

// The verbs on those files, run in-process in a machine of their own: each
// writes a small multiple of the file's size and says what it cut.
class SharedTablesCli : public testing::Test {
 protected:
  std::string Write(const std::string& name, const ig::Bytes& bytes) {
    const std::string path = tree.Path(name);
    ig::WriteFile(path, bytes);
    return path;
  }

  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv env{tree, config};
};

TEST_F(SharedTablesCli, EachVerbWritesASmallMultipleOfTheFile) {
  const ig::Bytes shared = ig::SharedImports(Shared(false, 1024, false, 65535, 1, 4000));
  const ig::Bytes names = ig::SharedImports(Shared(false, 100, true, 60000, 60000, 36));
  const ig::Bytes exports = ig::SharedNameExports("sharedexp.dll", 65536, 4000);
  const ig::Bytes forwarders = ig::SharedForwarderExports("sharedfwd.dll", 65536, 4000);
  Write("shared.exe", shared);
  Write("names.exe", names);
  Write("sharedexp.dll", exports);
  Write("sharedfwd.dll", forwarders);
  // Text takes a few times what the file spends on an entry; JSON, with a
  // name for every field, up to thirty times for a dense table (four bytes
  // an entry). Before the names were bounded, each of these wrote hundreds
  // of times the file's size, or could not be run at all.
  constexpr std::size_t kText = 8;
  constexpr std::size_t kJson = 32;
  struct CCase {
    std::vector<std::string> args;
    std::string file;
    std::size_t limit;  // in bytes
    const char* cut;  // what the output says of the cut; null: nothing to say
  };
  const char* const kImportsCut = "(more entries or bytes of names than the file holds; the rest were not read)";
  const char* const kExportsCut = "(more bytes of names or forwarders than the file holds; the rest were not read)";
  const CCase cases[] = {
      {{"imports"}, "shared.exe", kText * shared.size(), kImportsCut},
      {{"imports", "--json"}, "shared.exe", kJson * shared.size(), "\"truncated\": true"},
      {{"imports", "--check"}, "shared.exe", kText * shared.size(), kImportsCut},
      {{"check"}, "shared.exe", kText * shared.size(), nullptr},
      {{"tree"}, "shared.exe", kText * shared.size(), nullptr},
      {{"tree", "--missing"}, "shared.exe", kText * shared.size(), nullptr},
      {{"check", "--json", "--functions"}, "names.exe", kJson * names.size(), "\"truncated\": true"},
      {{"imports", "--check", "--json"}, "names.exe", kJson * names.size(), "\"truncated\": true"},
      {{"exports"}, "sharedexp.dll", kText * exports.size(), kExportsCut},
      {{"exports", "--json"}, "sharedexp.dll", kJson * exports.size(), "\"truncated\": true"},
      {{"exports"}, "sharedfwd.dll", kText * forwarders.size(), kExportsCut},
      {{"exports", "--json"}, "sharedfwd.dll", kJson * forwarders.size(), "\"truncated\": true"},
  };
  for (const CCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--no-default-path", tree.Path(c.file)});
    SCOPED_TRACE(args.front() + " " + (args.size() > 3 ? args[1] : "") + " " + c.file);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCli(args, out, err);
    EXPECT_NE(status, kExitUnreadable) << err.str();
    EXPECT_LT(out.str().size(), c.limit);
    if (c.cut != nullptr) {
      EXPECT_NE(out.str().find(c.cut), std::string::npos);
    }
  }
}

TEST_F(SharedTablesCli, AFunctionOfSuchDllsIsFound) {
  // A program taking the shared name from each of three such DLLs: each
  // lookup finds it, although the entries carry only some of their names.
  ig::PeImage program = ig::PeImage::Pe32();
  for (int i = 0; i < 3; ++i) {
    const std::string dll = "s" + std::to_string(i) + ".dll";
    Write(dll, ig::SharedNameExports(dll, 65536, 4000));
    program.Import(dll, {ig::SharedName(0, 4000)});
  }
  const std::string app = Write("app.exe", program.Build());
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunCli({"check", "--no-default-path", app}, out, err), kExitOk) << out.str() << err.str();
  std::ostringstream marked;
  EXPECT_EQ(RunCli({"imports", "--check", "--no-default-path", app}, marked, err), kExitOk);
  EXPECT_EQ(marked.str().find("MISSING"), std::string::npos) << marked.str();
}

}  // namespace
