#pragma once
// The process view as the CLI's verbs build and print it.

#include <atomic>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "core/ImageProbe.h"
#include "platform/ModuleLocator.h"
#include "platform/WineLoadOrder.h"
#include "core/AssemblyManifest.h"
#include "platform/WorkPool.h"
#include "search/ProcessView.h"

// What a process build keeps for the verb that asked for it, until the verb
// ends (and, when the run exits there, for the exit to take): the locator's
// listings and answers, the files the lookups read, kept open for the
// documents' opens of them, and the threads.
struct CCliProcessParts {
  explicit CCliProcessParts(CCliContext& ctx) : scope(ctx.locator), pool(ctx.jobs) {}
  CModuleLocator::Scope scope;
  CKeepingImageProbe probe;
  CWorkPool pool;
  // The compatibility layer's DLL overrides (the default prefix's registry
  // and WINEDLLOVERRIDES), read by the build unless the default folders are
  // left out.
  CWineOverrides wine;
  // The library given to the build loads with the altered search path (see
  // CProcessRequest::alteredSearchPath).
  bool alteredSearchPath = false;
  // When the build fails: the file that could not be read and why, as
  // reported on stderr (for the JSON error object).
  std::string failedPath;
  std::string failedWhy;
};

// Builds the process view of the program given on the command line (and of
// a library it loads by path, when one is given), with parts made for it;
// false when either can't be read, which is reported on stderr. filesRead,
// when given, counts the files opened (from any thread).
bool BuildProcessForCli(CCliContext& ctx, const std::string& programGiven, const std::string& libraryGiven,
                        CProcessView& view, CCliProcessParts& parts,
                        std::atomic<std::size_t>* filesRead = nullptr);
// What text output adds after a path: " (toolchain: ship it)", " (apiset)" or "".
std::string OriginNote(const CProcessModule& m);
// The same for a module found, by how it was found.
std::string OriginNote(EModuleOrigin origin);
// What a problem is about, printable: "libver.dll", or "new_fn in libver.dll"
// for a missing function.
std::string ProblemSubject(const CProcessProblem& p);
// What the compatibility layer runs instead of the module's file, when its
// load order takes its builtin first or disables the name: "under Wine:
// builtin zlib1.dll runs instead (DllOverrides zlib1=native to use this
// file)"; "" when the file found is what runs.
std::string UnderWineNote(const CProcessModule& m);
std::string UnderWineNote(const std::string& path, const CWineLoadOrder& order);
nlohmann::json UnderWineJson(const CWineLoadOrder& order);
// "liba.dll <- app.exe"
std::string ChainText(const CProcessProblem& p);
// A problem's line of text output, printable: "[warning: ]KIND: SUBJECT  needed
// by CHAIN: DETAIL" (", needed by" after a function).
std::string ProblemLine(const CProcessProblem& p);
// A document's table with where each module came from, its application
// folder being the document's own: JSON adds "origin" to each module, text
// adds the note of OriginNote; with color, a "NAME => not found" line is red.
nlohmann::json DocJsonWithOrigins(const CVelkinDoc& doc, CModuleLocator& locator);
void WriteDocTextWithOrigins(std::ostream& out, const CVelkinDoc& doc, CModuleLocator& locator, bool color = false);
nlohmann::json ProblemJson(const CProcessProblem& p);
// With "delay" (true when only delay loads bring it in).
nlohmann::json ModuleJson(const CProcessModule& m);
// A module of origin sxs: the identity of the assembly that holds it.
nlohmann::json AssemblyJson(const CProcessModule& m);
// {"name", "hint"} or {"ordinal"}.
nlohmann::json FunctionJson(const CImportedFunction& f);

// The reports of the verbs on a process view, written as the verbs write
// them; the desktop program's process window saves the same bytes.
struct CCheckReport {
  bool json = false;
  bool color = false;
  bool functions = false;  // with json, each importer's functions per module
  bool asLibrary = false;  // the view was built with a library (check --loaded-by)
};
// What check prints.
void WriteCheckReport(std::ostream& out, const CProcessView& view, const CCheckReport& how);
struct CTreeReport {
  bool json = false;
  bool color = false;
  bool flat = false;     // each loaded path once
  bool missing = false;  // the problems only
};
// What tree prints; returns tree's status for the view.
int WriteTreeReport(std::ostream& out, const CProcessView& view, const CTreeReport& how);

// Every folder the search for a module tries, with what each held.
struct CWhyAnswer {
  std::string path;    // the program the search is for
  std::string module;  // the name as given
  EImageMachine machine = EImageMachine::unknown;
  CResolution resolved;
  std::vector<CFolderTrial> trials;
  // Where the compatibility layer has a builtin of the name and the file
  // found is another: its load order for the name in the program.
  bool wineChoice = false;
  CWineLoadOrder underWine;
  // The functions the program takes from the module that the file taken
  // does not export ("new_fn", "#12"); each shadowed file that exports any
  // of them has its trial's why say which.
  std::vector<std::string> missing;
  // Why the API-set schema could not be read, when the name is an API set
  // left without a host for that reason; else empty.
  std::string schemaProblem;
  // The file a side-by-side assembly of the program's manifest holds for
  // the name, which the loader takes before any folder (resolved is then
  // that file, origin sxs).
  bool sxs = false;
  CAssemblyIdentity assembly;
  std::string assemblyManifest;
};
// Looks lookupName up (module as the user named it) for the program at path
// in the context rc; with wine, which file of it the layer runs.
CWhyAnswer TraceModule(CModuleLocator& locator, const CResolveContext& rc, const std::string& path,
                       const std::string& module, const std::string& lookupName,
                       const CWineOverrides* wine = nullptr);
// What why prints.
void WriteWhyReport(std::ostream& out, const CWhyAnswer& answer, bool json, bool color);

// The absolute folder bundle copies into, as given on its command line:
// kExitOk, or bundle's status after saying why on ctx's stderr.
int BundleDestination(CCliContext& ctx, const std::string& given, std::string& dest);
// Copies the program of view and every module of its process that is not
// the system's into dest (from BundleDestination), as bundle does, with its
// refusals; the plan, the copies and the refusals go to ctx's streams.
// Returns bundle's status.
int BundleProcess(CCliContext& ctx, const CProcessView& view, const std::string& dest, bool dryRun, bool force);
