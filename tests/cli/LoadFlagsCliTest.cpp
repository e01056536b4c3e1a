// check --loaded-by with the load's flags: a library loaded with the altered
// search path (as Node.js loads an addon) has its own folder searched for
// what it needs, and an API set whose host the program holds already is no
// new module.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/cli/CliSupport.h"
#include "tools/imagegen/ApiSetGen.h"

namespace {

class LoadFlagsCliTest : public testing::Test {
 protected:
  LoadFlagsCliTest() : m_env(tree, config) {
    WriteModule(tree, "prefix/drive_c/windows/system32/KERNEL32.dll", EBits::b64, {}, true);
    m_node = WriteModule(tree, "node/node.exe", EBits::b64, {"KERNEL32.dll"}, false);
    m_addon = WriteModule(tree, "addons/lib/addon.node", EBits::b64, {"dep.dll", "KERNEL32.dll"}, true);
    m_dep = WriteModule(tree, "addons/lib/dep.dll", EBits::b64, {}, true);
  }

  CTempTree tree;
  CTempTree config;
  CFakeMachineEnv m_env;
  std::string m_node, m_addon, m_dep;
};

TEST_F(LoadFlagsCliTest, TheAlteredSearchPathLooksInTheLibrarysFolder) {
  // As LoadLibrary loads it, the addon's dependency beside it is not found.
  CRun r = RunVelkin({"check", "--loaded-by", m_node, m_addon});
  EXPECT_EQ(r.status, kExitUnresolved) << r.out;
  EXPECT_NE(r.out.find("\tdep.dll => not found\n"), std::string::npos) << r.out;
  r = RunVelkin({"check", "--loaded-by", m_node, "--altered-search-path", m_addon});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_NE(r.out.find("\tdep.dll => " + m_dep + " (application)\n"), std::string::npos) << r.out;
  // The program's own folder is then not searched for them.
  WriteModule(tree, "node/other.dll", EBits::b64, {}, true);
  const std::string addon2 = WriteModule(tree, "addons/lib/addon2.node", EBits::b64, {"other.dll"}, true);
  EXPECT_EQ(RunVelkin({"check", "--loaded-by", m_node, addon2}).status, kExitOk);
  EXPECT_EQ(RunVelkin({"check", "--loaded-by", m_node, "--altered-search-path", addon2}).status, kExitUnresolved);
  // Without --loaded-by the flag means nothing: a usage error.
  r = RunVelkin({"check", "--altered-search-path", m_addon});
  EXPECT_EQ(r.status, kExitUsage);
  EXPECT_NE(r.err.find("--loaded-by"), std::string::npos);
}

TEST_F(LoadFlagsCliTest, AnApiSetWhoseHostTheProgramHoldsIsNoNewModule) {
  namespace ig = velkin::imagegen;
  ig::WriteFile(tree.File("prefix/drive_c/windows/system32/apisetschema.dll"),
                ig::ApiSetImage(ig::ApiSetBuilder().Set("api-ms-win-core-synch-l1-2-0", "kernel32.dll").Build()));
  const std::string addon = WriteModule(tree, "addons/sync.node", EBits::b64, {"api-ms-win-core-synch-l1-2-0.dll"}, true);
  const CRun r = RunVelkin({"check", "--json", "--loaded-by", m_node, addon});
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["modules"].empty()) << j.dump(1);
  // The program's own import of it is a module of its process as before.
  const std::string app = WriteModule(tree, "node/app.exe", EBits::b64, {"api-ms-win-core-synch-l1-2-0.dll"}, false);
  const nlohmann::json own = nlohmann::json::parse(RunVelkin({"check", "--json", app}).out);
  ASSERT_FALSE(own["modules"].empty()) << own.dump(1);
  EXPECT_EQ(own["modules"][0]["name"], "api-ms-win-core-synch-l1-2-0.dll");
  EXPECT_EQ(own["modules"][0]["origin"], "apiset");
}

}  // namespace
