#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Demangle.h"
#include "core/FileFacts.h"
#include "core/ImageAddresses.h"
#include "core/ResourceReader.h"
#include "fuzz/ResourceChecks.h"
#include "tests/core/Fixtures.h"

namespace {

constexpr std::array<std::uint8_t, 16> kGuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

const std::vector<ig::VersionStrings> kTables = {
    {"040904b0",
     {{"CompanyName", "Example Corp"},
      {"FileDescription", "Sample library"},
      {"FileVersion", "1.2.3.4"},
      {"ProductName", "Sample"},
      {"LegalCopyright", "\xC2\xA9 2024 \xF0\x9F\x98\x80"}}},  // (c), and a character past the BMP
    {"040704b0", {{"FileDescription", "Beispielbibliothek"}, {"Comments", ""}}},
};

ig::Bytes Version() { return ig::VersionInfo({1, 2, 3, 4}, {5, 6, 7, 8}, kTables); }

ig::Bytes Text(const std::string& s) { return ig::Bytes(s.begin(), s.end()); }

const std::string kManifestBody =
    "<?xml version=\"1.0\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "<dependency><dependentAssembly>\n"
    "  <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
    "    processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\"/>\n"
    "</dependentAssembly></dependency>\n"
    "<dependency><dependentAssembly>\n"
    "  <assemblyIdentity name='Other.Assembly' version='1.0.0.0'/>\n"
    "</dependentAssembly></dependency>\n"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "  <asmv3:requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>\n"
    "</requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

// Every field the readers know, in one image of each width.
ig::PeImage Full(bool plus) {
  ig::PeImage image = plus ? ig::PeImage::Pe32Plus() : ig::PeImage::Pe32();
  image.Dll()
      .SubsystemKind(3)
      .Subsystem(6, 1)
      .TimeStamp(0x5F000000)
      .DllCharacteristics(0x4160)  // cfg, nx, aslr, high-entropy-aslr
      .Import("KERNEL32.dll")
      .Resource(16, 1, 0x409, Version())
      .Resource(24, 2, 0x409, Text("\xEF\xBB\xBF" + kManifestBody + std::string(3, '\0')))
      .Clr("v4.0.30319", 0x00020003)  // il-only, 32-bit required, 32-bit preferred
      .CodeView("C:\\build\\sample.pdb", kGuid, 7)
      .Certificate(0x100)
      .DosText("Wine builtin DLL");
  return image;
}

CFileFacts FactsOf(const ig::Bytes& bytes) {
  CImageFile file(bytes);
  return ReadFileFacts(file.Image());
}

TEST(FileFactsTest, ReadsEveryFieldOfBothWidths) {
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const CFileFacts f = FactsOf(Full(plus).Build());
    EXPECT_EQ(KindName(f), plus ? "PE32+" : "PE32");
    EXPECT_EQ(MachineText(f.machine.value()), plus ? "x64" : "x86");
    EXPECT_EQ(SubsystemName(f.subsystem.value()), "console");
    EXPECT_EQ(f.subsystemVersion, (std::array<std::uint16_t, 2>{6, 1}));
    EXPECT_EQ(f.timeStamp, 0x5F000000u);
    EXPECT_FALSE(f.timeStampIsHash);
    EXPECT_EQ(f.imageBase, plus ? 0x180000000ull : 0x10000000ull);
    EXPECT_EQ(f.entryPoint, 0x1000u);
    const std::vector<std::string> chars = CharacteristicNames(f.characteristics.value());
    EXPECT_NE(std::find(chars.begin(), chars.end(), "dll"), chars.end());
    EXPECT_EQ(std::find(chars.begin(), chars.end(), "large-address-aware") != chars.end(), plus);
    EXPECT_EQ(DllCharacteristicNames(f.dllCharacteristics.value()),
              (std::vector<std::string>{"high-entropy-aslr", "aslr", "nx", "cfg"}));

    ASSERT_TRUE(f.version);
    EXPECT_EQ(VersionText(f.version->fileVersion.value()), "1.2.3.4");
    EXPECT_EQ(VersionText(f.version->productVersion.value()), "5.6.7.8");
    EXPECT_FALSE(f.version->damaged);
    ASSERT_EQ(f.version->tables.size(), 2u);
    EXPECT_EQ(f.version->tables[0].key, "040904b0");
    EXPECT_EQ(f.version->tables[0].strings, kTables[0].strings);
    EXPECT_EQ(f.version->tables[1].key, "040704b0");
    EXPECT_EQ(f.version->tables[1].strings, kTables[1].strings);
    EXPECT_EQ(f.version->translations,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0409, 0x04b0}, {0x0407, 0x04b0}}));

    ASSERT_TRUE(f.manifest);
    EXPECT_EQ(f.manifest->id, 2u);
    EXPECT_EQ(f.manifest->text, kManifestBody);  // without the BOM and the padding
    EXPECT_FALSE(f.manifest->truncated);
    EXPECT_EQ(f.manifest->executionLevel, "requireAdministrator");
    EXPECT_EQ(f.manifest->uiAccess, "false");
    ASSERT_EQ(f.manifest->dependencies.size(), 2u);
    EXPECT_EQ(f.manifest->dependencies[0].name, "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(f.manifest->dependencies[0].version, "6.0.0.0");
    EXPECT_EQ(f.manifest->dependencies[0].architecture, "*");
    EXPECT_EQ(f.manifest->dependencies[0].publicKeyToken, "6595b64144ccf1df");
    EXPECT_EQ(f.manifest->dependencies[1].name, "Other.Assembly");

    ASSERT_TRUE(f.clr);
    EXPECT_EQ(f.clr->runtimeVersion, "v4.0.30319");
    EXPECT_EQ(f.clr->major, 2);
    EXPECT_EQ(f.clr->minor, 5);
    EXPECT_TRUE(f.clr->ilOnly);
    EXPECT_TRUE(f.clr->requires32Bit);
    EXPECT_TRUE(f.clr->prefers32Bit);
    EXPECT_FALSE(f.clr->strongNameSigned);

    EXPECT_EQ(f.certificateSize, 0x100u);
    EXPECT_FALSE(f.certificatePastEnd);
    ASSERT_TRUE(f.pdb);
    EXPECT_EQ(f.pdb->path, "C:\\build\\sample.pdb");
    EXPECT_EQ(f.pdb->guid, "76543210-BA98-FEDC-0123-456789ABCDEF");
    EXPECT_EQ(f.pdb->age, 7u);
    EXPECT_TRUE(f.wineBuiltin);
    EXPECT_FALSE(f.winePlaceholder);
    EXPECT_FALSE(f.resourcesDamaged);
  }
}

