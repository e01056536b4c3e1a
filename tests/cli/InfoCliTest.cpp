// velkin-cli info, and --demangle of imports and exports, on generated images.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;
using ig::Thunk;

// The bytes as stored in the file. The tests expect them printed as
// 76543210-BA98-FEDC-0123-456789ABCDEF: the first three fields are little-endian and come out
// reversed, and the last eight bytes keep their order.
constexpr std::array<std::uint8_t, 16> kGuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// Used both as the resource's bytes and for the expected size and text, so those follow an edit
// here. The level, uiAccess and the dependency are spelled out again in the expectations and must
// be changed along with it.
const std::string kManifest =
    "<assembly><dependency><dependentAssembly><assemblyIdentity name=\"Microsoft.Windows.Common-Controls\" "
    "version=\"6.0.0.0\" processorArchitecture=\"amd64\" publicKeyToken=\"6595b64144ccf1df\"/></dependentAssembly>"
    "</dependency><requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/></assembly>";

// Four inputs that differ in how much they have to tell: lib.dll is rich in optional parts,
// app.exe has hardly any, old.dll is of the older NE format, and text.exe is not a module.
class InfoCliTest : public testing::Test {
 protected:
  InfoCliTest() {
    ig::WriteFile(P("lib.dll"),
                  ig::PeImage::Pe32Plus()
                      .Dll()
                      .SubsystemKind(3)
                      .Subsystem(6, 0)
                      .TimeStamp(1700000000)
                      .DllCharacteristics(0x0160)
                      .Resource(16, 1, 0x409,
                                ig::VersionInfo({2, 0, 1, 7}, {2, 0, 0, 0},
                                                {{"040904b0", {{"CompanyName", "Example"}, {"FileVersion", "2.0.1.7"}}}}))
                      .Resource(24, 2, 0x409, ig::Bytes(kManifest.begin(), kManifest.end()))
                      .Clr("v4.0.30319", 1)
                      .CodeView("lib.pdb", kGuid, 3)
                      .Certificate(64)
                      .ExportName("lib.dll")
                      .Export({1, "?foo@@YAXXZ"})
                      .Export({2, "_ZN3foo3barEv", 0x1001})
                      .Export({3, "plain", 0x1002})
                      .Build());
    // The text in the DOS part is what makes info report this file as a Wine placeholder; lib.dll
    // and old.dll have none and report wine_builtin as false. No resource, CLR header, certificate
    // or debug entry is added, which gives the null fields in JSON.
    ig::WriteFile(P("app.exe"), ig::PeImage::Pe32()
                                    .DosText("Wine placeholder DLL")
                                    .ImportThunks("lib.dll", {Thunk::Name("?foo@@YAXXZ", 1), Thunk::Name("plain", 2),
                                                              Thunk::Ordinal(7)})
                                    .Build());
    // The name ends in the single byte E9, which is not valid UTF-8 on its own, so each output
    // form has to convert it or keep it in another way.
    ig::WriteFile(P("old.dll"), ig::NeImage().Name("OLD\xE9").ExpectedWindows(3, 0).Dll().Build());
    tree.File("text.exe", "plain text");
  }
  std::string P(const std::string& rel) const { return tree.Path(rel); }
  CTempTree tree;
};

