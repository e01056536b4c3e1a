// Colour in velkin-cli's text output: which lines turn red, under which
// settings of --color, the terminal, TERM and NO_COLOR, and that without
// colour the output is the plain text byte for byte.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "cli/Cli.h"
#include "tests/cli/CliSupport.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;

// The terminal sequences for red text and for going back to normal, spelled here so that the
// expected text does not depend on constants of the program.
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// Which lines of a verb's text are marked.
bool NotFoundEntry(std::string_view line) {
  // The ending is 12 characters long. The size test comes first because the unsigned subtraction
  // would wrap on a shorter line, and it asks for more than 12 so that something must stand before
  // the arrow.
  return line.size() > 12 && line.substr(line.size() - 12) == "=> not found";
}
bool NotFoundEntryOrProblem(std::string_view line) {
  for (std::string_view kind : {"not-found: ", "wrong-machine: ", "toolchain-only: ", "apiset-unhosted: ", "unreadable: ",
                                 "missing-function: ", "missing-ordinal: ", "warning: "}) {
    // substr cuts at the end of the line, so a line shorter than the kind compares unequal and
    // does not throw.
    if (line.substr(0, kind.size()) == kind) return true;
  }
  return NotFoundEntry(line);
}
bool EveryLine(std::string_view) { return true; }
// Compares the whole line, not its ending: this is for why, whose answer has no module name before
// it.
bool NotFoundLine(std::string_view line) { return line == "not found"; }
bool NoLine(std::string_view) { return false; }

// A verb with the rule for its red lines. marked sees one line of the plain output at a time,
// without its newline.
struct CVerbCase {
  const char* name;
  std::vector<std::string> args;  // "@" prefixes a path in the tree
  bool (*marked)(std::string_view line);
};

// app.exe imports helper.dll (beside it), GONE.dll and a name with an escape
// sequence in it (both nowhere), and wide.dll, of another machine.
const CVerbCase kVerbs[] = {
    {"List", {"list", "--no-default-path", "@app.exe"}, NotFoundEntry},
    {"Tree", {"tree", "--no-default-path", "@app.exe"}, NotFoundEntry},
    {"TreeDocuments", {"tree", "--no-default-path", "--documents", "@app.exe"}, NotFoundEntry},
    {"TreeMissing", {"tree", "--no-default-path", "--missing", "@app.exe"}, EveryLine},
    {"TreeDocumentsMissing", {"tree", "--no-default-path", "--documents", "--missing", "@app.exe"}, EveryLine},
    {"Check", {"check", "--no-default-path", "@app.exe"}, NotFoundEntryOrProblem},
    {"WhyMissing", {"why", "--no-default-path", "@app.exe", "GONE.dll"}, NotFoundLine},
    {"WhyFound", {"why", "--no-default-path", "@app.exe", "helper.dll"}, NoLine},
    {"TreeFlat", {"tree", "--no-default-path", "--flat", "@app.exe"}, NoLine},
    {"Imports", {"imports", "--no-default-path", "@app.exe"}, NoLine},
};

// One setting of the options and the terminal, and in colour whether the output should then be
// coloured.
struct CModeCase {
  const char* name;
  std::vector<std::string> before;  // before the verb
  std::vector<std::string> after;   // after the verb's arguments
  bool terminal;                    // whether RunCli is told stdout is a terminal
  const char* term;
  const char* noColor;
  bool colour;
};

