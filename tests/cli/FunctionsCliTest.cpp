// velkin-cli imports and exports on generated images.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Cli.h"
#include "tests/support/TempTree.h"
#include "tools/imagegen/ImageGen.h"

namespace {

namespace ig = velkin::imagegen;
using ig::Thunk;

struct CRun {
  int status;
  std::string out;
  std::string err;
};

CRun RunVelkin(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// app.exe takes functions by name and by ordinal from libver.dll and
// delay-loads version.dll; libver.dll exports, forwarders among them.
class FunctionsCliTest : public testing::Test {
 protected:
  FunctionsCliTest() {
    ig::WriteFile(tree.Path("app.exe"),
                  ig::PeImage::Pe32Plus()
                      .ImportThunks("libver.dll", {Thunk::Name("new_fn", 4), Thunk::Ordinal(12)})
                      .DelayImport("version.dll", {Thunk::Name("GetFileVersionInfoA", 2)})
                      .Build());
    ig::WriteFile(tree.Path("libver.dll"), ig::PeImage::Pe32()
                                               .Dll()
                                               .ExportName("libver.dll")
                                               .OrdinalBase(1)
                                               .Export({1, "old_fn", 0x1000, ""})
                                               .Export({2, "", 0x1010, ""})
                                               .Export({3, "Alloc", 0, "NTDLL.RtlAllocateHeap"})
                                               .Build());
    tree.File("text.exe", "plain text");
  }
  std::string P(const std::string& rel) const { return tree.Path(rel); }
  CTempTree tree;
};

TEST_F(FunctionsCliTest, ImportsText) {
  const CRun r = RunVelkin({"imports", "--no-default-path", P("app.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, P("app.exe") +
                       "\n"
                       "\tlibver.dll\n"
                       "\t\tnew_fn (hint 4)\n"
                       "\t\t#12\n"
                       "\tversion.dll (delay)\n"
                       "\t\tGetFileVersionInfoA (hint 2)\n");
}

TEST_F(FunctionsCliTest, ImportsJsonWithAnUnreadableFile) {
  const CRun r = RunVelkin({"imports", "--no-default-path", "--json", P("app.exe"), P("text.exe")});
  EXPECT_EQ(r.status, kExitUnreadable);
  const auto j = nlohmann::json::parse(r.out);
  const auto expected = nlohmann::json::parse(R"([
    {"path": ")" + P("app.exe") + R"(", "modules": [
      {"name": "libver.dll", "delay": false,
       "functions": [{"name": "new_fn", "hint": 4}, {"ordinal": 12}]},
      {"name": "version.dll", "delay": true,
       "functions": [{"name": "GetFileVersionInfoA", "hint": 2}]}]},
    {"path": ")" + P("text.exe") + R"(", "error": "not a module"}])");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], expected[0]);
  EXPECT_EQ(j[1]["path"], P("text.exe"));
  EXPECT_TRUE(j[1].contains("error"));
  EXPECT_NE(r.err.find(P("text.exe") + ": "), std::string::npos);
}

TEST_F(FunctionsCliTest, ExportsText) {
  const CRun r = RunVelkin({"exports", "--no-default-path", P("libver.dll"), P("app.exe")});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  EXPECT_EQ(r.out, P("libver.dll") +
                       " (libver.dll, ordinal base 1)\n"
                       "\t1\told_fn\t0x00001000\n"
                       "\t2\t-\t0x00001010\n"
                       "\t3\tAlloc\t-> NTDLL.RtlAllocateHeap\n" +
                       P("app.exe") + " (no exports)\n");
}

TEST_F(FunctionsCliTest, ExportsJson) {
  const CRun r = RunVelkin({"exports", "--no-default-path", "--json", P("libver.dll"), P("app.exe"), P("missing.dll")});
  EXPECT_EQ(r.status, kExitUnreadable);
  const auto j = nlohmann::json::parse(r.out);
  const auto expected = nlohmann::json::parse(R"([
    {"path": ")" + P("libver.dll") + R"(", "name": "libver.dll", "ordinal_base": 1, "exports": [
      {"ordinal": 1, "name": "old_fn", "rva": 4096, "forwarder": null},
      {"ordinal": 2, "name": null, "rva": 4112, "forwarder": null},
      {"ordinal": 3, "name": "Alloc", "rva": null, "forwarder": "NTDLL.RtlAllocateHeap"}]},
    {"path": ")" + P("app.exe") + R"(", "name": null, "ordinal_base": null, "exports": []}])");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0], expected[0]);
  EXPECT_EQ(j[1], expected[1]);
  EXPECT_EQ(j[2]["path"], P("missing.dll"));
  EXPECT_TRUE(j[2].contains("error"));
}

TEST_F(FunctionsCliTest, NamesThatAreNotUtf8StayLosslessAndPrintable) {
  ig::WriteFile(P("odd.exe"), ig::PeImage::Pe32().ImportThunks("caf\xE9.dll", {Thunk::Name("f\x1b[31m", 1)}).Build());
  const CRun text = RunVelkin({"imports", "--no-default-path", P("odd.exe")});
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  const CRun json = RunVelkin({"imports", "--no-default-path", "--json", P("odd.exe")});
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_TRUE(j[0]["modules"][0]["name"].is_object());  // {"text", "base64"}
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

TEST_F(FunctionsCliTest, UsageErrors) {
  EXPECT_EQ(RunVelkin({"imports"}).status, kExitUsage);
  EXPECT_EQ(RunVelkin({"exports", "--no-default-path", "--bogus", P("app.exe")}).status, kExitUsage);
}

}  // namespace
