// Side-by-side assemblies on generated trees: a program's or a DLL's
// manifest asks for assemblies, found in a fake winsxs folder or beside the
// program, and their files take the place of the search for those names.

#include "search/SideBySide.h"

#include <gtest/gtest.h>

#include "core/ImageProbe.h"
#include "platform/PathOps.h"
#include "search/ProcessView.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// Writes small PE images and assembly manifests into a temporary tree, has BuildProcessView
// resolve a program's imports over them, and checks which file a name got, its origin and the
// problems noted. Manifest wraps a body put together from Depends, which asks for an assembly, or
// Identity, which states one; WinSxs lays out a whole assembly with these, and Image writes the
// modules. The system folder is set on the process-wide CModuleLocator, and the fixtures must be
// on disk before Build is called. The last two tests hand manifest text straight to
// ParseAssemblyManifest.
std::string Manifest(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" +
         body + "</assembly>\n";
}

// The default architecture "*" leaves the choice to the resolver, while Identity defaults to
// amd64. The default token is the same in both, so a request and an assembly made with the
// defaults match.
std::string Depends(const std::string& name, const std::string& version, const std::string& arch = "*",
                    const std::string& token = "6595b64144ccf1df") {
  std::string id = "<assemblyIdentity type=\"win32\" name=\"" + name + "\" version=\"" + version +
                   "\" processorArchitecture=\"" + arch + "\"";
  // An empty token leaves the attribute out altogether; the private assemblies below are asked for
  // and stated that way. The element is still open here, so the attribute can be added before it
  // is closed.
  if (!token.empty()) id += " publicKeyToken=\"" + token + "\"";
  return "<dependency><dependentAssembly>" + id + " language=\"*\"/></dependentAssembly></dependency>\n";
}

// States what an assembly is, so the architecture has a definite default, not "*". It must agree
// with the Depends that is meant to find it.
std::string Identity(const std::string& name, const std::string& version, const std::string& arch = "amd64",
                     const std::string& token = "6595b64144ccf1df") {
  std::string id = "<assemblyIdentity type=\"win32\" name=\"" + name + "\" version=\"" + version +
                   "\" processorArchitecture=\"" + arch + "\"";
  if (!token.empty()) id += " publicKeyToken=\"" + token + "\"";
  return id + "/>\n";
}

// The mixed case matters: WinSxs lowers it for the names on disk, while the identity keeps it, and
// a test compares the assembly's name with this spelling.
const std::string kControls = "Microsoft.Windows.Common-Controls";

// Image, WinSxs and Build put m_root before the folders they use, so one test can hold several
// separate trees. Files written through m_tree directly do not get it, and Build takes the program
// as the full path that Image returned.
class SideBySideTest : public testing::Test {
 protected:
  // The locator is one instance for the whole process, so the folder set here stays in force until
  // TearDown clears it.
  void SetUp() override { CModuleLocator::Instance().SetDirsForTesting({m_tree.Dir("sys")}); }
  // GoogleTest runs this after a failed ASSERT too, so the next test does not inherit a folder of
  // this test's tree.
  void TearDown() override { CModuleLocator::Instance().ClearDirsForTesting(); }

  // A PE32+ image importing imports (Func of each), exporting Func, with a
  // manifest resource of id when manifestId is not 0.
  std::string Image(const std::string& rel, const std::vector<std::string>& imports, bool dll = true,
                    std::uint32_t manifestId = 0, const std::string& manifest = "", bool plus = true) {
    // The image format decides the process's architecture: the test for "*" passes plus as false
    // to get a 32-bit program.
    auto image = plus ? ig::PeImage::Pe32Plus() : ig::PeImage::Pe32();
    for (const std::string& m : imports) image.Import(m);
    // A program gets no export. A DLL needs Func because the images that import it bind to that
    // name.
    if (dll) image.Export({1, "Func"});
    // 24 is the resource type RT_MANIFEST. The text goes in byte for byte, so a broken or
    // oversized manifest reaches the parser just as the test wrote it.
    if (manifestId != 0) image.Resource(24, manifestId, 0x409, ig::Bytes(manifest.begin(), manifest.end()));
    const std::string path = m_tree.File(m_root + rel);
    ig::WriteFile(path, image.Dll(dll).Build());
    return path;
  }

