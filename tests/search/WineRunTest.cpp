// The loader trace's reader and the run's report, on traces recorded from
// the compatibility layer and on hostile lines.

#include "search/WineRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/WinePaths.h"
#include "tests/support/TempTree.h"

namespace {

// Feeds lines of the compatibility layer's loader trace to CWineTraceReader, checks which lines it
// takes and what loads and failures it keeps, and then what ReportRun makes of them for one
// program. The reader gathers records from line to line, so a trace is fed whole before the report
// is asked for, and no reader is shared between tests. CFakePrefix gives the Windows paths in the
// traces a place on disk to map to. The unescaping of strings and the mapping of paths are also
// checked alone.
std::string TracePath(const std::string& name) { return std::string(VELKIN_TRACE_DIR) + "/" + name; }

// Feeds a recorded trace; returns the lines the reader left to pass on.
std::vector<std::string> Feed(CWineTraceReader& reader, const std::string& name) {
  std::ifstream in(TracePath(name));
  // A trace that cannot be opened gives no lines; the name printed here explains the failures that
  // follow from it.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> passed;
  std::string line;
  while (std::getline(in, line)) {
    // Line returns true for a line that it takes as the loader's own, and false for one that
    // should still reach the terminal.
    if (!reader.Line(line)) passed.push_back(line);
  }
  return passed;
}

// A prefix whose C: is its drive_c and whose Z: is a folder of the test.
class CFakePrefix {
 public:
  // Lays out what the path mapping needs: a link for each drive in dosdevices, and files to match
  // names against. Their content is a mere "x", since only their being there counts.
  CFakePrefix() {
    m_tree.Dir("prefix/dosdevices");
    m_tree.Dir("prefix/drive_c/windows/system32");
    // A relative link, resolved from dosdevices, so it leads to prefix/drive_c.
    m_tree.Link("prefix/dosdevices/c:", "../drive_c");
    m_tree.Link("prefix/dosdevices/z:", m_tree.Dir("zroot"));
    // The names on disk are in lower case, so that names such as KERNEL32.dll have to be matched
    // without case. ntdll.dll is left out, and a report must cope with that.
    for (const char* dll : {"kernelbase.dll", "kernel32.dll", "msvcrt.dll", "ucrtbase.dll", "version.dll"}) {
      m_tree.File(std::string("prefix/drive_c/windows/system32/") + dll, "x");
    }
    m_tree.File("zroot/lab/dyn.exe", "x");
    m_tree.File("zroot/lab/plugins/delayed.dll", "x");
  }
  std::string Prefix() const { return m_tree.Path("prefix"); }
  std::string Z(const std::string& rel) const { return m_tree.Path("zroot/" + rel); }
  std::string System(const std::string& name) const {
    return m_tree.Path("prefix/drive_c/windows/system32/" + name);
  }