TEST(FileFactsTest, AnImageWithoutTheTablesHasNoneOfThem) {
  const CFileFacts f = FactsOf(ig::PeImage::Pe32().Import("KERNEL32.dll").Build());
  EXPECT_FALSE(f.version);
  EXPECT_FALSE(f.manifest);
  EXPECT_FALSE(f.clr);
  EXPECT_FALSE(f.certificateSize);
  EXPECT_FALSE(f.pdb);
  EXPECT_FALSE(f.wineBuiltin);
  EXPECT_FALSE(f.winePlaceholder);
  EXPECT_EQ(SubsystemName(f.subsystem.value()), "gui");
  EXPECT_EQ(DllCharacteristicNames(f.dllCharacteristics.value()), std::vector<std::string>{});
}

TEST(FileFactsTest, TheCompatibilityLayersMarks) {
  struct {
    const char* text;
    bool builtin;
    bool placeholder;
  } cases[] = {{"Wine builtin DLL", true, false},
               {"Wine placeholder DLL", false, true},
               {"Wine builtin DLLs", false, false},
               {"wine builtin dll", false, false}};
  for (const auto& c : cases) {
    const CFileFacts f = FactsOf(ig::PeImage::Pe32Plus().Dll().DosText(c.text).Build());
    EXPECT_EQ(f.wineBuiltin, c.builtin) << c.text;
    EXPECT_EQ(f.winePlaceholder, c.placeholder) << c.text;
  }
}

TEST(FileFactsTest, AReproducibleBuildsTimeStampIsAHash) {
  const CFileFacts f = FactsOf(ig::PeImage::Pe32Plus().TimeStamp(0xDEADBEEF).CodeView("a.pdb", kGuid, 1, true).Build());
  EXPECT_TRUE(f.timeStampIsHash);
  EXPECT_EQ(f.pdb.value().path, "a.pdb");
}