  // An assembly in the fake winsxs: its manifest and its folder with files.
  std::string WinSxs(const std::string& name, const std::string& version, const std::vector<std::string>& files,
                     const std::string& arch = "amd64", const std::string& token = "6595b64144ccf1df") {
    // The folder and the manifest file share this key. For the controls at 6.0.2600.2982 it is
    // amd64_microsoft.windows.common-controls_6595b64144ccf1df_6.0.2600.2982_none_deadbeef.
    const std::string key = arch + "_" + ToLowerAscii(name) + "_" + token + "_" + version + "_none_deadbeef";
    std::string body = Identity(name, version, arch, token);
    for (const std::string& f : files) {
      body += "<file name=\"" + f + "\"/>\n";
      // No imports, so the assembly's files bring no further modules into the view. Image adds
      // m_root itself, so it must not be in this path.
      Image("winsxs/" + key + "/" + f, {});
    }
    // The manifest lies in winsxs/manifests and not in the assembly's own folder. The path
    // returned is that of the folder with the files, for tests to compare module paths with.
    m_tree.File(m_root + "winsxs/manifests/" + key + ".manifest", Manifest(body));
    return m_tree.Path(m_root + "winsxs/" + key);
  }

  // Missing modules and bad manifests do not make BuildProcessView fail; they end up in
  // view.problems. A failure is reported here without stopping the test, so callers check what
  // Find returns before they use it.
  CProcessView Build(const std::string& program) {
    CProcessRequest request;
    request.program = program;
    request.locator = &CModuleLocator::Instance();
    request.probe = &DefaultImageProbe();
    // The folder need not exist: the test of private assemblies never creates it.
    request.winsxs = m_tree.Path(m_root + "winsxs");
    CProcessView view;
    std::string error;
    EXPECT_TRUE(BuildProcessView(request, view, error)) << error;
    return view;
  }

