// The compatibility layer's DLL overrides: the registry's text, the
// environment's, and which one decides.

#include "platform/WineLoadOrder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempTree.h"

namespace {

// Words are split at commas, trimmed, and told apart in either case by short or full name. A word
// that names neither kind is dropped, as is a repeat, so "x,b" leaves "builtin" and "n,n,b" leaves
// "native,builtin". "disabled" therefore gives the same empty order as an empty text.
TEST(WineLoadOrder, OrdersAreReadAsTheLayerReadsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"native,builtin", "native,builtin"}, {"n,b", "native,builtin"}, {"builtin", "builtin"},
      {"b,n", "builtin,native"},            {"N", "native"},           {" native , builtin ", "native,builtin"},
      {"", ""},                             {"disabled", ""},          {"n,n,b", "native,builtin"},
      {"x,b", "builtin"},
  };
  for (const auto& [text, order] : cases) EXPECT_EQ(ParseLoadOrder(text), order) << text;
  // The key drops a leading '*', the case and a ".dll" ending. Another extension stays part of the
  // key, as with the ".drv" below.
  EXPECT_EQ(OverrideKey("*ZLIB1.DLL"), "zlib1");
  EXPECT_EQ(OverrideKey("winex11.drv"), "winex11.drv");
}

// Backslashes are doubled twice, once for C++ and once for the registry's own escaping, so four
// here stand for one in the key. One entry ends in "\r\n" and one name holds escaped quotes, to
// show that neither upsets the parsing.
constexpr const char* kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Wine\\\\AppDefaults\\\\App.exe\\\\DllOverrides] 1704240000\n"
    "#time=1da3e0c3e4a7e5c\n"
    "\"zlib1\"=\"builtin\"\n"
    "\n"
    "[Software\\\\Wine\\\\DllOverrides] 1704240000\n"
    "#time=1da3e0c3e4a7e5c\n"
    "\"*zlib1\"=\"native,builtin\"\r\n"
    "\"version\"=\"\"\n"
    "\"d3d9\"=dword:00000001\n"
    "\"odd \\\"name\\\"\"=\"n\"\n"
    "\n"
    "[Software\\\\Wine\\\\DllOverridesX] 1\n"
    "\"msvcp140\"=\"native\"\n";

TEST(WineLoadOrder, TheEnvironmentThenTheProgramsKeyThenTheGlobalKeyThenTheDefault) {
  CWineOverrides o;
  o.ParseRegistry(kUserReg);
  struct CCase {
    const char* env;  // WINEDLLOVERRIDES, "-" for unset
    const char* module;
    const char* program;
    // Empty is an answer of its own: "version" is present with no order, so the lookup stops
    // there. A module with no usable entry gets "builtin,native" from "default" instead.
    const char* order;
    const char* source;
  } cases[] = {
      {"-", "zlib1.dll", "other.exe", "native,builtin", "DllOverrides"},
      {"-", "ZLIB1.dll", "app.exe", "builtin", "AppDefaults\\app.exe\\DllOverrides"},
      {"-", "version.dll", "app.exe", "", "DllOverrides"},
      {"-", "d3d9.dll", "app.exe", "builtin,native", "default"},      // a dword is no order
      {"-", "msvcp140.dll", "app.exe", "builtin,native", "default"},  // not the overrides key
      {"-", "odd \"name\".dll", "app.exe", "native", "DllOverrides"},
      {"zlib1,version=n;msvcp140=", "zlib1.dll", "app.exe", "native", "WINEDLLOVERRIDES"},
      {"zlib1,version=n;msvcp140=", "version.dll", "app.exe", "native", "WINEDLLOVERRIDES"},
      {"zlib1,version=n;msvcp140=", "msvcp140.dll", "app.exe", "", "WINEDLLOVERRIDES"},
      {"zlib1,version=n;msvcp140=", "d3d9.dll", "app.exe", "builtin,native", "default"},
      {";;=;x", "zlib1.dll", "other.exe", "native,builtin", "DllOverrides"},
  };
  for (const CCase& c : cases) {
    // A fresh copy for each case keeps one case's environment out of the next. In that text ';'
    // parts the entries and ',' the modules sharing an order; pieces without a name or without '='
    // change nothing, as ";;=;x" shows.
    CWineOverrides withEnv = o;
    if (std::string(c.env) != "-") withEnv.ParseEnvironment(c.env);
    const CWineLoadOrder order = withEnv.Lookup(c.module, c.program);
    EXPECT_EQ(order.order, c.order) << c.env << " " << c.module;
    EXPECT_EQ(order.source, c.source) << c.env << " " << c.module;
  }
}

TEST(WineLoadOrder, HostileRegistryTextIsBounded) {
  CWineOverrides o;
  // A line past the bound is left out whole; an unterminated string gives nothing.
  const std::string longLine = "\"zlib1\"=\"" + std::string(kMaxRegistryLine, 'n') + "\"\n";
  // The open string after "version" must end with its line: the lone quote on the next line may
  // not close it.
  o.ParseRegistry("[Software\\\\Wine\\\\DllOverrides]\n" + longLine + "\"version\"=\"native\n\"\n\"a\n");
  EXPECT_EQ(o.Lookup("zlib1.dll", "app.exe").source, "default");
  EXPECT_EQ(o.Lookup("version.dll", "app.exe").source, "default");
  // No more than kMaxOverrides entries are kept.
  std::string many = "[Software\\\\Wine\\\\DllOverrides]\n";
  // The loop runs to kMaxOverrides inclusive, one entry more than fits, so the first is found and
  // the last is not.
  for (std::size_t i = 0; i <= kMaxOverrides; ++i) many += "\"m" + std::to_string(i) + "\"=\"n\"\n";
  CWineOverrides big;
  big.ParseRegistry(many);
  EXPECT_EQ(big.Lookup("m0.dll", "a.exe").source, "DllOverrides");
  EXPECT_EQ(big.Lookup("m" + std::to_string(kMaxOverrides) + ".dll", "a.exe").source, "default");
}

TEST(WineLoadOrder, ReadsThePrefixsRegistry) {
  CTempTree tree;
  tree.File("prefix/user.reg", kUserReg);
  // The environment's "version=b" wins over the empty order in the file, while zlib1 still comes
  // from the file.
  const CWineOverrides o = CWineOverrides::Read(tree.Path("prefix"), "version=b");
  EXPECT_TRUE(o.Error().empty()) << o.Error();
  EXPECT_EQ(o.Lookup("zlib1.dll", "x.exe").order, "native,builtin");
  EXPECT_EQ(o.Lookup("version.dll", "x.exe").order, "builtin");
  // No registry: nothing overridden, nothing to say. A registry that is not a
  // file is said.
  EXPECT_TRUE(CWineOverrides::Read(tree.Path("none"), nullptr).Error().empty());
  // A directory named user.reg exists but can't be read as a file, which sets it apart from the
  // missing one above.
  tree.Dir("dirprefix/user.reg");
  EXPECT_FALSE(CWineOverrides::Read(tree.Path("dirprefix"), nullptr).Error().empty());
}

}  // namespace
