// Opens told their locator, API-set resolver and application folder, with
// the working directory changed around the read or left alone.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/ImageProbe.h"
#include "core/ImportTable.h"
#include "platform/PathOps.h"
#include "tests/core/Fixtures.h"

namespace {

using ig::PeImage;

std::string Cwd() {
  std::string cwd;
  GetCurrentDir(cwd);
  return cwd;
}

// Answers no API-set name, and notes the working directory each time it is
// asked: that is during the open's read.
class CCwdRecorder : public IApiSetResolver {
 public:
  std::optional<std::string> Host(std::string_view, std::string_view) override {
    seen.push_back(Cwd());
    return std::nullopt;
  }
  std::vector<std::string> seen;
};

// A locator that looks only where it is told, as --path with
// --no-default-path and no VELKIN_PATH set it.
void OnlyIn(CModuleLocator& locator, std::vector<std::string> dirs) {
  locator.SetUseDefaults(false);
  locator.SetVelkinPathDirs(std::vector<std::string>{});
  locator.SetExtraDirs(std::move(dirs));
}

class OpenContextTest : public testing::Test {
 protected:
  // Two programs in two directories, each importing an API-set name (so the
  // recorder is asked during each read) and a helper found beside it.
  void SetUp() override {
    for (const char* dir : {"one", "two"}) {
      tree.Dir(dir);
      ig::WriteFile(tree.Path(std::string(dir) + "/app.exe"),
                    PeImage::Pe32().Import("api-ms-win-core-x-l1-1-0.dll").Import("own.dll").Build());
      tree.File(std::string(dir) + "/OWN.DLL");
    }
    tree.Dir("elsewhere");
  }

  CTempTree tree;
  CCwdRestorer cwd;
  CModuleLocator locator;
  CCwdRecorder recorder;
};

TEST_F(OpenContextTest, AnOpenThatKeepsTheWorkingDirectoryNeverLeavesIt) {
  OnlyIn(locator, {});
  std::filesystem::current_path(tree.Path("elsewhere"));
  COpenContext context;
  context.locator = &locator;
  context.apisets = &recorder;
  context.changeWorkingDir = false;
  for (const char* dir : {"one", "two"}) {
    CVelkinDoc doc;
    ASSERT_TRUE(doc.Open(tree.Path(std::string(dir) + "/app.exe").c_str(), context)) << doc.m_strOpenError;
    // The file's own directory is still its application folder.
    EXPECT_EQ(*doc.m_mapModules.Find("own.dll"), CString(tree.Path(std::string(dir) + "/OWN.DLL")));
  }
  EXPECT_EQ(recorder.seen, std::vector<std::string>(2, tree.Path("elsewhere")));
  EXPECT_EQ(Cwd(), tree.Path("elsewhere"));
}

TEST_F(OpenContextTest, TheDesktopOpenStillReadsInTheFilesDirectory) {
  OnlyIn(locator, {});
  std::filesystem::current_path(tree.Path("elsewhere"));
  COpenContext context;
  context.locator = &locator;
  context.apisets = &recorder;
  for (const char* dir : {"one", "two"}) {
    CVelkinDoc doc;
    ASSERT_TRUE(doc.Open(tree.Path(std::string(dir) + "/app.exe").c_str(), context)) << doc.m_strOpenError;
  }
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{tree.Path("one"), tree.Path("two")}));
  EXPECT_EQ(Cwd(), tree.Path("elsewhere"));
}

TEST_F(OpenContextTest, AGivenApplicationFolderReplacesTheFilesDirectory) {
  OnlyIn(locator, {});
  COpenContext context;
  context.locator = &locator;
  context.changeWorkingDir = false;
  context.appDir = tree.Path("two");
  CVelkinDoc doc;
  ASSERT_TRUE(doc.Open(tree.Path("one/app.exe").c_str(), context));
  EXPECT_EQ(*doc.m_mapModules.Find("own.dll"), CString(tree.Path("two/OWN.DLL")));
}

TEST_F(OpenContextTest, TwoLocatorsInOneProcessGiveTheirOwnAnswers) {
  tree.Dir("bin");
  ig::WriteFile(tree.Path("bin/app.exe"), PeImage::Pe32().Import("helper.dll").Build());
  const std::string first = tree.File("first/HELPER.DLL");
  const std::string second = tree.File("second/helper.dll");
  CModuleLocator other;
  OnlyIn(locator, {tree.Path("first")});
  OnlyIn(other, {tree.Path("second")});
  // Both keep their listings and answers for the whole test, so an answer
  // remembered by one must not be taken for the other's.
  CModuleLocator::Scope keepOne(locator);
  CModuleLocator::Scope keepOther(other);
  auto answer = [&](CModuleLocator& which) {
    COpenContext context;
    context.locator = &which;
    context.changeWorkingDir = false;
    CVelkinDoc doc;
    EXPECT_TRUE(doc.Open(tree.Path("bin/app.exe").c_str(), context));
    const CString* path = doc.m_mapModules.Find("helper.dll");
    return path != nullptr ? path->Str() : std::string("(none)");
  };
  EXPECT_EQ(answer(locator), first);
  EXPECT_EQ(answer(other), second);
  EXPECT_EQ(answer(locator), first);
  // The process-wide locator was not touched by either.
  CLocatorDirs none;
  CVelkinDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(tree.Path("bin/app.exe").c_str()));
  EXPECT_EQ(*doc.m_mapModules.Find("helper.dll"), CString(""));
}

}  // namespace

