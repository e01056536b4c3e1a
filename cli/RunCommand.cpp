// velkin-cli run [--timeout S] [--json] [--wine CMD] [--output FILE] FILE [-- ARGS...]:
// runs FILE under the compatibility layer with its loader's trace on, and
// sets what loaded beside what the process view predicts. Running a program
// runs its code: this verb is the only one that does.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>

#include "cli/Cli.h"
#include "cli/CliContext.h"
#include "cli/Output.h"
#include "cli/ProcessOutput.h"
#include "platform/ChildProcess.h"
#include "platform/PathOps.h"
#include "search/WineRun.h"

namespace {

// Filled by the option parser and read once the verb's callback runs. An empty wine or output
// means the option was not given.
struct CRunOptions {
  std::string file;
  std::vector<std::string> args;
  double timeout = 30;
  std::string wine;
  std::string output;
};

// Importer and function become null when empty, so the keys are present in each failure.
nlohmann::json FailureJson(const CRunFailure& f) {
  return {{"kind", f.kind},
          {"module", LosslessJson(f.module)},
          {"importer", f.importer.empty() ? nlohmann::json(nullptr) : LosslessJson(f.importer)},
          {"function", f.function.empty() ? nlohmann::json(nullptr) : LosslessJson(f.function)}};
}

// "not-found: dep.dll, needed by app.exe", "missing-function: fn in dep.dll,
// needed by app.exe", "load-failed: extra.dll".
std::string FailureText(const CRunFailure& f) {
  std::string text = f.kind + ": ";
  if (!f.function.empty()) text += Printable(f.function) + " in ";
  text += Printable(f.module);
  if (!f.importer.empty()) text += ", needed by " + Printable(f.importer);
  return text;
}

// Writes one report as JSON or as text. Color reaches only the failure lines of the text form; the
// JSON branch returns before it matters.
void WriteReport(std::ostream& out, bool json, bool color, const std::string& path, const CChildOutcome& outcome,
                 const CRunReport& report, double timeout) {
  if (json) {
    nlohmann::json modules = nlohmann::json::array();
    for (const CRunModule& m : report.modules) {
      // A module that was predicted but not loaded has no Windows path and ran neither as builtin
      // nor as native, so both fields are null for it.
      const bool loaded = m.cls != "predicted-not-loaded";
      modules.push_back({{"name", LosslessJson(m.name)},
                         {"path", m.path.empty() ? nlohmann::json(nullptr) : LosslessJson(m.path)},
                         {"windows_path", loaded ? LosslessJson(m.windowsPath) : nlohmann::json(nullptr)},
                         {"as", loaded ? nlohmann::json(m.builtin ? "builtin" : "native") : nlohmann::json(nullptr)},
                         {"class", m.cls}});
    }
    nlohmann::json failures = nlohmann::json::array();
    for (const CRunFailure& f : report.failures) failures.push_back(FailureJson(f));
    nlohmann::json j = {{"path", LosslessJson(path)},
                        {"exit_status", outcome.exited ? nlohmann::json(outcome.exitStatus) : nlohmann::json(nullptr)},
                        {"signal", outcome.signal != 0 ? nlohmann::json(outcome.signal) : nlohmann::json(nullptr)},
                        {"timed_out", outcome.timedOut},
                        {"modules", std::move(modules)},
                        {"failures", std::move(failures)}};
    // Present only when true.
    if (report.truncated) j["truncated"] = true;
    WriteJson(out, j);
    return;
  }
  out << Printable(path) << ": ";
  // Tested first, so a program stopped at its limit is reported as such however it ended: a
  // timeout of 2.5 prints "stopped after 2.5 s".
  if (outcome.timedOut) {
    out << "stopped after " << timeout << " s";
  } else if (outcome.exited) {
    out << "exit status " << outcome.exitStatus;
  } else {
    out << "ended by signal " << outcome.signal;
  }
  out << '\n';
  for (const CRunModule& m : report.modules) {
    if (m.cls == "predicted-not-loaded") {
      out << '\t' << Printable(m.name) << " => " << (m.path.empty() ? std::string("not found") : Printable(m.path))
          << " (predicted, not loaded)\n";
      continue;
    }
    // A loaded module without a path of its own is shown by its Windows path.
    out << '\t' << Printable(m.name) << " => "
        << (m.path.empty() ? Printable(m.windowsPath) : Printable(m.path)) << " (" << (m.builtin ? "builtin" : "native")
        << ", " << m.cls << ")\n";
  }
  for (const CRunFailure& f : report.failures) {
    const std::string line = FailureText(f);
    // A load-failed line stays plain; the other kinds are red when color is on.
    out << (f.kind == "load-failed" ? line : Red(color, line)) << '\n';
  }
  if (report.truncated) out << "(the trace held more than could be kept; the rest was not read)\n";
}

// Predicts, runs, reports, then picks the status. The checks at the end are ordered: an unwritten
// report comes before a trace without the program, then a failed load or a timeout, and last the
// program's own status.
int RunRun(CCliContext& ctx, const CRunOptions& opt) {
  ctx.ApplyLocatorOptions();
  std::string program;
  if (opt.file.empty() || !AbsolutePath(opt.file, program)) {
    // Called for its report of why the argument can't be opened; the result is not needed.
    OpenArgument(ctx, opt.file);
    return kExitUnreadable;
  }
  // The prediction first: a file that is no module is not run.
  CProcessView view;
  {
    // The block ends the parts, with their open files and threads, before the program runs; only
    // the view is used afterwards.
    CCliProcessParts parts(ctx);
    if (!BuildProcessForCli(ctx, program, std::string(), view, parts)) return kExitUnreadable;
  }
  std::ofstream file;
  if (!opt.output.empty()) {
    // Opened before the run, so a path that can't be written stops the verb before any of the
    // program's code runs. An existing file is emptied here, even if the start then fails.
    file.open(opt.output, std::ios::binary | std::ios::trunc);
    if (!file) {
      ReportFailure(ctx, opt.output, "cannot be written");
      return kExitUnreadable;
    }
  }
  CWineRunRequest request;
  request.program = program;
  request.args = opt.args;
  request.timeoutSeconds = opt.timeout;
  request.wine = opt.wine;
  // The request holds a pointer, so view has to outlive the RunUnderWine call.
  request.view = &view;
  request.onOtherLine = [&ctx](std::string_view line) {
    // The program's own standard error, and the layer's other messages.
    ctx.err.write(line.data(), static_cast<std::streamsize>(line.size()));
    ctx.err << '\n';
  };
  // Puts out what is buffered so far before anything the program writes.
  ctx.out.flush();
  const CWineRunResult run = RunUnderWine(request);
  const CChildOutcome& outcome = run.outcome;
  if (!outcome.started) {
    ctx.err << "velkin-cli: " << Printable(run.loader) << " could not be started: " << Printable(outcome.startError)
            << '\n';
    return kExitUnreadable;
  }
  const CRunReport& report = run.report;
  std::ostream& out = opt.output.empty() ? ctx.out : file;
  // The report file gets no color, whatever the context says.
  WriteReport(out, ctx.json, opt.output.empty() && ctx.Color(), program, outcome, report, opt.timeout);
  if (!opt.output.empty()) {
    // Forces buffered text out, so that a write error such as a full disk shows in the stream's
    // state now and not when the file closes unseen.
    file.flush();
    if (!file) {
      ReportFailure(ctx, opt.output, "could not be written");
      return kExitUnreadable;
    }
  }
  // A run that timed out is exempt: it goes on to return kExitUnresolved below.
  if (!report.programSeen && !outcome.timedOut) {
    ctx.err << "velkin-cli: the trace shows no load of " << Printable(program)
            << ": the compatibility layer did not start it (is " << Printable(run.loader)
            << " the layer's loader?)\n";
    return kExitUnreadable;
  }
  // Outranks the program's own status: a program that exits with 0 after a failed load still gives
  // kExitUnresolved.
  if (report.AnyLoadFailed() || outcome.timedOut) return kExitUnresolved;
  if (outcome.exited) return outcome.exitStatus;
  // The shell's convention for a death by signal: signal 9 gives 137.
  return 128 + outcome.signal;
}

}  // namespace