  // The pointer points into view.modules, so it is good only while that view lives and is not
  // assigned anew. Tests that reuse a view call Find again after each Build.
  static const CProcessModule* Find(const CProcessView& view, std::string_view name) {
    for (const CProcessModule& m : view.modules) {
      if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
  }

  // Gives entries such as "sxs-not-found app.exe" in the order of view.problems, so comparing the
  // whole list also catches a problem too many.
  static std::vector<std::string> Kinds(const CProcessView& view) {
    std::vector<std::string> kinds;
    for (const CProcessProblem& p : view.problems) kinds.push_back(p.kind + " " + p.module);
    return kinds;
  }

  CTempTree m_tree;
  // Joined to paths by plain concatenation, so a value that is not empty must end in a slash.
  std::string m_root;  // the folder of the tree the fixtures go in ("" or "case3/")
};

// liba.dll has no manifest of its own, yet its import must go to the assembly that the program
// asked for.
TEST_F(SideBySideTest, TheProgramsManifestRedirectsEveryModulesImportToWinSxs) {
  m_tree.Dir("winsxs/manifests");
  // A copy that the ordinary search could take; without it the test would not show that the
  // assembly goes first.
  Image("sys/comctl32.dll", {});
  const std::string dir = WinSxs(kControls, "6.0.2600.2982", {"comctl32.dll"});
  // Written in capitals, this import must still meet the program's comctl32.dll as one and the
  // same module.
  Image("app/liba.dll", {"COMCTL32.DLL"});
  const std::string app =
      Image("app/app.exe", {"liba.dll", "comctl32.dll"}, false, 1, Manifest(Depends(kControls, "6.0.0.0")));
  const CProcessView view = Build(app);
  EXPECT_TRUE(view.Loads()) << testing::PrintToString(Kinds(view));
  const CProcessModule* cc = Find(view, "comctl32.dll");
  // The checks below go through the pointer, so a missing module has to end the test here.
  ASSERT_NE(cc, nullptr);
  EXPECT_EQ(cc->path, dir + "/comctl32.dll");
  EXPECT_EQ(cc->origin, EModuleOrigin::sxs);
  EXPECT_EQ(cc->assembly.name, kControls);
  EXPECT_EQ(cc->assembly.version, "6.0.2600.2982");
  EXPECT_EQ(cc->assembly.architecture, "amd64");
  EXPECT_EQ(cc->assembly.publicKeyToken, "6595b64144ccf1df");
  EXPECT_EQ(OriginName(cc->origin), std::string("sxs"));
  // Loaded once, for both importers.
  EXPECT_EQ(cc->neededBy.size(), 2u);
}

// The assembly is there, but nothing asks for it, so its mere presence in winsxs must not change
// the search.
TEST_F(SideBySideTest, WithoutAManifestTheSystemFolderIsTaken) {
  WinSxs(kControls, "6.0.2600.2982", {"comctl32.dll"});
  const std::string sys = Image("sys/comctl32.dll", {});
  const std::string app = Image("app/app.exe", {"comctl32.dll"}, false);
  const CProcessView view = Build(app);
  const CProcessModule* cc = Find(view, "comctl32.dll");
  ASSERT_NE(cc, nullptr);
  EXPECT_EQ(cc->path, sys);
  EXPECT_NE(cc->origin, EModuleOrigin::sxs);
}

TEST_F(SideBySideTest, TheVersionTakenIsTheAskedOneElseTheHighestOfItsMajorAndMinor) {
  struct CCase {
    std::string asked;
    std::vector<std::string> present;
    std::string taken;  // "" for none
  };
  const std::vector<CCase> cases = {
      {"6.0.0.0", {"5.82.0.0", "6.0.2600.2982", "6.0.3000.1", "6.1.0.0"}, "6.0.3000.1"},
      {"6.0.2600.2982", {"6.0.2600.2982", "6.0.3000.1"}, "6.0.2600.2982"},  // the very version first
      {"6.0.2700.0", {"6.0.2600.2982"}, ""},                              // only lower builds
      {"6.1.0.0", {"6.0.2600.2982"}, ""},                                 // another minor
      {"9.0.21022.8", {"9.0.30729.6161"}, "9.0.30729.6161"},              // as the VC90 runtime is found
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CCase& c = cases[i];
    // Each case gets a tree of its own, or the versions laid out for earlier cases would still be
    // there to choose from.
    m_root = "case" + std::to_string(i) + "/";
    // SetUp named the sys folder without a root; the folder has to follow m_root, since Image now
    // writes below it.
    CModuleLocator::Instance().SetDirsForTesting({m_tree.Dir(m_root + "sys")});
    for (const std::string& v : c.present) WinSxs(kControls, v, {"comctl32.dll"});
    Image("sys/comctl32.dll", {});
    const std::string app =
        Image("app/app.exe", {"comctl32.dll"}, false, 1, Manifest(Depends(kControls, c.asked)));
    const CProcessView view = Build(app);
    const CProcessModule* cc = Find(view, "comctl32.dll");
    ASSERT_NE(cc, nullptr);
    if (c.taken.empty()) {
      // Without an assembly the name goes back to the ordinary search, which finds the copy in the
      // test's sys folder and gives it the origin user.
      EXPECT_EQ(cc->origin, EModuleOrigin::user) << c.asked;
      // The problem is put down to the module that asked, not to the DLL it wanted. The ASSERT
      // also guards the access to problems[0] that follows.
      ASSERT_EQ(Kinds(view), std::vector<std::string>{"sxs-not-found app.exe"}) << c.asked;
      EXPECT_NE(view.problems[0].detail.find("goes on"), std::string::npos);
    } else {
      EXPECT_EQ(cc->origin, EModuleOrigin::sxs) << c.asked;
      EXPECT_EQ(cc->assembly.version, c.taken) << c.asked;
      // Taking a higher build than the one asked for is normal and must leave no problem behind.
      EXPECT_TRUE(view.problems.empty()) << c.asked;
    }
  }
}

// Only an x86 assembly is laid out. Both programs carry the same manifest, so the difference in
// the results comes from the format of their images alone.
TEST_F(SideBySideTest, AnyArchitectureMeansTheProcesss) {
  const std::string x86 = WinSxs(kControls, "6.0.2600.2982", {"comctl32.dll"}, "x86");
  Image("sys/comctl32.dll", {});
  const std::string asks = Manifest(Depends(kControls, "6.0.0.0"));
  CProcessView view = Build(Image("app/app32.exe", {"comctl32.dll"}, false, 1, asks, false));
  ASSERT_NE(Find(view, "comctl32.dll"), nullptr);
  EXPECT_EQ(Find(view, "comctl32.dll")->path, x86 + "/comctl32.dll");
  view = Build(Image("app/app64.exe", {"comctl32.dll"}, false, 1, asks));
  // The one problem is the assembly: comctl32.dll itself is still found in sys, so no "not-found"
  // follows.
  EXPECT_EQ(Kinds(view), std::vector<std::string>{"sxs-not-found app64.exe"});
}

// vrt.dll exists both in sys and in the assembly, so the path found tells whether the manifest
// counted. Neither program has a manifest, which leaves the DLL's as the only possible source of a
// redirect.
TEST_F(SideBySideTest, ADllsOwnManifestIsItsIdTwoAndRedirectsItsOwnImports) {
  const std::string dir = WinSxs("Vendor.Runtime", "1.0.0.0", {"vrt.dll"}, "amd64", "0123456789abcdef");
  const std::string sys = Image("sys/vrt.dll", {});
  const std::string asks = Manifest(Depends("Vendor.Runtime", "1.0.0.0", "amd64", "0123456789abcdef"));
  // id 1 of a DLL is not its manifest.
  Image("app/one.dll", {"vrt.dll"}, true, 1, asks);
  CProcessView view = Build(Image("app/app.exe", {"one.dll"}, false));
  ASSERT_NE(Find(view, "vrt.dll"), nullptr);
  EXPECT_EQ(Find(view, "vrt.dll")->path, sys);

  // The same request as in one.dll, now under id 2; nothing else that matters differs, so the id
  // alone decides.
  Image("app/two.dll", {"vrt.dll"}, true, 2, asks);
  view = Build(Image("app/app2.exe", {"two.dll"}, false));
  ASSERT_NE(Find(view, "vrt.dll"), nullptr);
  EXPECT_EQ(Find(view, "vrt.dll")->path, dir + "/vrt.dll");
  EXPECT_EQ(Find(view, "vrt.dll")->origin, EModuleOrigin::sxs);
}

TEST_F(SideBySideTest, PrivateAssembliesAndAManifestBesideTheProgram) {
  // NAME/NAME.manifest, NAME.manifest and NAME.dll with a manifest of id 1,
  // each asked for by a manifest file beside the program.
  m_tree.File("app/Sub.Lib/Sub.Lib.manifest", Manifest(Identity("Sub.Lib", "1.0.0.0", "amd64", "") +
                                                       "<file name=\"sub.dll\"/>"));
  // This file lies in a folder that the ordinary search does not look in, so it can be reached
  // only through its assembly.
  const std::string sub = Image("app/Sub.Lib/sub.dll", {});
  m_tree.File("app/Flat.Lib.manifest", Manifest(Identity("Flat.Lib", "2.0.0.0", "amd64", "") +
                                               "<file name=\"flat.dll\"/>"));
  const std::string flat = Image("app/flat.dll", {});
  // Id 1 in a DLL describes the DLL as an assembly. That is another role than id 2, which governs
  // the DLL's own imports.
  const std::string own = Image("app/Own.Lib.dll", {}, true, 1,
                                Manifest(Identity("Own.Lib", "3.0.0.0", "amd64", "") + "<file name=\"Own.Lib.dll\"/>"));
  // No manifest is embedded, so the requests can come only from app.exe.manifest beside the
  // program.
  const std::string app = Image("app/app.exe", {"SUB.DLL", "flat.dll", "own.lib.dll"}, false);
  m_tree.File("app/app.exe.manifest", Manifest(Depends("Sub.Lib", "1.0.0.0", "amd64", "") +
                                               Depends("Flat.Lib", "2.0.0.0", "amd64", "") +
                                               Depends("Own.Lib", "3.0.0.0", "amd64", "")));
  const CProcessView view = Build(app);
  EXPECT_TRUE(view.Loads()) << testing::PrintToString(Kinds(view));
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"SUB.DLL", sub}, {"flat.dll", flat}, {"own.lib.dll", own}}) {
    const CProcessModule* m = Find(view, name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->path, path) << name;
    // The path alone would prove little for flat.dll and Own.Lib.dll, which lie beside the program
    // and are found there without a manifest too. The origin shows that the assembly supplied
    // them.
    EXPECT_EQ(m->origin, EModuleOrigin::sxs) << name;
  }
  EXPECT_EQ(Find(view, "SUB.DLL")->assembly.name, "Sub.Lib");
  // A private assembly of another version is not taken.
  m_tree.File("app/app.exe.manifest", Manifest(Depends("Sub.Lib", "1.0.0.1", "amd64", "")));
  const CProcessView other = Build(app);
  EXPECT_EQ(Kinds(other), (std::vector<std::string>{"sxs-not-found app.exe", "not-found SUB.DLL"}));
}