const CModeCase kModes[] = {
    {"NeverOnTerminal", {}, {"--color=never"}, true, "xterm", "", false},
    {"AlwaysWithoutTerminal", {}, {"--color=always"}, false, "", "", true},
    {"AlwaysBeforeTheVerb", {"--color", "always"}, {}, false, "", "", true},
    {"AutoOnTerminal", {}, {"--color=auto"}, true, "xterm-256color", "", true},
    {"DefaultOnTerminal", {}, {}, true, "xterm", "", true},
    {"AutoWithoutTerminal", {"--color=auto"}, {}, false, "xterm", "", false},
    {"AutoOnDumbTerminal", {}, {}, true, "dumb", "", false},
    {"NoColorSet", {}, {}, true, "xterm", "1", false},
    {"NoColorWithAlways", {}, {"--color=always"}, true, "xterm", "1", true},
    {"AfterTheVerbWins", {"--color=always"}, {"--color=never"}, true, "xterm", "", false},
    // --color alone means always and leaves the verb and FILE to be theirs.
    {"BareBeforeTheVerb", {"--color"}, {}, false, "", "", true},
    {"BareAfterTheFiles", {}, {"--color"}, false, "", "", true},
    {"BareAfterNever", {"--color=never"}, {"--color"}, true, "xterm", "", true},
};

