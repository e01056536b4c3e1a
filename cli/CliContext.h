#pragma once
// What every verb shares: the output streams, the locator options and the
// services that route the document's messages to stderr.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"

namespace CLI {
class App;
}

struct CCliContext {
  CCliContext(std::ostream& o, std::ostream& e) : out(o), err(e) {}
  std::ostream& out;
  std::ostream& err;
  std::vector<std::string> pathDirs;  // --path, in order
  // The working directory velkin-cli started in ("" when it can't be read),
  // which no open of the run changes.
  std::string workingDir;
  bool noDefaultPath = false;
  bool json = false;
  // Maps API-set names to their hosts for the process view; none: an
  // API-set name is looked for as a file.
  IApiSetResolver* apisets = nullptr;
  // --color: "auto", "always" or "never"; auto goes by terminal.
  std::string colorWhen = "auto";
  // --jobs: how many threads a verb may work on; 1 does everything on the
  // main thread. The output is the same whatever the number.
  unsigned jobs = 1;
  CCliTerminal terminal;
  // This run's locator: --path, --no-default-path and VELKIN_PATH apply to
  // it alone, and every open and lookup of the run asks it.
  CModuleLocator locator;
  // What the run's opens report through: the messages of opens the CLI did
  // not ask for (candidates of a search) go to stderr.
  CServices services;

  // How the run ends (see ECliEnd).
  ECliEnd end = ECliEnd::returns;
  // A test's stand-ins for the system's calls; null in a real run.
  const CCliSeams* seams = nullptr;

  // Whether text output marks not-found modules and problems in red.
  bool Color() const;
  // Ends the run with status: flushes standard output and, when it could
  // not be written, says so on stderr and makes the status kExitUnreadable.
  // With ECliEnd::exits the process exits here; otherwise the status is
  // returned. A verb calls it with its status once everything is written,
  // before what it holds is taken apart; RunCli calls it for every run
  // (only the first call flushes and reports).
  int Finish(int status);

  // Applies the locator options; call once the command line is parsed.
  void ApplyLocatorOptions();
  // How the run's opens go: through its locator, from the file's own
  // directory, the working directory left as it is.
  COpenContext OpenContext();

 private:
  bool m_bFinished = false;
  bool m_bOutFailed = false;
};

// text in red when the run prints colour, else text unchanged. text is
// printable already: the colour goes around it, never inside a name.
std::string Red(const CCliContext& ctx, std::string_view text);

// Adds --color to the program or to a verb.
void AddColorOption(CLI::App& app, CCliContext& ctx);
// Adds --jobs to the program or to a verb.
void AddJobsOption(CLI::App& app, CCliContext& ctx);
// Adds --path and --no-default-path to a verb.
void AddLocatorOptions(CLI::App& verb, CCliContext& ctx);

// Shows the messages of opens the CLI did not ask for (candidates of a
// search) on stderr, one line each.
class CCliMessages : public IMessageBox {
 public:
  explicit CCliMessages(CCliContext& ctx) : m_ctx(ctx) {}
  void ShowMessage(const std::string& text, EMessageIcon icon) override;

 private:
  CCliContext& m_ctx;
};

// The absolute form of a path as given on the command line, of any length,
// with ".." resolved as the kernel does; false when it names nothing.
bool AbsolutePath(const std::string& path, std::string& full);

struct COpenResult {
  std::unique_ptr<CVelkinDoc> doc;  // null when the file could not be read
  std::string path;                 // the path the failure is reported for
  std::string error;                // why, in one line without the path
};
// Writes "PATH: reason" to stderr (or to err).
void ReportFailure(CCliContext& ctx, const std::string& path, const std::string& reason);
void ReportFailure(std::ostream& err, const std::string& path, const std::string& reason);
// Opens a document by its absolute path through the full open operation; a
// failure is written to stderr as "PATH: reason". The overloads with err
// write it there instead and touch nothing else of ctx but its locator and
// options, so they may run on several threads at once.
COpenResult OpenForCli(CCliContext& ctx, const std::string& path);
// lookUpModules false: the table gets its names only; keepImage true: the
// document keeps its file open for more reading; probed: files a probe left
// open, taken instead of opening them again (see COpenContext).
COpenResult OpenForCli(CCliContext& ctx, const std::string& path, std::ostream& err, bool lookUpModules = true,
                       bool keepImage = false, const CKeepingImageProbe* probed = nullptr);
// OpenForCli on a FILE argument as typed, made absolute first.
COpenResult OpenArgument(CCliContext& ctx, const std::string& given);
COpenResult OpenArgument(CCliContext& ctx, const std::string& given, std::ostream& err, bool lookUpModules = true);

class CMappedImage;
// Runs a verb that reports on each FILE's tables: report is called with each
// file that opened (each made absolute before the first open) and writes its
// text to out or, with --json, returns its object. A file that did not open
// is reported on stderr, makes the status kExitUnreadable and, with --json,
// gives an error object. With --json, one array of all is written. With
// parallel, the files are read and reported on up to --jobs threads (report
// must allow that); what each printed is passed on in FILE order.
using FImageReport = std::function<nlohmann::json(const std::string& path, const CMappedImage& image, std::ostream& out)>;
// unresolved, when given, is read once every file is reported: true makes a
// run that read every file end with kExitUnresolved.
int ReportEachImage(CCliContext& ctx, const std::vector<std::string>& files, const FImageReport& report,
                    bool parallel, const bool* unresolved = nullptr);

// Verb set-up, one per file.
void SetupList(CLI::App& app, CCliContext& ctx, int& status);
void SetupPath(CLI::App& app, CCliContext& ctx, int& status);
void SetupSearches(CLI::App& app, CCliContext& ctx, int& status);
void SetupTree(CLI::App& app, CCliContext& ctx, int& status);
void SetupRoot(CLI::App& app, CCliContext& ctx, int& status);
void SetupImports(CLI::App& app, CCliContext& ctx, int& status);
void SetupExports(CLI::App& app, CCliContext& ctx, int& status);
void SetupCheck(CLI::App& app, CCliContext& ctx, int& status);
void SetupWhy(CLI::App& app, CCliContext& ctx, int& status);
void SetupBundle(CLI::App& app, CCliContext& ctx, int& status);
void SetupRun(CLI::App& app, CCliContext& ctx, int& status);
void SetupInfo(CLI::App& app, CCliContext& ctx, int& status);
