// velkin-cli locate-dll FILE MODULE and velkin-cli locate-usage FILE.

#include <CLI/CLI.hpp>
#include <chrono>
#include <optional>
#include <iostream>
#include <dirent.h>
#include <unistd.h>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/Messages.h"
#include "search/SearchRoot.h"
#include "platform/Limits.h"
#include "directory/Directory.h"
#include "core/ImageProbe.h"
#include "platform/ModuleLocator.h"

namespace {

// Both verbs fill this one struct: usage chooses the search, and module stays empty for
// locate-usage, which takes no MODULE.
struct CSearchOptions {
  std::string file;
  std::string module;
  std::string root;
  bool usage = false;
};

// What a search tells the user on stderr: how far it has got (only when
// stderr is a terminal) and, always, each part of the tree it had to leave
// out, one line each as "PATH: reason".
class CSearchReport : public ISearchProgress {
 public:
  CSearchReport(std::ostream& err, bool showProgress)
      : m_err(err), m_bShowProgress(showProgress), m_start(Clock::now()), m_last(m_start) {}
  ~CSearchReport() override { ClearProgress(); }
  CSearchReport(const CSearchReport&) = delete;
  CSearchReport& operator=(const CSearchReport&) = delete;

  void OnSearchProgress(int directories, int candidates) override {
    if (!m_bShowProgress) return;
    const auto now = Clock::now();
    // Waits 300 ms before the first line, so a quick search shows none, then leaves at least 100
    // ms between lines. With calls at 250, 310, 380 and 420 ms, those at 310 and 420 print: 250 is
    // too early and 380 is only 70 ms after the last line.
    if (now - m_start < std::chrono::milliseconds(300) || now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    m_bShown = true;
    m_err << "\r\033[Ksearching: " << directories << " directories, " << candidates << " candidates" << std::flush;
  }
  void OnSearchSkipped(const std::string& path, ESkip why) override {
    // Without this the report would start at the end of the progress text and share its line.
    ClearProgress();
    m_err << Printable(path) << ": "
          << (why == ESkip::unreadableDirectory ? "directory could not be read, not searched"
                                                : "path longer than " + std::to_string(kMaxPathChars) +
                                                      " characters, not searched")
          << '\n';
  }

 private:
  void ClearProgress() {
    // The escape codes go out only when a progress line is on screen, so a redirected stderr gets
    // none.
    if (m_bShown) m_err << "\r\033[K" << std::flush;
    m_bShown = false;
  }
  using Clock = std::chrono::steady_clock;
  std::ostream& m_err;
  bool m_bShowProgress;
  Clock::time_point m_start;
  Clock::time_point m_last;
  bool m_bShown = false;
};

int RunSearch(CCliContext& ctx, const CSearchOptions& opt) {
  ctx.ApplyLocatorOptions();
  COpenResult r = OpenArgument(ctx, opt.file);
  if (!r.doc) return kExitUnreadable;
  const CString root = opt.root.empty() ? ReadSearchRoot() : CString(opt.root);
  // A root that is not a directory that can be listed would leave the walk
  // where it stands (the working directory): the run says so and searches
  // nothing, rather than report what it did not search as not found.
  CDirectory probe;
  DIR* listing = probe.SetDir(root.Str().c_str()) ? ::opendir(probe.GetDir().GetString()) : nullptr;
  if (listing == nullptr) {
    ctx.err << (root.IsEmpty() ? std::string("\"\"") : Printable(root.View()))
            << ": the search root is not a directory that can be read; nothing was searched\n";
    return kExitUnreadable;
  }
  ::closedir(listing);

  auto report = std::make_unique<CSearchReport>(ctx.err, &ctx.err == &std::cerr && ::isatty(STDERR_FILENO));
  std::unique_ptr<CStringArray> found =
      opt.usage ? r.doc->LocateUsage(root, report.get(), ctx.OpenContext(), ctx.jobs)
                : r.doc->FindProviders(opt.module.c_str(), root, report.get(), ctx.jobs);
  report.reset();

  if (opt.usage) {
    if (ctx.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const CString& p : *found) list.push_back(p.Str());
      WriteJson(ctx.out, list);
    } else {
      for (const CString& p : *found) ctx.out << Printable(p.View()) << '\n';
    }
  } else {
    // Each file that could be MODULE, with its machine read from its
    // headers: one of another machine than FILE's would not be loaded for
    // it, and is marked.
    nlohmann::json list = nlohmann::json::array();
    for (const CString& p : *found) {
      const CCandidateImage candidate = CImageProbe().Probe(p.Str());
      std::optional<EImageMachine> machine;
      if (candidate.kind == CCandidateImage::EKind::pe) machine = MachineFromPe(candidate.peMachine);
      if (candidate.kind == CCandidateImage::EKind::ne) machine = EImageMachine::ne;
      const bool other = machine && *machine != r.doc->m_eMachine;
      if (ctx.json) {
        list.push_back({{"path", p.Str()},
                        {"machine", machine ? nlohmann::json(MachineName(*machine)) : nlohmann::json(nullptr)},
                        {"other_machine", other}});
      } else {
        ctx.out << Printable(p.View());
        if (other) ctx.out << "  (" << MachineName(*machine) << ", not " << MachineName(r.doc->m_eMachine) << ")";
        ctx.out << '\n';
      }
    }
    if (ctx.json) WriteJson(ctx.out, list);
  }
  if (found->IsEmpty()) {
    ctx.err << kMsgNoFilesFound << '\n';
    return ctx.Finish(kExitUnresolved);
  }
  return ctx.Finish(kExitOk);
}

void AddCommon(CLI::App* verb, CCliContext& ctx, CSearchOptions& opt, const char* jsonHelp) {
  verb->add_option("--root", opt.root, "Search under DIR for this run (the stored root is not changed)")
      ->type_name("DIR");
  verb->add_flag("--json", ctx.json, jsonHelp);
  AddLocatorOptions(*verb, ctx);
}

}  // namespace

void SetupSearches(CLI::App& app, CCliContext& ctx, int& status) {
  auto dll = std::make_shared<CSearchOptions>();
  CLI::App* locate = app.add_subcommand("locate-dll", "Files under the search root that could provide MODULE");
  locate->add_option("FILE", dll->file, "The module whose table names MODULE")->required();
  locate->add_option("MODULE", dll->module, "A module name as FILE references it")->required();
  AddCommon(locate, ctx, *dll, "Print a JSON array of {\"path\", \"machine\", \"other_machine\"}");
  locate->callback([&ctx, &status, dll] { status = RunSearch(ctx, *dll); });

  auto usage = std::make_shared<CSearchOptions>();
  usage->usage = true;
  CLI::App* users = app.add_subcommand("locate-usage", "Programs, then libraries, under the search root that use FILE");
  users->add_option("FILE", usage->file, "PE32, PE32+ or NE module")->required();
  AddCommon(users, ctx, *usage, "Print a JSON array of paths");
  users->callback([&ctx, &status, usage] { status = RunSearch(ctx, *usage); });
}