// plain with every marked line red, a leading tab left outside the colour.
std::string Coloured(const std::string& plain, bool (*marked)(std::string_view)) {
  std::string out;
  std::size_t at = 0;
  while (at < plain.size()) {
    std::size_t end = plain.find('\n', at);
    // A last line without a newline runs to the end of the text; the test further down then adds
    // none, so the copy keeps the exact ending.
    if (end == std::string::npos) end = plain.size();
    std::string_view line(plain.data() + at, end - at);
    if (marked(line)) {
      // For "\tGONE.dll => not found" tabs is 1: the tab is copied first, then red, the rest of
      // the line and the reset.
      const std::size_t tabs = line.find_first_not_of('\t');
      out.append(line.substr(0, tabs)).append(kRed).append(line.substr(tabs)).append(kReset);
    } else {
      out.append(line);
    }
    if (end < plain.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

// Each test gets a verb and a mode, and a fresh machine to run them on.
class ColorTest : public testing::TestWithParam<std::tuple<CVerbCase, CModeCase>> {
 protected:
  ColorTest() : m_env(tree, config) {
    ig::WriteFile(tree.File("app/app.exe"),
                  ig::PeImage::Pe32()
                      .Import("helper.dll")
                      .Import("GONE.dll")
                      .Import("ev\x1b[2Jil.dll")
                      .Import("wide.dll")
                      .Build());
    ig::WriteFile(tree.File("app/helper.dll"), ig::PeImage::Pe32().Dll().Build());
    // A 64-bit image, while app.exe is 32-bit, so check has a wrong machine to report.
    ig::WriteFile(tree.File("app/wide.dll"), ig::PeImage::Pe32Plus().Dll().Build());
    tree.Dir("prefix/drive_c/windows/system32");
  }

  std::vector<std::string> Args(const CVerbCase& verb, const CModeCase& mode) const {
    std::vector<std::string> args = mode.before;
    // Turns "@app.exe" into the full path of app/app.exe in the tree and leaves other arguments
    // alone. The mode's options go around the result, as in "--color always list
    // --no-default-path" and then the path.
    for (const std::string& a : verb.args) args.push_back(a[0] == '@' ? tree.Path("app/" + a.substr(1)) : a);
    args.insert(args.end(), mode.after.begin(), mode.after.end());
    return args;
  }

  CTempTree tree;
  CTempTree config;
  // Must follow tree and config, from which it is built.
  CFakeMachineEnv m_env;
};

TEST_P(ColorTest, MarksOnlyProblemLinesAndOnlyWhenColourIsOn) {
  const auto& [verb, mode] = GetParam();
  // Today's output: no option and no terminal.
  std::vector<std::string> plainArgs;
  for (const std::string& a : verb.args) plainArgs.push_back(a[0] == '@' ? tree.Path("app/" + a.substr(1)) : a);
  const CRun plain = RunVelkin(plainArgs);
  // The program imports a name with a real escape character, so this also shows that the name is
  // not printed raw. The test stops here on failure, because the expected text is made from this
  // output.
  ASSERT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;

  // The settings are passed in directly, so the result does not hang on the terminal the tests are
  // started from.
  const CCliTerminal terminal{mode.terminal, mode.term, mode.noColor};
  const CRun r = RunVelkin(Args(verb, mode), terminal);
  // Colour may change nothing but stdout: status and stderr must equal those of the plain run.
  EXPECT_EQ(r.status, plain.status) << r.err;
  EXPECT_EQ(r.err, plain.err);
  EXPECT_EQ(r.out, mode.colour ? Coloured(plain.out, verb.marked) : plain.out);
}

// Runs every verb with every mode, 10 by 10, which makes 100 tests.
INSTANTIATE_TEST_SUITE_P(VerbsAndModes, ColorTest, testing::Combine(testing::ValuesIn(kVerbs), testing::ValuesIn(kModes)),
                         [](const testing::TestParamInfo<ColorTest::ParamType>& param) {
                           // Gives names such as List_NeverOnTerminal; both parts are needed to
                           // keep them unique.
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

// JSON stays JSON when colour is asked for on a terminal.
class ColorJsonTest : public ColorTest {};

// Uses the verbs of the colour table with --json added at the end. accept reports broken JSON as
// false instead of throwing, and the output must be one whole document.
TEST_P(ColorJsonTest, JsonIsNeverColoured) {
  const auto& [verb, mode] = GetParam();
  std::vector<std::string> args = Args(verb, mode);
  args.push_back("--json");
  const CCliTerminal terminal{mode.terminal, mode.term, mode.noColor};
  const CRun r = RunVelkin(args, terminal);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
}

// Asks for colour by the option and by the terminal together, the setting most likely to let an
// escape through.
const CModeCase kAlwaysOnTerminal[] = {{"AlwaysOnTerminal", {}, {"--color=always"}, true, "xterm", "", true}};

// A class of its own keeps the suites apart: an instantiation runs all tests of its suite, so
// under ColorTest this one would also run the plain text test.
INSTANTIATE_TEST_SUITE_P(Verbs, ColorJsonTest,
                         testing::Combine(testing::ValuesIn(kVerbs), testing::ValuesIn(kAlwaysOnTerminal)),
                         [](const testing::TestParamInfo<ColorTest::ParamType>& param) {
                           // The mode is left out of the name, since there is only one.
                           return std::string(std::get<0>(param.param).name);
                         });

// The marked lines of the fixture, spelled out once, so that the table above
// does not pass by marking nothing: the escaped name keeps its escape, and
// the colour goes around it.
TEST(ColorLines, ListMarksEachNotFoundEntryWithTheNameShownEscaped) {
  CTempTree tree;
  // HOME and the configuration folder point into the temporary tree, so settings of the user who
  // runs the tests stay out of the result.
  CScopedEnv home("HOME", tree.Dir("home"));
  CScopedEnv config("XDG_CONFIG_HOME", tree.Dir("config"));
  ig::WriteFile(tree.Path("app.exe"), ig::PeImage::Pe32().Import("GONE.dll").Import("ev\x1b[2Jil.dll").Build());
  std::ostringstream out, err;
  const int status = RunCli({"list", "--no-default-path", "--color=always", tree.Path("app.exe")}, out, err);
  EXPECT_EQ(status, 1);
  // The colour codes hold real escape characters, while the doubled backslash in the module name
  // stands for the printed text \x1B. Both missing modules are marked, with the tab outside the
  // colour.
  EXPECT_EQ(out.str(), tree.Path("app.exe") +
                           " (v4.00)\n"
                           "\t\x1b[31mGONE.dll => not found\x1b[0m\n"
                           "\t\x1b[31mev\\x1B[2Jil.dll => not found\x1b[0m\n");
}

TEST(ColorLines, AnUnknownWhenIsAUsageError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--color=sometimes", "list", "x.exe"},
                                               std::vector<std::string>{"list", "x.exe", "--color=", "--jobs=2"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(args, out, err), kExitUsage) << args[0];
    EXPECT_NE(err.str().find("--color"), std::string::npos) << err.str();
  }
}

}  // namespace
