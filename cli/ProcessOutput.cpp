#include "cli/ProcessOutput.h"

#include "cli/Output.h"
#include "core/ImageProbe.h"

bool BuildProcessForCli(CCliContext& ctx, const std::string& programGiven, const std::string& libraryGiven,
                        CProcessView& view) {
  std::string program;
  std::string library;
  if (programGiven.empty() || !AbsolutePath(programGiven, program)) {
    OpenArgument(ctx, programGiven);
    return false;
  }
  if (!libraryGiven.empty() && !AbsolutePath(libraryGiven, library)) {
    OpenArgument(ctx, libraryGiven);
    return false;
  }
  CProcessRequest request;
  request.program = program;
  request.library = library;
  request.locator = &CModuleLocator::Instance();
  request.apisets = ctx.apisets;
  request.probe = &DefaultImageProbe();
  request.open = [&ctx](const std::string& path, std::string& error) {
    COpenResult r = OpenForCli(ctx, path);
    error = r.error;
    return std::move(r.doc);
  };
  std::string error;
  return BuildProcessView(request, view, error);
}

std::string OriginNote(const CProcessModule& m) {
  if (m.path.empty()) return {};
  if (m.origin == EModuleOrigin::toolchain) return " (toolchain: ship it)";
  if (m.origin == EModuleOrigin::apiset) return " (apiset)";
  return {};
}

std::string ChainText(const CProcessProblem& p) {
  std::string out;
  for (const std::string& name : p.chain) {
    if (!out.empty()) out += " <- ";
    out += Printable(name);
  }
  return out;
}

nlohmann::json ProblemJson(const CProcessProblem& p) {
  return {{"kind", p.kind}, {"module", p.module}, {"detail", p.detail}, {"chain", p.chain}};
}

nlohmann::json ModuleJson(const CProcessModule& m) {
  nlohmann::json passed = nlohmann::json::array();
  for (const CPassedOver& p : m.passedOver) passed.push_back({{"path", p.path}, {"why", p.why}});
  nlohmann::json j = {{"name", m.name},
                      {"path", m.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(m.path)},
                      {"origin", m.path.empty() ? nlohmann::json(nullptr) : nlohmann::json(OriginName(m.origin))},
                      {"machine", m.opened ? nlohmann::json(MachineName(m.machine)) : nlohmann::json(nullptr)},
                      {"needed_by", m.neededBy},
                      {"passed_over", std::move(passed)}};
  if (m.apiset && !m.apisetHost.empty()) j["host"] = m.apisetHost;
  if (!m.builtinElsewhere.empty()) j["builtin_elsewhere"] = m.builtinElsewhere;
  return j;
}
