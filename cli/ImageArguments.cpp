// Opening the FILE arguments of the verbs that read an image's tables.

#include <sstream>

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/MappedImage.h"
#include "core/Messages.h"
#include "platform/ModuleLocator.h"
#include "platform/WorkPool.h"

int ReportEachImage(CCliContext& ctx, const std::vector<std::string>& files, const FImageReport& report,
                    bool parallel, const bool* unresolved) {
  ctx.ApplyLocatorOptions();
  CModuleLocator::Scope locatorScope(ctx.locator);
  // Every FILE is made absolute against the shell's working directory before
  // the first open.
  std::vector<std::pair<std::string, std::string>> args;
  for (const std::string& given : files) {
    std::string full;
    if (given.empty() || !AbsolutePath(given, full)) full.clear();
    args.emplace_back(given, std::move(full));
  }
  struct CResult {
    std::string text;
    std::string err;
    nlohmann::json json;
    bool unreadable = false;
  };
  const unsigned jobs = parallel ? ctx.jobs : 1;
  const std::size_t window = std::size_t{16} * jobs;
  std::vector<CResult> results(std::min(window, args.size()));
  int status = kExitOk;
  nlohmann::json all = nlohmann::json::array();
  RunInOrder(
      jobs, args.size(),
      [&](std::size_t i) {
        const auto& [given, full] = args[i];
        CResult& res = results[i % window];
        // Each thread keeps its streams from file to file.
        thread_local std::ostringstream err;
        thread_local std::ostringstream out;
        err.str({});
        err.clear();
        out.str({});
        out.clear();
        // The tables are read from the file the document's open checked and
        // keeps open; the document's own module table needs no lookups.
        COpenResult r = full.empty() ? OpenArgument(ctx, given, err) : OpenForCli(ctx, full, err, false, true);
        // A document that opened keeps its file and its view (keepImage).
        if (r.doc && r.doc->KeptImage() != nullptr) {
          res.json = report(r.doc->m_strPath.Str(), *r.doc->KeptImage(), out);
        } else if (r.doc) {
          r.path = r.doc->m_strPath.Str();
          r.error = kReasonFailedToOpen;
          r.doc.reset();
          ReportFailure(err, r.path, r.error);
        }
        if (!r.doc) {
          res.unreadable = true;
          if (ctx.json) res.json = ErrorJson(r.path, r.error);
        }
        res.err = err.str();
        res.text = out.str();
      },
      [&](std::size_t i) {
        CResult& res = results[i % window];
        // (an empty write to stderr would still flush stdout, which it is tied to)
        if (!res.err.empty()) ctx.err << res.err;
        ctx.out << res.text;
        if (res.unreadable) status = kExitUnreadable;
        if (ctx.json && !res.json.is_null()) all.push_back(std::move(res.json));
        res = CResult{};
      },
      window);
  if (ctx.json) WriteJson(ctx.out, all);
  if (status == kExitOk && unresolved != nullptr && *unresolved) status = kExitUnresolved;
  return ctx.Finish(status);
}
