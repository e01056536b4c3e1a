#pragma once
// The process view as the CLI's verbs build and print it.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/CliContext.h"
#include "core/ImageProbe.h"
#include "search/ProcessView.h"

// Builds the process view of the program given on the command line (and of
// a library it loads by path, when one is given); false when either can't
// be read, which is reported on stderr. The files the lookups read are kept
// open in probe for the documents' opens of them; what no open took stays
// open there until probe goes.
bool BuildProcessForCli(CCliContext& ctx, const std::string& programGiven, const std::string& libraryGiven,
                        CProcessView& view, CKeepingImageProbe& probe);
// What text output adds after a path: " (toolchain: ship it)", " (apiset)" or "".
std::string OriginNote(const CProcessModule& m);
// The same for a module found, by how it was found.
std::string OriginNote(EModuleOrigin origin);
// What a problem is about, printable: "libver.dll", or "new_fn in libver.dll"
// for a missing function.
std::string ProblemSubject(const CProcessProblem& p);
// "liba.dll <- app.exe"
std::string ChainText(const CProcessProblem& p);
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