// An older CodeView record (NB10: no GUID), and a strong-named assembly.
TEST(FileFactsTest, Nb10RecordAndStrongName) {
  ig::Bytes b = ig::PeImage::Pe32().CodeView(std::string(24, 'x'), kGuid, 1).Clr("v2.0.50727", 0x9).Build();
  const std::uint32_t record = ig::PeLayout::Directory(b, 6) + 28;
  ig::PutBytes(b, record, "NB10");
  ig::PutU32(b, record + 4, 0);
  ig::PutU32(b, record + 8, 0x12345678);
  ig::PutU32(b, record + 12, 9);
  ig::PutBytes(b, record + 16, std::string("old.pdb\0", 8));
  const CFileFacts f = FactsOf(b);
  ASSERT_TRUE(f.pdb);
  EXPECT_EQ(f.pdb->format, "NB10");
  EXPECT_EQ(f.pdb->path, "old.pdb");
  EXPECT_EQ(f.pdb->age, 9u);
  EXPECT_FALSE(f.pdb->guid);
  ASSERT_TRUE(f.clr);
  EXPECT_EQ(f.clr->runtimeVersion, "v2.0.50727");
  EXPECT_TRUE(f.clr->ilOnly);
  EXPECT_TRUE(f.clr->strongNameSigned);
  EXPECT_FALSE(f.clr->requires32Bit);
}

// A version resource in two languages, each with its own string table: the
// fixed versions are the first one's, the tables are both.
TEST(VersionResourceTest, EveryLanguageOfTheResource) {
  const ig::Bytes english = ig::VersionInfo({1, 0, 0, 1}, {1, 0, 0, 0}, {{"040904b0", {{"FileDescription", "Tool"}}}});
  const ig::Bytes german = ig::VersionInfo({9, 9, 9, 9}, {9, 9, 9, 9}, {{"040704b0", {{"FileDescription", "Werkzeug"}}}});
  const CFileFacts f =
      FactsOf(ig::PeImage::Pe32().Resource(16, 1, 0x409, english).Resource(16, 1, 0x407, german).Build());
  ASSERT_TRUE(f.version);
  // Languages are sorted by id in the directory: 0x407 comes first.
  EXPECT_EQ(VersionText(f.version->fileVersion.value()), "9.9.9.9");
  ASSERT_EQ(f.version->tables.size(), 2u);
  EXPECT_EQ(f.version->tables[0].key, "040704b0");
  EXPECT_EQ(f.version->tables[1].key, "040904b0");
  EXPECT_EQ(f.version->tables[1].strings[0].second, "Tool");
}

TEST(FileFactsTest, FlagNames) {
  EXPECT_EQ(CharacteristicNames(0x0022), (std::vector<std::string>{"executable", "large-address-aware"}));
  EXPECT_EQ(CharacteristicNames(0x0040), (std::vector<std::string>{"0x0040"}));
  EXPECT_EQ(DllCharacteristicNames(0x9C81),
            (std::vector<std::string>{"0x0001", "force-integrity", "no-seh", "no-bind", "appcontainer",
                                      "terminal-server-aware"}));
  EXPECT_EQ(SubsystemName(10), "efi-application");
  EXPECT_EQ(SubsystemName(1), "native");
  EXPECT_EQ(SubsystemName(99), "99");
  EXPECT_EQ(MachineText(0xAA64), "arm64");
  EXPECT_EQ(MachineText(0x1234), "0x1234");
}

TEST(FileFactsTest, NeHeaderFacts) {
  const CFileFacts f = FactsOf(ig::NeImage().Name("TOOLHELP").ExpectedWindows(3, 10).Dll().Build());
  EXPECT_EQ(KindName(f), "NE");
  ASSERT_TRUE(f.ne);
  EXPECT_EQ(f.ne->moduleName, "TOOLHELP");
  EXPECT_EQ(f.ne->description, "TOOLHELP sample module");
  EXPECT_EQ(f.ne->expectedWindows, (std::array<std::uint8_t, 2>{3, 10}));
  EXPECT_EQ(NeTargetOsName(f.ne->targetOs.value()), "windows");
  EXPECT_EQ(f.ne->flags.value() & 0x8000, 0x8000);
  EXPECT_FALSE(f.version);
}