TEST_F(SideBySideTest, WinSxsIsLookedInBeforeThePrivateAssemblies) {
  const std::string dir = WinSxs(kControls, "6.0.2600.2982", {"comctl32.dll"});
  // With the DLL below, this makes a complete private assembly of the same identity as the one in
  // winsxs, so nothing but the order of the lookup can decide between them.
  m_tree.File("app/" + kControls + ".manifest",
              Manifest(Identity(kControls, "6.0.2600.2982") + "<file name=\"comctl32.dll\"/>"));
  Image("app/comctl32.dll", {});
  const std::string app =
      Image("app/app.exe", {"comctl32.dll"}, false, 1, Manifest(Depends(kControls, "6.0.2600.2982", "amd64")));
  const CProcessView view = Build(app);
  ASSERT_NE(Find(view, "comctl32.dll"), nullptr);
  EXPECT_EQ(Find(view, "comctl32.dll")->path, dir + "/comctl32.dll");
}

TEST_F(SideBySideTest, AManifestThatDoesNotParseIsAProblemAndTheSearchGoesOn) {
  // This assembly would satisfy the request in the text without a namespace, so a parser that let
  // that text through would show up as a redirect.
  WinSxs(kControls, "6.0.2600.2982", {"comctl32.dll"});
  const std::string sys = Image("sys/comctl32.dll", {});
  // The third text is refused for its document type, though its entity is never used and a sound
  // manifest follows. The last is one byte over the size limit.
  for (const std::string& bad : {std::string("<assembly><dependency>"),  // cut short
                                 std::string("<assembly manifestVersion=\"1.0\">" + Depends(kControls, "6.0.0.0") +
                                             "</assembly>"),  // no namespace
                                 std::string("<!DOCTYPE a [<!ENTITY e \"x\">]>") + Manifest(""),
                                 std::string(kMaxAssemblyManifestBytes + 1, ' ')}) {
    const std::string app = Image("app/app.exe", {"comctl32.dll"}, false, 1, bad);
    const CProcessView view = Build(app);
    ASSERT_EQ(Kinds(view), std::vector<std::string>{"bad-manifest app.exe"}) << bad.substr(0, 60);
    EXPECT_TRUE(view.problems[0].chain.empty());
    // The detail says that the program would not start, yet the view still resolves its imports,
    // as the next checks show.
    EXPECT_NE(view.problems[0].detail.find("refuses to start"), std::string::npos);
    ASSERT_NE(Find(view, "comctl32.dll"), nullptr);
    EXPECT_EQ(Find(view, "comctl32.dll")->path, sys);
  }
  // A broken manifest of an assembly in winsxs is one too.
  const std::string dir = WinSxs("Broken.One", "1.0.0.0", {"broken.dll"});
  // Must spell the same key that WinSxs made for Broken.One, so that this text replaces the sound
  // manifest written a moment ago.
  m_tree.File("winsxs/manifests/amd64_broken.one_6595b64144ccf1df_1.0.0.0_none_deadbeef.manifest", "<assembly");
  const std::string app =
      Image("app/app2.exe", {"comctl32.dll"}, false, 1, Manifest(Depends("Broken.One", "1.0.0.0")));
  // The problem is put down to the program that asked, and it is "bad-manifest", not
  // "sxs-not-found": the assembly was found but could not be read.
  EXPECT_EQ(Kinds(Build(app)), std::vector<std::string>{"bad-manifest app2.exe"});
}