 private:
  CTempTree m_tree;
};

// Makes one entry of a predicted view. An empty path stands for a module that the prediction could
// not find, as with delayed.dll below.
CProcessModule Module(std::string name, std::string path, bool delay = false) {
  CProcessModule m;
  m.name = std::move(name);
  m.path = std::move(path);
  m.delay = delay;
  return m;
}

// consumed is what Line should return. It says nothing about failures: a line can be taken and
// give none, or be passed on and still give one.
struct CLineCase {
  const char* line;
  bool consumed;
  const char* kind;  // "" when the line makes no failure
  const char* module;
  const char* function;
  const char* importer;
  const char* pid;
};

TEST(WineTrace, EachLineFormIsTakenOrPassedOn) {
  // A line may start with process and thread, as in "0020:0024:", which gives the pid "0020". With
  // a single number, as in "0024:", the process is unknown and the pid stays empty. In
  // "dep.dll.12" the module is dep.dll, and the digits after it are an ordinal, written "#12".
  const CLineCase cases[] = {
      {R"(0020:0024:err:module:import_dll Library dep.dll (which is needed by L"Z:\\a\\app.exe") not found)", true,
       "not-found", "dep.dll", "", R"(Z:\a\app.exe)", "0020"},
      {R"(0024:err:module:import_dll Library dep.dll (which is needed by L"C:\\app.exe") not found)", true,
       "not-found", "dep.dll", "", R"(C:\app.exe)", ""},
      {R"(0020:0024:warn:module:import_dll No implementation for dep.dll.depfn imported from L"C:\\app.exe", setting to 0000000000830000)",
       true, "missing-function", "dep.dll", "depfn", R"(C:\app.exe)", "0020"},
      {R"(0020:0024:warn:module:import_dll No implementation for dep.dll.12 imported from L"C:\\app.exe", setting to 00)",
       true, "missing-function", "dep.dll", "#12", R"(C:\app.exe)", "0020"},
      {R"(0020:0024:warn:module:import_dll No implementation for api-ms-win-core-synch-l1-2-0.dll.Sleep imported from L"C:\\a.exe", setting to 0)",
       true, "missing-function", "api-ms-win-core-synch-l1-2-0.dll", "Sleep", R"(C:\a.exe)", "0020"},
      {R"(0020:0024:err:module:import_dll Loading library x.dll (which is needed by L"C:\\a.exe") failed (error c000007b).)",
       true, "import-failed", "x.dll", "", R"(C:\a.exe)", "0020"},
      {R"(0020:0024:warn:module:process_attach Initialization of L"C:\\windows\\system32\\winex11.drv" failed)", true,
       "init-failed", "winex11.drv", "", "", "0020"},
      {R"(0020:0024:warn:module:load_dll Failed to load module L"nothere.dll"; status=c0000135)", true, "load-failed",
       "nothere.dll", "", "", "0020"},
      // The layer's note stays on the terminal, and still counts.
      {"wine: Call from 000000017002D3F8 to unimplemented function dep.dll.depfn, aborting", false,
       "missing-function", "dep.dll", "depfn", "", ""},
      // The loader's other lines are its own; other channels and the
      // program's text are passed on.
      {R"(0020:0024:warn:module:find_builtin_dll cannot find builtin library for L"x")", true, "", "", "", "", ""},
      {"0034:0038:fixme:hid:handle_IRP_MN_QUERY_ID Unhandled type 00000005", false, "", "", "", "", ""},
      {"error: module:import_dll Library x (which is needed by L\"y\") not found", false, "", "", "", "", ""},
      {"hello from the program", false, "", "", "", "", ""},
      {"", false, "", "", "", "", ""},
      // Cut or damaged lines of the loader's channels give nothing.
      {R"(0020:0024:err:module:import_dll Library dep.dll (which is needed by L"C:\\app.exe)", true, "", "", "", "", ""},
      {R"(0020:0024:warn:module:import_dll No implementation for dep.dll.fn imported from C:\a.exe)", true, "", "", "",
       "", ""},
      {"0020:0024:err:module:import_dll Library ", true, "", "", "", "", ""},
  };
  for (const CLineCase& c : cases) {
    // A new reader for each line, so that its failures can come from that line alone.
    CWineTraceReader reader;
    EXPECT_EQ(reader.Line(c.line), c.consumed) << c.line;
    if (*c.kind == '\0') {
      EXPECT_TRUE(reader.Failures().empty()) << c.line;
      continue;
    }
    ASSERT_EQ(reader.Failures().size(), 1u) << c.line;
    const CWineFailure& f = reader.Failures()[0];
    EXPECT_EQ(f.kind, c.kind) << c.line;
    EXPECT_EQ(f.module, c.module) << c.line;
    EXPECT_EQ(f.function, c.function) << c.line;
    EXPECT_EQ(f.importer, c.importer) << c.line;
    EXPECT_EQ(f.pid, c.pid) << c.line;
  }
}

// A load is kept with its process, its unescaped path and whether it was builtin. All four lines
// are taken off the output, though only two of them give a load.
TEST(WineTrace, LoadLinesGiveThePathAndHowItLoaded) {
  CWineTraceReader reader;
  EXPECT_TRUE(reader.Line(R"(0020:0024:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\kernel32.dll" at 000000007B600000: builtin)"));
  EXPECT_TRUE(reader.Line(R"(0024:trace:loaddll:load_native_dll Loaded L"Z:\\srv\\caf\00e9 \"x\".dll" at 10000000: native)"));
  // Neither "builtin" nor "native", or no closing quote: not a load.
  EXPECT_TRUE(reader.Line(R"(0020:0024:trace:loaddll:build_module Loaded L"C:\\a.dll" at 1: elsewhere)"));
  // The missing quote leaves no certain end to the path, so the line is dropped and no path is
  // guessed from it.
  EXPECT_TRUE(reader.Line(R"(0020:0024:trace:loaddll:build_module Loaded L"C:\\a.dll at 1: native)"));
  ASSERT_EQ(reader.Loads().size(), 2u);
  EXPECT_EQ(reader.Loads()[0].windowsPath, R"(C:\windows\system32\kernel32.dll)");
  EXPECT_TRUE(reader.Loads()[0].builtin);
  EXPECT_EQ(reader.Loads()[0].pid, "0020");
  // The four hex digits of \00e9 are U+00E9, which is C3 A9 in UTF-8. The escaped quotes belong to
  // the name and do not end it.
  EXPECT_EQ(reader.Loads()[1].windowsPath, "Z:\\srv\\caf\xC3\xA9 \"x\".dll");
  EXPECT_FALSE(reader.Loads()[1].builtin);
  EXPECT_EQ(reader.Loads()[1].pid, "");
}

TEST(WineTrace, StringsAreUnescapedAsTheLayerEscapesThem) {
  // The inputs start after the opening quote. The pair \d83d\de00 is one character: 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600, in UTF-8 F0 9F 98 80. Half a pair alone becomes U+FFFD, which
  // is EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\\a\\b")", R"(C:\a\b)"},
      {R"(say \"hi\"")", R"(say "hi")"},
      {R"(tab\tnl\ncr\r")", "tab\tnl\ncr\r"},
      {R"(\00e9")", "\xC3\xA9"},
      {R"(\d83d\de00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {R"(\d83dx")", "\xEF\xBF\xBDx"},          // a lone high surrogate
      {R"(\de00")", "\xEF\xBF\xBD"},            // a lone low surrogate
      {R"(\zz")", R"(\zz)"},                    // not an escape: kept
      {R"(\12")", R"(\12)"},                    // too few hex digits
  };
  for (const auto& [in, want] : cases) {
    std::size_t end = 0;
    EXPECT_EQ(UnescapeWineString(in, &end), want) << in;
    // end is the position just past the closing quote, so that a caller can read on from there;
    // here nothing follows the quote.
    EXPECT_EQ(end, in.size()) << in;
  }
  std::size_t end = 0;
  UnescapeWineString(R"(no end\)", &end);
  // npos tells a caller that the string was cut off. The backslash at the very end must not make
  // the function read past it.
  EXPECT_EQ(end, std::string::npos);
}

TEST(WineTrace, KeepsNoMoreThanItsBound) {
  CWineTraceReader reader;
  const std::string load = R"(0020:0024:trace:loaddll:build_module Loaded L"C:\\a.dll" at 1: native)";
  // The loop runs once more than the bound allows. The extra load is dropped and only leaves its
  // mark in Truncated. The lines are all alike, which shows that the reader does not merge
  // repeated loads; that is left to the report.
  for (std::size_t i = 0; i <= kMaxTraceRecords; ++i) reader.Line(load);
  EXPECT_EQ(reader.Loads().size(), kMaxTraceRecords);
  EXPECT_TRUE(reader.Truncated());
}

TEST(WineRunReport, ClassifiesEachLoadOfTheProgramsProcessOnly) {
  CFakePrefix prefix;
  CWineTraceReader reader;
  const std::vector<std::string> passed = Feed(reader, "dyn-loadlibrary.trace");
  // The program's text and the other channels go on; the loader's lines do not.
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_NE(passed[0].find("nodrv_CreateWindow"), std::string::npos);
  EXPECT_NE(passed[1].find("fixme:hid"), std::string::npos);

  CProcessView view;
  // The prediction that the run is held against. It lists KERNEL32.dll before kernelbase.dll,
  // while the report has them the other way round, so the report does not follow this order.
  view.modules = {Module("dyn.exe", prefix.Z("lab/dyn.exe")), Module("KERNEL32.dll", prefix.System("kernel32.dll")),
                  Module("msvcrt.dll", prefix.System("msvcrt.dll")),
                  Module("kernelbase.dll", prefix.System("kernelbase.dll")),
                  Module("ntdll.dll", prefix.System("ntdll.dll")), Module("delayed.dll", "", true),
                  Module("never.dll", prefix.System("never.dll"))};
  const CRunReport report = ReportRun(reader, prefix.Z("lab/dyn.exe"), prefix.Prefix(), &view);
  EXPECT_TRUE(report.programSeen);
  struct CWant {
    const char* name;
    std::string path;
    bool builtin;
    const char* cls;
  };
  // A load that was predicted is "static" or "delay", one that was not is "run-time", and a
  // prediction without a load comes last. Of the seven predicted modules ntdll.dll is left out,
  // which leaves six, and two run-time loads make eight. Names keep the prediction's spelling, as
  // KERNEL32.dll shows, and delayed.dll gets its path from the load, since the prediction had
  // none.
  const CWant want[] = {
      {"dyn.exe", prefix.Z("lab/dyn.exe"), false, "static"},
      {"kernelbase.dll", prefix.System("kernelbase.dll"), true, "static"},
      {"KERNEL32.dll", prefix.System("kernel32.dll"), true, "static"},  // the name on disk, found without case
      {"msvcrt.dll", prefix.System("msvcrt.dll"), true, "static"},
      {"ucrtbase.dll", prefix.System("ucrtbase.dll"), true, "run-time"},
      {"version.dll", prefix.System("version.dll"), true, "run-time"},  // once, though loaded twice
      {"delayed.dll", prefix.Z("lab/plugins/delayed.dll"), false, "delay"},
      // ntdll is never traced, and is always there.
      {"never.dll", prefix.System("never.dll"), false, "predicted-not-loaded"},
  };
  // The loop below indexes both lists, so their sizes must agree first.
  ASSERT_EQ(report.modules.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(report.modules[i].name, want[i].name) << i;
    EXPECT_EQ(report.modules[i].path, want[i].path) << i;
    EXPECT_EQ(report.modules[i].builtin, want[i].builtin) << i;
    EXPECT_EQ(report.modules[i].cls, want[i].cls) << i;
  }
  // The services' failed load is theirs; the program's failed LoadLibrary
  // is reported, and does not count as a failed start.
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, "load-failed");
  EXPECT_EQ(report.failures[0].module, "nothere.dll");
  // A program may try a library and go on without it, so "load-failed" is listed but does not make
  // the run a failed one.
  EXPECT_FALSE(report.AnyLoadFailed());
}

TEST(WineRunReport, AMissingImportIsOneFailureNamingItsImporter) {
  CFakePrefix prefix;
  CWineTraceReader reader;
  Feed(reader, "missing-dll.trace");
  // The fake prefix has no such file. The program must be recognised all the same, from a mapped
  // path whose last parts are kept as written.
  const CRunReport report = ReportRun(reader, prefix.Z("lab/missing/usedep.exe"), prefix.Prefix(), nullptr);
  EXPECT_TRUE(report.programSeen);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].kind, "not-found");
  EXPECT_EQ(report.failures[0].module, "dep.dll");
  // The reader keeps the importer's full Windows path; the report cuts it down to the file name.
  EXPECT_EQ(report.failures[0].importer, "usedep.exe");
  // An import that is not found stops the program from starting, so this kind does count, unlike a
  // failed LoadLibrary.
  EXPECT_TRUE(report.AnyLoadFailed());
  // Without a prediction every load but none is "run-time".
  ASSERT_EQ(report.modules.size(), 4u);
  EXPECT_EQ(report.modules[0].cls, "run-time");
}

TEST(WineRunReport, MissingFunctionsByNameAndOrdinalOnceEach) {
  CFakePrefix prefix;
  CWineTraceReader reader;
  // The reader passes a "wine:" note on and takes a failure from it as well, so the same missing
  // function can reach the report twice.
  const std::vector<std::string> passed = Feed(reader, "missing-function.trace");
  EXPECT_EQ(passed.size(), 2u);  // the two "wine:" notes
  const CRunReport report = ReportRun(reader, prefix.Z("lab/nofunc/usedep.exe"), prefix.Prefix(), nullptr);
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_EQ(report.failures[0].function, "depfn");
  // A "wine:" note names no importer, so this name can come only from the loader's own line;
  // merging the two must not lose it.
  EXPECT_EQ(report.failures[0].importer, "usedep.exe");
  EXPECT_EQ(report.failures[1].function, "#12");
  EXPECT_TRUE(report.AnyLoadFailed());
  // The debugger the crash started is another process.
  for (const CRunModule& m : report.modules) EXPECT_NE(m.name, "winedbg.exe");
}

// Both lines belong to process 0028, which never loads dyn.exe. Its load and its failed import are
// therefore not the program's, and programSeen is what tells this empty report from that of a run
// without trouble.
TEST(WineRunReport, NoLoadOfTheProgramMeansItNeverRan) {
  CFakePrefix prefix;
  CWineTraceReader reader;
  reader.Line(R"(0028:002c:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\wineboot.exe" at 1: builtin)");
  reader.Line(R"(0028:002c:err:module:import_dll Library a.dll (which is needed by L"C:\\b.exe") not found)");
  const CRunReport report = ReportRun(reader, prefix.Z("lab/dyn.exe"), prefix.Prefix(), nullptr);
  EXPECT_FALSE(report.programSeen);
  EXPECT_TRUE(report.modules.empty());
  EXPECT_TRUE(report.failures.empty());
}

TEST(WinePaths, DrivesMapThroughDosdevicesAndNamesMatchWithoutCase) {
  CFakePrefix prefix;
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\WINDOWS\System32\KERNEL32.DLL)", prefix.System("kernel32.dll")},
      {R"(c:/windows/system32/msvcrt.dll)", prefix.System("msvcrt.dll")},
      {R"(\??\Z:\lab\dyn.exe)", prefix.Z("lab/dyn.exe")},
      {R"(Z:\lab\.\x\..\dyn.exe)", prefix.Z("lab/dyn.exe")},
      {R"(Z:\LAB\Missing.dll)", prefix.Z("lab/Missing.dll")},  // not there: kept as written
      {R"(Q:\a.dll)", ""},                                     // no such drive
      {R"(a.dll)", ""},
      {"/usr/lib/x.dll", "/usr/lib/x.dll"},
  };
  for (const auto& [windows, unix] : cases) {
    // An empty result means that there is no path to give, for an unknown drive or a bare name. A
    // path that is already a Unix one comes back unchanged.
    EXPECT_EQ(UnixPathOfWindowsPath(prefix.Prefix(), windows), unix) << windows;
  }
}

}  // namespace