// A version resource cut at every length: nothing is read past the cut,
// and whatever is read is what the whole resource says.
TEST(VersionResourceTest, CutAtEveryByte) {
  const ig::Bytes whole = Version();
  std::size_t sawFixed = 0;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    const ig::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const CFileFacts f = FactsOf(ig::PeImage::Pe32().Resource(16, 1, 0x409, cut).Build());
    if (!f.version) continue;
    // The first block's length says the whole resource: a shorter one is damaged.
    EXPECT_EQ(f.version->damaged, n < whole.size());
    if (f.version->fileVersion) {
      ++sawFixed;
      EXPECT_EQ(VersionText(*f.version->fileVersion), "1.2.3.4");
    }
    ASSERT_LE(f.version->tables.size(), kTables.size());
    for (std::size_t t = 0; t < f.version->tables.size(); ++t) {
      const auto& got = f.version->tables[t].strings;
      ASSERT_LE(got.size(), kTables[t].strings.size());
      for (std::size_t s = 0; s < got.size(); ++s) EXPECT_EQ(got[s], kTables[t].strings[s]);
    }
  }
  EXPECT_EQ(sawFixed, 1u);  // only the whole resource: the root block's length covers it all
}

// The same sweep with the root block's length trimmed to each cut, as a
// writer that stopped there would leave it: blocks before the cut are read.
TEST(VersionResourceTest, CutAtEveryByteWithTheLengthsFitted) {
  const ig::Bytes whole = Version();
  std::size_t most = 0;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    SCOPED_TRACE(n);
    ig::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    if (n >= 2) ig::PutU16(cut, 0, static_cast<std::uint16_t>(n));
    CImageFile holder(cut);
    const auto info = ParseVersionInfo(holder.Image().View());
    if (!info) continue;
    std::size_t strings = 0;
    for (std::size_t t = 0; t < info->tables.size(); ++t) {
      const auto& got = info->tables[t].strings;
      for (std::size_t s = 0; s < got.size(); ++s) EXPECT_EQ(got[s], kTables[t].strings[s]);
      strings += got.size();
    }
    EXPECT_GE(strings + 1, most);  // a longer cut never reads fewer strings (but the one it cuts)
    most = std::max(most, strings);
    if (n == whole.size()) {
      EXPECT_FALSE(info->damaged);
    }
  }
  EXPECT_EQ(most, 7u);
}

// A StringTable whose length runs past the StringFileInfo that holds it:
// its strings are not read, the rest of the resource is.
TEST(VersionResourceTest, StringTableLongerThanItsBlock) {
  ig::Bytes v = Version();
  // Root: 6 + "VS_VERSION_INFO\0" (32) + pad (2) = 40, fixed info 52 -> 92:
  // StringFileInfo, then its key (30) -> the first StringTable at 92 + 36.
  const std::size_t stringFileInfo = 92;
  ASSERT_EQ(ig::GetU16(v, stringFileInfo + 6), 'S');
  const std::size_t table = stringFileInfo + 6 + 30;
  ASSERT_EQ(ig::GetU16(v, table + 6), '0');
  ig::PutU16(v, table, static_cast<std::uint16_t>(ig::GetU16(v, stringFileInfo) + 2));
  const CFileFacts f = FactsOf(ig::PeImage::Pe32().Resource(16, 1, 0x409, v).Build());
  ASSERT_TRUE(f.version);
  EXPECT_TRUE(f.version->damaged);
  EXPECT_EQ(VersionText(f.version->fileVersion.value()), "1.2.3.4");
  EXPECT_TRUE(f.version->tables.empty());
  EXPECT_EQ(f.version->translations.size(), 2u);  // VarFileInfo is still read

  // A string whose value length is past its block: the value ends there.
  ig::Bytes w = Version();
  const std::size_t firstString = table + 24;  // after 6 bytes and "040904b0\0" (18)
  ASSERT_EQ(ig::GetU16(w, firstString + 6), 'C');
  ig::PutU16(w, firstString + 2, 0x7FFF);
  const CFileFacts g = FactsOf(ig::PeImage::Pe32().Resource(16, 1, 0x409, w).Build());
  ASSERT_TRUE(g.version);
  ASSERT_FALSE(g.version->tables.empty());
  EXPECT_EQ(g.version->tables[0].strings, kTables[0].strings);
}