TEST(AssemblyManifestTest, ReadsIdentityDependenciesAndFiles) {
  // The root's namespace comes through a prefix, while some elements below it have none and still
  // count. The last dependentAssembly stands outside a dependency and must be left out.
  const CManifestParse p = ParseAssemblyManifest(
      "\xEF\xBB\xBF<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
      "<asmv1:assemblyIdentity name=\"A\" version=\"1.2.3.4\" processorArchitecture=\"x86\" language=\"en-us\"/>"
      "<file name=\"a.dll\"><comClass clsid=\"{0}\"/></file><file name=\"b.dll\"/>"
      "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"B\" version=\"2.0.0.0\"/>"
      "</dependentAssembly></dependency>"
      "<dependentAssembly><assemblyIdentity name=\"NotInADependency\"/></dependentAssembly>"
      "</asmv1:assembly>");
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_TRUE(p.manifest.identity);
  // The dependency's identity, B, must not take the place of the assembly's own.
  EXPECT_EQ(p.manifest.identity->name, "A");
  EXPECT_EQ(p.manifest.identity->language, "en-us");
  EXPECT_EQ(p.manifest.files, (std::vector<std::string>{"a.dll", "b.dll"}));
  ASSERT_EQ(p.manifest.dependencies.size(), 1u);
  EXPECT_EQ(p.manifest.dependencies[0].name, "B");
  EXPECT_EQ(p.manifest.dependencies[0].type, "win32");

  // UTF-16 with its mark, as a resource compiler may store it.
  const std::string text = Manifest("<file name=\"w.dll\"/>");
  // FF FE marks little-endian UTF-16. Each character then becomes its byte and a zero, which is
  // right only because the text is plain ASCII. The declaration in it still says UTF-8, so the
  // mark has to win over it.
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string{c, '\0'};
  const CManifestParse w = ParseAssemblyManifest(utf16);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.manifest.files, std::vector<std::string>{"w.dll"});
}