// The full text is compared, so the order of the lines is fixed as well. Every block ends with an
// empty line, the last one included. File and product version come from the fixed block, while
// lines such as "CompanyName (040904b0)" come from the string table named in the brackets.
TEST_F(InfoCliTest, TextIsOneBlockPerFile) {
  const CRun r = RunVelkin({"info", P("lib.dll"), P("old.dll")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, "path: " + P("lib.dll") +
                       "\n"
                       "kind: PE32+\n"
                       "machine: x64\n"
                       "dll: yes\n"
                       "subsystem: console\n"
                       "subsystem_version: 6.00\n"
                       "os_version: 6.00\n"
                       "image_version: 0.00\n"
                       "linker_version: 14.00\n"
                       "timestamp: 1700000000 (2023-11-14 22:13:20 UTC)\n"
                       "image_base: 0x0000000180000000\n"
                       "entry_point: 0x00001000\n"
                       "characteristics: executable large-address-aware dll\n"
                       "dll_characteristics: high-entropy-aslr aslr nx\n"
                       "file_version: 2.0.1.7\n"
                       "product_version: 2.0.0.0\n"
                       "CompanyName (040904b0): Example\n"
                       "FileVersion (040904b0): 2.0.1.7\n"
                       "manifest: " + std::to_string(kManifest.size()) + " bytes\n"
                       "execution_level: asInvoker\n"
                       "ui_access: false\n"
                       "dependency: Microsoft.Windows.Common-Controls 6.0.0.0 amd64 6595b64144ccf1df\n"
                       "clr: v4.0.30319 (header 2.5) il-only\n"
                       "certificate_size: 64\n"
                       "pdb: lib.pdb\n"
                       "pdb_guid: 76543210-BA98-FEDC-0123-456789ABCDEF\n"
                       "pdb_age: 3\n"
                       "wine_builtin: no\n"
                       "\n"
                       "path: " + P("old.dll") +
                       "\n"
                       "kind: NE\n"
                       "dll: yes\n"
                       "target_os: windows\n"
                       "expected_windows: 3.00\n"
                       "linker_version: 5.10\n"
                       "module_name: OLD\xC3\xA9\n"  // Windows-1252 shown as UTF-8
                       "description: OLD\xC3\xA9 sample module\n"
                       "wine_builtin: no\n"
                       "\n");
}

// The unreadable file is named last and gets an element with its path and an error, so the array
// always lines up with the arguments. The status still reports the failure.
TEST_F(InfoCliTest, JsonHasOneObjectPerFileAndErrorsInPlace) {
  const CRun r = RunVelkin({"info", "--json", P("lib.dll"), P("app.exe"), P("old.dll"), P("text.exe")});
  EXPECT_EQ(r.status, kExitUnreadable);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 4u);
  const auto& lib = j[0];
  EXPECT_EQ(lib["path"], P("lib.dll"));
  EXPECT_EQ(lib["kind"], "PE32+");
  EXPECT_EQ(lib["machine"], "x64");
  EXPECT_EQ(lib["dll"], true);
  EXPECT_EQ(lib["subsystem"], "console");
  EXPECT_EQ(lib["subsystem_version"], "6.00");
  EXPECT_EQ(lib["timestamp"], 1700000000);
  // Addresses are numbers here, whereas the text pads them to a fixed count of hex digits. This
  // one does not fit in 32 bits.
  EXPECT_EQ(lib["image_base"], 0x180000000ull);
  EXPECT_EQ(lib["entry_point"], 0x1000);
  EXPECT_EQ(lib["characteristics"], nlohmann::json::parse(R"(["executable", "large-address-aware", "dll"])"));
  EXPECT_EQ(lib["dll_characteristics"], nlohmann::json::parse(R"(["high-entropy-aslr", "aslr", "nx"])"));
  EXPECT_EQ(lib["version"]["file"], "2.0.1.7");
  EXPECT_EQ(lib["version"]["product"], "2.0.0.0");
  EXPECT_EQ(lib["version"]["strings"],
            nlohmann::json::parse(R"({"040904b0": {"CompanyName": "Example", "FileVersion": "2.0.1.7"}})"));
  // JSON carries the whole manifest, of which the text output gives only the size in bytes.
  EXPECT_EQ(lib["manifest"]["text"], kManifest);
  EXPECT_EQ(lib["manifest"]["execution_level"], "asInvoker");
  EXPECT_EQ(lib["manifest"]["dependencies"][0]["name"], "Microsoft.Windows.Common-Controls");
  EXPECT_EQ(lib["clr"]["runtime_version"], "v4.0.30319");
  EXPECT_EQ(lib["clr"]["il_only"], true);
  EXPECT_EQ(lib["clr"]["32bit_required"], false);
  EXPECT_EQ(lib["certificate_size"], 64);
  EXPECT_EQ(lib["pdb"], nlohmann::json::parse(R"({"path": "lib.pdb", "guid": "76543210-BA98-FEDC-0123-456789ABCDEF",
                                                  "age": 3, "format": "RSDS"})"));
  EXPECT_EQ(lib["wine_builtin"], false);

  // For a PE file a part that is absent is a null under its usual key, so a reader can look the
  // key up without first asking whether it exists.
  const auto& app = j[1];
  EXPECT_EQ(app["kind"], "PE32");
  EXPECT_EQ(app["dll"], false);
  EXPECT_EQ(app["subsystem"], "gui");
  EXPECT_TRUE(app["version"].is_null());
  EXPECT_TRUE(app["manifest"].is_null());
  EXPECT_TRUE(app["clr"].is_null());
  EXPECT_TRUE(app["certificate_size"].is_null());
  EXPECT_TRUE(app["pdb"].is_null());
  EXPECT_EQ(app["wine_builtin"], true);
  EXPECT_EQ(app["wine_placeholder"], true);

  // A name that is not UTF-8 keeps its bytes.
  const auto& old = j[2];
  EXPECT_EQ(old["kind"], "NE");
  EXPECT_EQ(old["ne"]["module_name"], nlohmann::json::parse(R"({"text": "OLD\u00e9", "base64": "T0xE6Q=="})"));
  EXPECT_EQ(old["ne"]["expected_windows"], "3.00");
  // An NE file has its own "ne" object, and the PE key is left out altogether rather than set to
  // null as it is for app.exe.
  EXPECT_FALSE(old.contains("version"));

  EXPECT_EQ(j[3]["path"], P("text.exe"));
  EXPECT_TRUE(j[3].contains("error"));
  EXPECT_NE(r.err.find(P("text.exe") + ": "), std::string::npos);
}