// The parser keeps references to the fields of opt and fills them after this function has
// returned. The callback's copy of the shared pointer keeps them alive until then.
void SetupRun(CLI::App& app, CCliContext& ctx, int& status) {
  auto opt = std::make_shared<CRunOptions>();
  CLI::App* verb = app.add_subcommand(
      "run", "Run FILE under the compatibility layer and set what its loader loaded beside the prediction");
  verb->add_option("FILE", opt->file, "The program to run (its code runs)")->required();
  verb->add_option("ARGS", opt->args, "The program's arguments (after --)");
  // The range check turns away negative values at parsing, so RunRun sees 0 to 1000000.
  verb->add_option("--timeout", opt->timeout, "Stop the program after S seconds (default 30; 0: no limit)")
      ->type_name("S")
      ->check(CLI::Range(0.0, 1e6));
  verb->add_option("--wine", opt->wine,
                   "The layer's loader to run FILE with (default: wine; the 64-bit loader for a 64-bit FILE where it "
                   "is apart)")
      ->type_name("CMD");
  verb->add_option("--output", opt->output, "Write the report to FILE instead of standard output")->type_name("FILE");
  verb->add_flag("--json", ctx.json, "Print JSON");
  AddLocatorOptions(*verb, ctx);
  verb->callback([&ctx, &status, opt] { status = RunRun(ctx, *opt); });
}
