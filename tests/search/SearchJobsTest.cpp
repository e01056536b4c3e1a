// The searches on several threads tell their progress sink and the message
// box of their opens exactly what they tell on one: the same calls, with the
// same arguments, in the same order, all on the calling thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/Services.h"
#include "platform/Limits.h"
#include "tests/core/Fixtures.h"
#include "tests/support/CallLog.h"

namespace {

// Every call a search makes to its progress sink and to its opens' message
// box, in order, one line each.
class CCallLog : public ISearchProgress, public IMessageBox, public CCallLogBase {
 public:
  void OnSearchProgress(int directories, int candidates) override {
    Note("progress " + std::to_string(directories) + " " + std::to_string(candidates));
  }
  void OnSearchSkipped(const std::string& path, ESkip why) override {
    Note("skipped " + path + (why == ESkip::pathTooLong ? " (too long)" : " (unreadable)"));
  }
  void OnSearchDone(int directories, int candidates) override {
    Note("done " + std::to_string(directories) + " " + std::to_string(candidates));
  }
  void ShowMessage(const std::string& text, EMessageIcon) override { Note("message " + text); }

};

// How the candidates are opened: the command line's way (a locator of its
// own, the working directory left alone), the desktop program's (the
// defaults, the working directory entered, so the opens stay on one
// thread), and the defaults without entering directories.
struct ContextCase {
  const char* name;
  bool ownLocator;
  bool changeWorkingDir;
  bool ownServices;
};

const ContextCase kContextCases[] = {
    {"OwnLocatorAndServices", true, false, true},
    {"DesktopDefaults", false, true, false},
    {"DefaultsInPlace", false, false, false},
};

class SearchJobsTest : public testing::TestWithParam<ContextCase> {
 protected:
  std::string Pe(const std::string& rel, ig::PeImage image) {
    const std::string path = tree.File(rel);
    ig::WriteFile(path, image.Build());
    return path;
  }

  // A tree of users and non-users of TARGET.DLL, with candidates that cannot
  // be read and entries past the path limit.
  void Build() {
    target = Pe("TARGET.DLL", ig::PeImage::Pe32().Dll().Import("KERNEL32.dll"));
    program = Pe("start.exe", ig::PeImage::Pe32().Import("target.dll"));
    for (int i = 0; i < 120; ++i) {
      const std::string at =
          "g" + std::to_string(i % 6) + "/h" + std::to_string(i % 17) + "/" + std::to_string(i) + "/";
      if (i % 2 == 0) Pe(at + "user.exe", ig::PeImage::Pe32().Import(i % 4 ? "TARGET.dll" : "target.DLL"));
      if (i % 3 == 0) Pe(at + "lib.dll", ig::PeImage::Pe32Plus().Dll().Import("Target.Dll"));
      if (i % 5 == 0) Pe(at + "target.dll", ig::PeImage::Pe32().Dll());
      if (i % 7 == 0) tree.Dir(at + "folder.exe");
      if (i % 11 == 0) tree.File(at + "empty.dll");
      Pe(at + "other.exe", ig::PeImage::Pe32().Import("OTHER.dll"));
    }
    std::string deep = "deep";
    while (tree.Path(deep).size() <= kMaxPathChars) deep += "/" + std::string(50, 'd');
    Pe(deep + "/far.exe", ig::PeImage::Pe32().Import("target.dll"));
  }

  struct CRun {
    std::vector<std::string> found;
    std::vector<std::string> calls;
    bool otherThread = false;
  };

  CRun Run(unsigned jobs, bool usage) {
    const ContextCase& c = GetParam();
    CCallLog log;
    CServices services;
    services.messages = &log;
    // The process-wide services, for a context that names none.
    CServicesOverride global(services);
    CModuleLocator locator;
    locator.SetUseDefaults(false);
    COpenContext context;
    if (c.ownLocator) context.locator = &locator;
    if (c.ownServices) context.services = &services;
    context.changeWorkingDir = c.changeWorkingDir;

    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    EXPECT_TRUE(doc->Open((usage ? target : program).c_str(), context));
    log.calls.clear();
    const std::unique_ptr<CStringArray> found =
        usage ? doc->LocateUsage(CString(tree.Root()), &log, context, jobs)
              : doc->FindProviders("TARGET.DLL", CString(tree.Root()), &log, jobs);
    CRun run;
    for (const CString& path : *found) run.found.push_back(path.Str());
    run.calls = std::move(log.calls);
    run.otherThread = log.otherThread;
    return run;
  }

  CTempTree tree;
  CCwdRestorer cwd;
  CLocatorDirs dirs;
  std::string target;
  std::string program;
};

TEST_P(SearchJobsTest, EightThreadsTellWhatOneTells) {
  Build();
  for (const bool usage : {true, false}) {
    SCOPED_TRACE(usage ? "locate usage" : "locate dll");
    const CRun alone = Run(1, usage);
    const CRun many = Run(8, usage);
    ASSERT_FALSE(alone.found.empty());
    EXPECT_EQ(many.found, alone.found);
    EXPECT_EQ(many.calls, alone.calls);
    EXPECT_FALSE(many.otherThread);
    // The calls compared hold what they should: each candidate that could
    // not be read, each part left out, and the end.
    const auto told = [&](const std::string& start) {
      return std::count_if(alone.calls.begin(), alone.calls.end(),
                           [&](const std::string& call) { return call.starts_with(start); });
    };
    EXPECT_EQ(told("message "), usage ? 18 : 0);  // the folders; an empty file is no module, and says nothing
    EXPECT_EQ(told("skipped "), 1);
    EXPECT_EQ(told("done "), 1);
    EXPECT_EQ(alone.found.size(), usage ? 1u + 60u + 40u : 1u + 24u);
  }
}

INSTANTIATE_TEST_SUITE_P(Searches, SearchJobsTest, testing::ValuesIn(kContextCases),
                         [](const testing::TestParamInfo<ContextCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
