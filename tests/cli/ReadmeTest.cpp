// The README's session is what velkin-cli prints: every ```console block
// is run, command by command, on the bundled sample in a stand-in home (the
// sample under ~/velkin/build/sample, a prefix in ~/.wine holding only the
// system DLLs the sample takes functions from), and each command's output
// must be the text under it. Paths are compared with the temporary
// directory taken off, so they read as /home/you/... in the README.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliSupport.h"

namespace {

struct SExample {
  int line = 0;  // of the command in README.md
  std::vector<std::string> args;
  std::string expected;
};

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The commands of the console blocks with the text under each.
std::vector<SExample> ReadExamples(const std::string& readme) {
  std::ifstream in(readme);
  std::vector<SExample> examples;
  bool inBlock = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inBlock) {
      inBlock = line == "```console";
      continue;
    }
    if (line == "```") {
      inBlock = false;
    } else if (line.rfind("$ ", 0) == 0) {
      SExample e;
      e.line = number;
      e.args = Words(line.substr(2));
      examples.push_back(std::move(e));
    } else if (!examples.empty()) {
      examples.back().expected += line + "\n";
    } else {
      ADD_FAILURE() << "README.md:" << number << ": output before any command";
    }
  }
  EXPECT_FALSE(inBlock) << "README.md ends inside a console block";
  return examples;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(Readme, TheSessionShownIsWhatVelkinCliPrints) {
  const std::vector<SExample> examples = ReadExamples(VELKIN_SOURCE_DIR "/README.md");
  // The session shows at least these; a README without them fails here.
  std::vector<std::string> shown;
  for (const SExample& e : examples) {
    if (e.args.size() >= 2) shown.push_back(e.args[1] + (e.args.size() > 2 && e.args[2] == "--flat" ? " --flat" : ""));
  }
  for (const char* verb : {"check", "why", "bundle", "tree --flat"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), verb), shown.end()) << "no example of " << verb;
  }

  const CTempTree tree;
  const std::string home = tree.Dir("home/you");
  const std::string sample = home + "/velkin/build/sample";
  std::filesystem::create_directories(sample);
  for (const auto& entry : std::filesystem::directory_iterator(VELKIN_SAMPLE_DIR)) {
    std::filesystem::copy_file(entry.path(), sample + "/" + entry.path().filename().string());
  }
  const std::string makePrefix = std::string("\"") + VELKIN_MAKE_SAMPLE + "\" --system \"" + home + "/.wine\"";
  ASSERT_EQ(std::system(makePrefix.c_str()), 0) << makePrefix;
  const CScopedEnv homeEnv("HOME", home);
  const CScopedEnv config("XDG_CONFIG_HOME", tree.Dir("config"));
  const CScopedEnv sysroot("VELKIN_SYSROOT", tree.Dir("sysroot"));
  const CScopedEnv prefix("WINEPREFIX", std::nullopt);
  const CScopedEnv velkinPath("VELKIN_PATH", std::nullopt);
  const CScopedEnv winePath("WINEPATH", std::nullopt);
  const CScopedCwd cwd(sample);

  for (const SExample& e : examples) {
    ASSERT_FALSE(e.args.empty());
    ASSERT_EQ(e.args[0], "velkin-cli") << "README.md:" << e.line << ": only velkin-cli is run";
    const CRun run = RunVelkin(std::vector<std::string>(e.args.begin() + 1, e.args.end()));
    const std::string got = Replace(run.out + run.err, tree.Root(), "");
    EXPECT_EQ(got, e.expected) << "README.md:" << e.line << ": $ velkin-cli ...";
  }
}

}  // namespace