// A name that cannot be demangled, like "plain", is shown as it is in the text and has null for
// "demangled" in JSON.
TEST_F(InfoCliTest, DemangleShowsReadableNamesAndJsonKeepsTheRawOnes) {
  const CRun text = RunVelkin({"exports", "--demangle", P("lib.dll")});
  EXPECT_EQ(text.status, kExitOk) << text.err;
  EXPECT_EQ(text.out, P("lib.dll") +
                          " (lib.dll, ordinal base 1)\n"
                          "\t1\tvoid __cdecl foo(void)\t0x00001000\n"
                          "\t2\tfoo::bar()\t0x00001001\n"
                          "\t3\tplain\t0x00001002\n");
  const CRun plain = RunVelkin({"exports", P("lib.dll")});
  EXPECT_NE(plain.out.find("\t1\t?foo@@YAXXZ\t"), std::string::npos);

  // The demangled form is added beside the raw name and does not replace it, so a script can still
  // match the name exactly as the file has it.
  const auto j = nlohmann::json::parse(RunVelkin({"exports", "--json", "--demangle", P("lib.dll")}).out);
  const auto& exports = j[0]["exports"];
  EXPECT_EQ(exports[0]["name"], "?foo@@YAXXZ");
  EXPECT_EQ(exports[0]["demangled"], "void __cdecl foo(void)");
  EXPECT_EQ(exports[1]["demangled"], "foo::bar()");
  EXPECT_TRUE(exports[2]["demangled"].is_null());
  // Without the option the key is missing, which differs from the null that means demangling was
  // asked for and gave nothing.
  const auto k = nlohmann::json::parse(RunVelkin({"exports", "--json", P("lib.dll")}).out);
  EXPECT_FALSE(k[0]["exports"][0].contains("demangled"));

  // Only the name changes in the text; the hint behind it and the import by ordinal are printed as
  // without the option.
  const CRun imports = RunVelkin({"imports", "--no-default-path", "--demangle", P("app.exe")});
  EXPECT_EQ(imports.out, P("app.exe") +
                             "\n"
                             "\tlib.dll\n"
                             "\t\tvoid __cdecl foo(void) (hint 1)\n"
                             "\t\tplain (hint 2)\n"
                             "\t\t#7\n");
  const auto i = nlohmann::json::parse(RunVelkin({"imports", "--no-default-path", "--json", "--demangle", P("app.exe")}).out);
  const auto& functions = i[0]["modules"][0]["functions"];
  EXPECT_EQ(functions[0]["name"], "?foo@@YAXXZ");
  EXPECT_EQ(functions[0]["demangled"], "void __cdecl foo(void)");
  EXPECT_TRUE(functions[1]["demangled"].is_null());
  EXPECT_FALSE(functions[2].contains("demangled"));  // by ordinal: no name
}

}  // namespace