// The root's type entry pointing back at the root, and an id entry pointing
// at its own type directory: each directory is read once, and nothing is
// found through the loop.
TEST(ResourceDirectoryTest, LoopsAreWalkedOnce) {
  const ig::Bytes good = ig::PeImage::Pe32().Resource(16, 1, 0x409, Version()).Build();
  const std::uint32_t root = ig::PeLayout::Directory(good, 2);
  for (const auto& [at, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {root + 16 + 4, 0x80000000u},       // type 16 -> the root
           {root + 24 + 16 + 4, 0x80000018u}}) {  // id 1 -> the type directory at 0x18
    ig::Bytes b = good;
    ASSERT_EQ(ig::GetU32(b, at) & 0x80000000u, 0x80000000u);
    ig::PutU32(b, at, to);
    CImageFile file(b);
    const CImageAddresses a(file.Image());
    const CResourceWalk walk = FindResources(a, 16);
    EXPECT_TRUE(walk.damaged);
    EXPECT_TRUE(walk.leaves.empty());
    const CFileFacts f = ReadFileFacts(file.Image());
    EXPECT_FALSE(f.version);
    EXPECT_TRUE(f.resourcesDamaged);
  }
}

// A root that claims 65 535 entries of each kind: the walk stops at its cap.
TEST(ResourceDirectoryTest, EntryCountsAreBounded) {
  ig::Bytes b = ig::PeImage::Pe32().Resource(16, 1, 0x409, Version()).Build();
  const std::uint32_t root = ig::PeLayout::Directory(b, 2);
  ig::PutU16(b, root + 12, 0xFFFF);
  ig::PutU16(b, root + 14, 0xFFFF);
  CImageFile file(b);
  const CImageAddresses a(file.Image());
  const CResourceWalk walk = FindResources(a, 16);
  EXPECT_TRUE(walk.damaged || walk.truncated);
}

TEST(ManifestTest, ReadsWhatItAsksFor) {
  const CManifestInfo m = ParseManifest(kManifestBody);
  EXPECT_EQ(m.executionLevel, "requireAdministrator");
  EXPECT_EQ(m.dependencies.size(), 2u);
  // An element whose name only ends like one, a closing tag, an attribute
  // of another name, and a dependentAssembly without an identity.
  const CManifestInfo n = ParseManifest(
      "<xrequestedExecutionLevel level=\"no\"/></requestedExecutionLevel>"
      "<requestedExecutionLevel xlevel=\"no\" level = 'asInvoker'/>"
      "<dependentAssembly></dependentAssembly><dependentAssembly>");
  EXPECT_EQ(n.executionLevel, "asInvoker");
  EXPECT_EQ(n.uiAccess, std::nullopt);
  EXPECT_TRUE(n.dependencies.empty());
  EXPECT_FALSE(ParseManifest("").executionLevel);
  EXPECT_FALSE(ParseManifest("<requestedExecutionLevel level=\"unterminated").executionLevel);
}

// Elements with namespace prefixes, and a prefix that is only a colon: each
// element is found once (a walk that found the same one again never ended).
TEST(ManifestTest, PrefixedElements) {
  const CManifestInfo m = ParseManifest(
      "<asmv1:dependency><asmv1:dependentAssembly><asmv1:assemblyIdentity name=\"A\"/></asmv1:dependentAssembly>"
      "<asmv1:dependentAssembly><asmv1:assemblyIdentity name=\"B\"/></asmv1:dependentAssembly></asmv1:dependency>"
      "<asmv3:requestedExecutionLevel level=\"highestAvailable\"/>");
  ASSERT_EQ(m.dependencies.size(), 2u);
  EXPECT_EQ(m.dependencies[0].name, "A");
  EXPECT_EQ(m.dependencies[1].name, "B");
  EXPECT_EQ(m.executionLevel, "highestAvailable");
  const CManifestInfo n = ParseManifest("<:dependentAssembly><assemblyIdentity name=\"C\"/><:dependentAssembly>");
  EXPECT_TRUE(n.dependencies.empty());
}

// Every input the resource fuzzer ever found, replayed with its checks (add
// new ones to fuzz/found/resources).
TEST(ResourceFuzzTest, FoundInputsKeepTheirPromises) {
  const std::filesystem::path found = std::filesystem::path(VELKIN_SOURCE_DIR) / "fuzz/found/resources";
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(found)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(velkin::fuzz::CheckResources(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "")
        << entry.path().filename();
    ++replayed;
  }
  EXPECT_GE(replayed, 1) << "the found inputs are missing from " << found;
}