TEST(AssemblyManifestTest, RefusesWhatTheLoaderRefusesAndWhatHasNoBound) {
  std::string deep = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">";
  for (std::size_t i = 0; i < kMaxManifestDepth + 1; ++i) deep += "<a>";
  // Each level of entities multiplies the text by ten: b is ten times a, here 100 characters, and
  // a few more levels would fill the memory. That growth is why entities are refused.
  const std::string laughs =
      "<!DOCTYPE assembly [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">&b;</assembly>";
  for (const std::string& text : {std::string(), std::string("<notassembly/>"), std::string("<assembly/>"),
                                  Manifest("<file name=\"x\">"), deep, laughs,
                                  std::string(kMaxAssemblyManifestBytes + 1, ' ')}) {
    const CManifestParse p = ParseAssemblyManifest(text);
    EXPECT_FALSE(p.ok) << text.substr(0, 80);
    // A refusal must give a reason, since the caller has nothing else to show.
    EXPECT_FALSE(p.error.empty());
  }
  // Many dependencies: the first ones are kept.
  std::string many;
  // Too many dependencies are cut off at the limit and the parse still succeeds, unlike too many
  // bytes, which make it fail.
  for (std::size_t i = 0; i < kMaxAssemblyDependencies + 10; ++i) many += Depends("N" + std::to_string(i), "1.0.0.0");
  const CManifestParse p = ParseAssemblyManifest(Manifest(many));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.manifest.dependencies.size(), kMaxAssemblyDependencies);
}

}  // namespace
