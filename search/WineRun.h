#pragma once
// What the compatibility layer's loader reported while a program ran
// (WINEDEBUG=+pid,+loaddll,warn+module), read from its trace, and set beside
// the process view's prediction.
//
// The trace is the layer's standard error, shared with the program and with
// whatever else the run started: it is read as hostile text, a line at a
// time, each line bounded, only the few line forms below taken, and no more
// than a bounded number of records kept.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChildProcess.h"
#include "search/ProcessView.h"

// One "Loaded L"PATH" at ADDRESS: builtin|native" line.
struct CWineLoad {
  std::string pid;          // the process's id as the trace gives it, "" without one
  std::string windowsPath;  // unescaped, UTF-8
  bool builtin = false;
};

// A load that failed, as the layer said it.
struct CWineFailure {
  std::string pid;
  // not-found: a module a module imports is missing (the process does not start)
  // missing-function: a function a module imports is not exported by its module
  // import-failed: a module a module imports was found and could not be loaded
  // init-failed: a module's initialisation failed
  // load-failed: a load the program asked for at run time failed
  std::string kind;
  std::string module;    // the module's name as the layer wrote it
  std::string importer;  // the importing module's Windows path, "" when not said
  std::string function;  // "name" or "#12", for missing-function
};

inline constexpr std::size_t kMaxTraceRecords = 100000;

class CWineTraceReader {
 public:
  // Takes one line of the trace (without its line end). True when the line
  // is the loader's own (its loaddll and module channels, and its "wine:"
  // notes of unimplemented functions), which the report replaces; false for
  // anything else, which belongs to the program or to other channels and is
  // passed on as it is.
  bool Line(std::string_view line);

  const std::vector<CWineLoad>& Loads() const { return m_loads; }
  const std::vector<CWineFailure>& Failures() const { return m_failures; }
  // Records were dropped past kMaxTraceRecords.
  bool Truncated() const { return m_truncated; }

 private:
  void AddFailure(CWineFailure failure);
  std::vector<CWineLoad> m_loads;
  std::vector<CWineFailure> m_failures;
  bool m_truncated = false;
};

// The text of a L"..." string as the layer's debug output escapes it
// (\\, \", \n, \r, \t, \xxxx for a UTF-16 unit), as UTF-8. *end (optional)
// gets the offset just past the closing quote, or npos when there is none
// (the text then runs to the end of the line).
std::string UnescapeWineString(std::string_view quoted, std::size_t* end = nullptr);

struct CRunModule {
  std::string name;         // the file name the layer loaded, or the view's name
  std::string path;         // Unix path, "" when the Windows path could not be mapped
  std::string windowsPath;  // as the layer named it, "" for a predicted module
  bool builtin = false;
  // static: in the process view's closure; delay: named only by delay
  // loads there; run-time: neither; predicted-not-loaded: in the closure,
  // not loaded before the program ended.
  std::string cls;
};

struct CRunFailure {
  std::string kind;
  std::string module;
  std::string importer;  // the importer's file name, "" when not said
  std::string function;
};

struct CRunReport {
  std::vector<CRunModule> modules;  // loaded, in load order, then the predicted ones not loaded
  std::vector<CRunFailure> failures;
  bool programSeen = false;  // the trace shows the program's own load
  bool truncated = false;
  // A failure that keeps the process from starting or running on
  // (every kind but load-failed).
  bool AnyLoadFailed() const;
};

// Sets the trace beside view (null: no prediction, everything "run-time").
// programPath is the Unix path of the program that ran; prefix the
// layer's prefix, through whose dosdevices the Windows paths are mapped.
// Only the program's own process is reported: the first process whose
// first load is the program; other processes of the run are left out.
CRunReport ReportRun(const CWineTraceReader& trace, const std::string& programPath, const std::string& prefix,
                     const CProcessView* view);

// One run of a program under the compatibility layer.
struct CWineRunRequest {
  std::string program;            // absolute Unix path
  std::vector<std::string> args;  // the program's arguments
  double timeoutSeconds = 30;     // <= 0: no limit
  std::string wine;               // the layer's loader; "": DefaultWineLoader(view's machine)
  const CProcessView* view = nullptr;  // the prediction the loads are set beside
  // Each line of the layer's standard error that is not the loader's own:
  // the program's, and the layer's other messages.
  std::function<void(std::string_view line)> onOtherLine;
  const std::atomic<bool>* stop = nullptr;  // see CChildRequest::stop
};
struct CWineRunResult {
  std::string loader;  // the command run
  CChildOutcome outcome;
  CRunReport report;
};
// The layer's loader for a program of machine: the 64-bit one for a 64-bit
// program where the distribution keeps it apart (Debian's wine starts the
// 32-bit loader), else "wine" from PATH.
std::string DefaultWineLoader(EImageMachine machine);
// WINEDEBUG for the run: the user's, with the channels the report is read
// from added.
std::string TraceChannels(const char* userWinedebug);
// Runs the program in the default prefix and reads what its loader did.
CWineRunResult RunUnderWine(const CWineRunRequest& request);