TEST(ManifestTest, Utf16AndLongManifests) {
  ig::Bytes utf16 = {0xFF, 0xFE};
  const ig::Bytes body = ig::Utf16(kManifestBody);
  utf16.insert(utf16.end(), body.begin(), body.end());
  const CFileFacts f = FactsOf(ig::PeImage::Pe32().Resource(24, 1, 0, utf16).Build());
  ASSERT_TRUE(f.manifest);
  EXPECT_EQ(f.manifest->text, kManifestBody);

  std::string big = kManifestBody + std::string(kMaxManifestBytes, ' ');
  const CFileFacts g = FactsOf(ig::PeImage::Pe32().Resource(24, 1, 0, Text(big)).Build());
  ASSERT_TRUE(g.manifest);
  EXPECT_TRUE(g.manifest->truncated);
  EXPECT_EQ(g.manifest->text.size(), kMaxManifestBytes);
  EXPECT_EQ(g.manifest->executionLevel, "requireAdministrator");
}

// Damaged tables: each is absent or partly read, the others are not touched.
TEST(FileFactsTest, DamagedDirectoriesLeaveTheirFieldAbsent) {
  const ig::Bytes good = Full(true).Build();
  {
    ig::Bytes b = good;  // the metadata root's signature
    const std::uint32_t clr = ig::PeLayout::Directory(b, 14);
    ig::PutU32(b, clr + 72, 0);
    const CFileFacts f = FactsOf(b);
    ASSERT_TRUE(f.clr);
    EXPECT_FALSE(f.clr->runtimeVersion);
    EXPECT_TRUE(f.clr->ilOnly);
    EXPECT_TRUE(f.version);
  }
  {
    ig::Bytes b = good;  // the CodeView record's signature
    const std::uint32_t debug = ig::PeLayout::Directory(b, 6);
    ig::PutU32(b, debug + 28, 0x58585858);
    EXPECT_FALSE(FactsOf(b).pdb);
  }
  {
    ig::Bytes b = good;  // the CodeView record's path runs to the end of the section
    const std::uint32_t debug = ig::PeLayout::Directory(b, 6);
    for (std::uint32_t i = debug + 28 + 24; i < debug + 0x200; ++i) ig::PutU8(b, i, 'x');
    ig::PutU32(b, debug + 16, 0x200);
    EXPECT_FALSE(FactsOf(b).pdb);
  }
  {
    ig::Bytes b = good;  // a certificate table larger than the file
    ig::PutU32(b, ig::PeLayout::DataDirectory(b, 4) + 4, 0x10000);
    const CFileFacts f = FactsOf(b);
    EXPECT_EQ(f.certificateSize, 0x10000u);
    EXPECT_TRUE(f.certificatePastEnd);
  }
  {
    // The file cut inside the section table: the header fields before the
    // cut are read, the tables are absent.
    const ig::Bytes b(good.begin(), good.begin() + ig::PeLayout::SectionTable(good) + 8);
    const CFileFacts f = FactsOf(b);
    EXPECT_EQ(f.timeStamp, 0x5F000000u);
    EXPECT_FALSE(f.version);
    EXPECT_FALSE(f.pdb);
  }
  {
    // The file cut inside the optional header.
    const ig::Bytes b(good.begin(), good.begin() + ig::PeLayout::OptionalHeader(good) + 30);
    const CFileFacts f = FactsOf(b);
    EXPECT_EQ(KindName(f), "PE32+");
    EXPECT_EQ(f.entryPoint, 0x1000u);
    EXPECT_FALSE(f.imageBase);
    EXPECT_FALSE(f.subsystem);
  }
}

TEST(DemangleTest, BothSchemes) {
  struct {
    const char* name;
    std::optional<std::string> readable;
  } cases[] = {
      {"?foo@@YAXXZ", "void __cdecl foo(void)"},
      {"??0Widget@ui@@QEAA@XZ", "public: __cdecl ui::Widget::Widget(void)"},
      {"_ZN3foo3barEv", "foo::bar()"},
      {"__ZN3foo3barEv", "foo::bar()"},
      {"_ZNKSbIwSt11char_traitsIwESaIwEE2atEy",
       "std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >::at(unsigned long long) const"},
      {"GetProcAddress", std::nullopt},
      {"_foo@4", std::nullopt},
      {"?", std::nullopt},
      {"_Z", std::nullopt},
      {"?x@@garbage", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Demangle(c.name), c.readable) << c.name;
  // Too deep to be a compiler's: not handed to the demangler.
  EXPECT_EQ(Demangle("_Z1fP" + std::string(kMaxDemangleChars, 'P') + "i"), std::nullopt);
  EXPECT_TRUE(Demangle("_Z1f" + std::string(1000, 'P') + "i"));
}

}  // namespace
