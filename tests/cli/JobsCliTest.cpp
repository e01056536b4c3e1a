// The verbs that read many files give the same bytes, in the same order,
// whatever --jobs says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// A tree of programs and libraries in several folders: modules found beside
// the file, through --path, through the fake prefix's system folder (where a
// 64-bit file of a 32-bit program's name is passed over), and nowhere; NE
// programs; files that are not modules, damaged, missing, a FIFO; names
// that differ only by case and a name holding a line break.
class JobsCliTest : public testing::Test {
 protected:
  JobsCliTest() : m_env(m_tree, m_config) {
    const std::string sys = m_tree.Dir("prefix/drive_c/windows/system32");
    m_tree.Dir("prefix/drive_c/windows/syswow64");
    ig::WriteFile(sys + "/KERNEL32.dll", ig::PeImage::Pe32Plus().Dll().Build());
    ig::WriteFile(m_tree.Path("prefix/drive_c/windows/syswow64/kernel32.DLL"), ig::PeImage::Pe32().Dll().Build());
    ig::WriteFile(sys + "/user32.dll", ig::PeImage::Pe32Plus().Dll().Import("KERNEL32.dll").Build());
    m_tree.Dir("extra");
    ig::WriteFile(m_tree.Path("extra/Shared.DLL"), ig::PeImage::Pe32().Dll().Import("kernel32.dll").Build());
    for (int d = 0; d < 5; ++d) {
      const std::string dir = "app" + std::to_string(d);
      m_tree.Dir(dir);
      ig::WriteFile(m_tree.Path(dir + "/local" + std::to_string(d) + ".dll"),
                    ig::PeImage::Pe32().Dll().Import("SHARED.dll").Build());
      for (int f = 0; f < 12; ++f) {
        const std::string name = dir + "/prog" + std::to_string(f);
        switch (f % 6) {
          case 0:
            ig::WriteFile(m_tree.Path(name + ".exe"), ig::PeImage::Pe32()
                                                         .Import("KERNEL32.dll")
                                                         .Import("local" + std::to_string(d) + ".DLL")
                                                         .Import("Shared.dll")
                                                         .Import("gone" + std::to_string(f) + ".dll")
                                                         .Build());
            break;
          case 1:
            ig::WriteFile(m_tree.Path(name + ".exe"),
                          ig::PeImage::Pe32Plus().Import("USER32.dll").Import("kernel32.dll").Build());
            break;
          case 2:
            ig::WriteFile(m_tree.Path(name + ".exe"), ig::NeImage().Module("KERNEL").Module("GDI").Build());
            break;
          case 3:
            m_tree.File(name + ".exe", "plain text, not a module");
            break;
          case 4:
            ig::WriteFile(m_tree.Path(name + ".dll"), ig::PeImage::Pe32().Dll().Import("a\nb.dll").Import("SHARED.DLL").Build());
            break;
          default: {
            // Cut inside the section table.
            ig::Bytes cut = ig::PeImage::Pe32().Import("kernel32.dll").Build();
            cut.resize(0x150);
            ig::WriteFile(m_tree.Path(name + ".exe"), cut);
            break;
          }
        }
      }
    }
    ::mkfifo(m_tree.Path("app0/fifo.exe").c_str(), 0600);
  }

  // Every file of the tree as an argument, with a few that name nothing.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (int d = 0; d < 5; ++d) {
      for (int f = 0; f < 12; ++f) {
        const std::string name = "app" + std::to_string(d) + "/prog" + std::to_string(f);
        files.push_back(m_tree.Path(name + (f % 6 == 4 ? ".dll" : ".exe")));
      }
      files.push_back(m_tree.Path("app" + std::to_string(d) + "/local" + std::to_string(d) + ".dll"));
    }
    files.push_back(m_tree.Path("app0/fifo.exe"));
    files.push_back(m_tree.Path("nothing.exe"));
    files.push_back("");
    files.push_back(m_tree.Path("app1/prog0.exe"));  // twice
    return files;
  }

  CTempTree m_tree;
  CTempTree m_config;
  CFakeMachineEnv m_env;
};

struct CJobsCase {
  const char* name;
  std::vector<std::string> options;  // "@" prefixes a path in the tree
};

const CJobsCase kJobsCases[] = {
    {"List", {"list"}},
    {"ListJson", {"list", "--json"}},
    {"ListWithoutDefaultPath", {"list", "--no-default-path", "--path", "@extra"}},
    {"ListThroughPath", {"list", "--path", "@extra"}},
    {"ListJsonThroughPath", {"list", "--json", "--path", "@extra"}},
    {"Imports", {"imports", "--path", "@extra"}},
    {"ImportsCheckJson", {"imports", "--check", "--json", "--path", "@extra"}},
    {"Exports", {"exports"}},
};

class JobsCliCases : public JobsCliTest, public testing::WithParamInterface<CJobsCase> {};

TEST_P(JobsCliCases, EveryNumberOfJobsGivesTheBytesOfOne) {
  std::vector<std::string> args;
  for (const std::string& a : GetParam().options) args.push_back(a.rfind('@', 0) == 0 ? m_tree.Path(a.substr(1)) : a);
  const std::vector<std::string> files = Files();
  args.insert(args.end(), files.begin(), files.end());

  std::vector<std::string> one = args;
  one.insert(one.begin() + 1, "--jobs=1");
  const CRun expected = RunVelkin(one);
  // The run says something of every file, failures included.
  ASSERT_FALSE(expected.out.empty());
  ASSERT_FALSE(expected.err.empty()) << expected.status << expected.out;
  for (const char* jobs : {"2", "8", "64"}) {
    std::vector<std::string> many = args;
    many.insert(many.begin() + 1, std::string("--jobs=") + jobs);
    const CRun got = RunVelkin(many);
    EXPECT_EQ(got.status, expected.status) << jobs;
    EXPECT_EQ(got.out, expected.out) << jobs;
    EXPECT_EQ(got.err, expected.err) << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, JobsCliCases, testing::ValuesIn(kJobsCases),
                         [](const testing::TestParamInfo<CJobsCase>& p) { return std::string(p.param.name); });

// --jobs before the verb counts as after it; 0 is refused.
TEST_F(JobsCliTest, JobsIsTakenBeforeTheVerbAndMustBePositive) {
  const std::string file = m_tree.Path("app0/prog0.exe");
  const CRun after = RunVelkin({"list", "--jobs", "3", file});
  const CRun before = RunVelkin({"--jobs", "3", "list", file});
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(before.status, after.status);
  EXPECT_EQ(RunVelkin({"list", "--jobs", "0", file}).status, 64);
  EXPECT_EQ(RunVelkin({"list", "--jobs", "many", file}).status, 64);
}

}  // namespace