namespace {

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return n;
}

TEST_F(OpenContextTest, AKeptImageIsTheFileTheOpenRead) {
  ig::WriteFile(tree.Path("one/lib.dll"),
                PeImage::Pe32Plus().ImportThunks("KERNEL32.dll", {ig::Thunk::Name("ExitProcess", 3)}).Build());
  const std::string other = tree.Path("one/other.dll");
  ig::WriteFile(other, PeImage::Pe32Plus().ImportThunks("USER32.dll", {ig::Thunk::Name("MessageBoxA", 1)}).Build());
  const int before = OpenDescriptors();
  COpenContext context;
  context.locator = &locator;
  context.changeWorkingDir = false;
  context.keepImage = true;
  {
    CVelkinDoc doc;
    ASSERT_TRUE(doc.Open(tree.Path("one/lib.dll").c_str(), context));
    ASSERT_NE(doc.KeptImage(), nullptr);
    // Another file put in its place meanwhile changes nothing of what the
    // kept image reads: it is the file the open read.
    ASSERT_EQ(::rename(other.c_str(), tree.Path("one/lib.dll").c_str()), 0);
    const std::vector<CImportedModule> tables = ReadImports(*doc.KeptImage());
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "KERNEL32.dll");
    ASSERT_EQ(tables[0].functions.size(), 1u);
    EXPECT_EQ(tables[0].functions[0].name, "ExitProcess");
    EXPECT_EQ(OpenDescriptors(), before + 1);
    doc.ReleaseImage();
    EXPECT_EQ(doc.KeptImage(), nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  // Nothing is kept of a file that is no module, of a failed open, or
  // without being asked; no descriptor stays open.
  tree.File("one/text.dll", "just text");
  for (const char* name : {"one/text.dll", "one/missing.dll", "one/lib.dll"}) {
    SCOPED_TRACE(name);
    context.keepImage = std::string(name) != "one/lib.dll";
    CVelkinDoc doc;
    doc.Open(tree.Path(name).c_str(), context);
    EXPECT_EQ(doc.KeptImage(), nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// An open told of a probe's kept files reads the one the probe read, which
// is no longer kept afterwards; the path is looked up anew only when the
// probe kept nothing of it.
TEST_F(OpenContextTest, AnOpenTakesTheFileItsProbeKept) {
  const std::string lib = tree.Path("one/lib.dll");
  ig::WriteFile(lib, PeImage::Pe32Plus().Import("KERNEL32.dll").Build());
  const std::string other = tree.Path("one/other.dll");
  ig::WriteFile(other, PeImage::Pe32Plus().Import("USER32.dll").Build());
  tree.File("one/text.dll", "just text");
  auto imports = [](const CVelkinDoc& doc, const char* name) {
    CString path;
    return doc.m_mapModules.Lookup(name, path);
  };
  const int before = OpenDescriptors();
  {
    CKeepingImageProbe probe(8);
    EXPECT_EQ(probe.Probe(lib).kind, CCandidateImage::EKind::pe);
    EXPECT_EQ(probe.Probe(tree.Path("one/text.dll")).kind, CCandidateImage::EKind::notImage);
    EXPECT_EQ(probe.Probe(tree.Path("one/missing.dll")).kind, CCandidateImage::EKind::notImage);
    EXPECT_EQ(probe.KeptCount(), 1u);  // only a module can become a document
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_EQ(::rename(other.c_str(), lib.c_str()), 0);

    COpenContext context;
    context.locator = &locator;
    context.probed = &probe;
    // An open that enters the file's directory looks the path up itself.
    {
      CVelkinDoc doc;
      ASSERT_TRUE(doc.Open(lib.c_str(), context));
      EXPECT_EQ(doc.m_mapModules.GetCount(), 1);
      EXPECT_TRUE(imports(doc, "USER32.dll"));
      EXPECT_EQ(probe.KeptCount(), 1u);
    }
    context.changeWorkingDir = false;
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep);
      context.keepImage = keep;
      CVelkinDoc doc;
      ASSERT_TRUE(doc.Open(lib.c_str(), context));
      // The first open reads the file the probe judged, the second the
      // file now at the path.
      EXPECT_TRUE(imports(doc, keep ? "USER32.dll" : "KERNEL32.dll"));
      EXPECT_EQ(probe.KeptCount(), 0u);
      EXPECT_EQ(doc.KeptImage() != nullptr, keep);
      EXPECT_EQ(OpenDescriptors(), before + (keep ? 1 : 0));
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
  // A probe keeps no more files than it was told; the rest it closes.
  {
    CKeepingImageProbe probe(1);
    ig::WriteFile(tree.Path("one/second.dll"), PeImage::Pe32().Build());
    EXPECT_EQ(probe.Probe(lib).kind, CCandidateImage::EKind::pe);
    EXPECT_EQ(probe.Probe(tree.Path("one/second.dll")).kind, CCandidateImage::EKind::pe);
    EXPECT_EQ(probe.KeptCount(), 1u);
    CFile taken;
    EXPECT_FALSE(probe.Take(tree.Path("one/second.dll"), taken));
    EXPECT_EQ(taken.m_hFile, CFile::hFileNull);
    EXPECT_TRUE(probe.Take(lib, taken));
    EXPECT_NE(taken.m_hFile, CFile::hFileNull);
    taken.Close();
    EXPECT_EQ(OpenDescriptors(), before);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
