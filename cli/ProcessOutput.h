#pragma once
// The process view as the CLI's verbs build and print it.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "core/ImageProbe.h"
#include "platform/ModuleLocator.h"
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
};

// Builds the process view of the program given on the command line (and of
// a library it loads by path, when one is given), with parts made for it;
// false when either can't be read, which is reported on stderr.
bool BuildProcessForCli(CCliContext& ctx, const std::string& programGiven, const std::string& libraryGiven,
                        CProcessView& view, CCliProcessParts& parts);
// What text output adds after a path: " (toolchain: ship it)", " (apiset)" or "".
std::string OriginNote(const CProcessModule& m);
// The same for a module found, by how it was found.
std::string OriginNote(EModuleOrigin origin);
// What a problem is about, printable: "libver.dll", or "new_fn in libver.dll"
// for a missing function.
std::string ProblemSubject(const CProcessProblem& p);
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
// {"name", "hint"} or {"ordinal"}.
nlohmann::json FunctionJson(const CImportedFunction& f);
