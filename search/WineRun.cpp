/*
 * Runs a Windows program under Wine, picks the loader's messages out of its standard error and
 * turns them into a report of loaded modules and failures. RunUnderWine starts the child with the
 * needed debug channels and feeds each error line to a CWineTraceReader, which keeps load and
 * failure records and says whether the line was the loader's own. Once the child has ended,
 * ReportRun narrows those records to the program's process and sets them beside the predicted
 * modules. It reads the finished trace, since a later line can make an earlier failure redundant.
 */
#include "search/WineRun.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "platform/PathOps.h"
#include "platform/WinePaths.h"

namespace {

// The -1 for a character that is no hex digit is what IsHexRun tests, so the digits have to be
// checked before the value is used in arithmetic.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of cp; 0xE9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
// It does not check for surrogates: UnescapeWineString pairs them or puts U+FFFD in their place
// first.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An empty run counts as no hex, so a line that starts with ':' is not taken for one with an id.
bool IsHexRun(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (HexValue(c) < 0) return false;
  }
  return true;
}

// The parts of a debug line: "[PID:]TID:CLASS:CHANNEL:FUNCTION MESSAGE".
struct CDebugLine {
  // Empty for a line without a process id. The four parts are views into the parsed line, so
  // whatever is kept longer has to be copied.
  std::string_view pid;
  std::string_view cls;
  std::string_view channel;
  std::string_view message;
};

// Splits at colons until the field before the last one read is a message class, so colons in the
// message itself are left alone. "0020:0024:trace:loaddll:f Loaded" stops at four fields, as
// fields[2] is "trace"; without the pid it stops at three, as fields[1] is. The count then tells
// the two forms apart.
bool ParseDebugLine(std::string_view line, CDebugLine& out) {
  std::string_view fields[5];
  std::size_t count = 0;
  std::string_view rest = line;
  // Up to five ':'-separated fields before the function's name and message.
  while (count < 5) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) break;
    fields[count++] = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    // The channel has to be read before the loop stops, hence the look at the field before the
    // last; from three fields on, that one can be the class with a thread id in front of it.
    if (count >= 3 && (fields[count - 2] == "trace" || fields[count - 2] == "warn" || fields[count - 2] == "err" ||
                       fields[count - 2] == "fixme")) {
      break;
    }
  }
  // With a pid: pid, tid, class, channel; without: tid, class, channel.
  std::size_t at = 0;
  if (count == 4 && IsHexRun(fields[0]) && IsHexRun(fields[1])) {
    out.pid = fields[0];
    at = 2;
  } else if (count == 3 && IsHexRun(fields[0])) {
    out.pid = {};
    at = 1;
  } else {
    return false;
  }
  out.cls = fields[at];
  out.channel = fields[at + 1];
  // "FUNCTION MESSAGE": the function's name runs to the first space.
  const std::size_t space = rest.find(' ');
  // A function name with no space after it gives an empty message, which matches none of the
  // prefixes tested later.
  out.message = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return true;
}

// Leaves s as it was when the prefix does not match, so callers can try one prefix after another
// on the same view.
bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// L"..." at the start of s: its text, s left after it.
bool TakeWideString(std::string_view& s, std::string& text) {
  // On failure the opening L" may already be gone from s and text may hold a partial string, so
  // callers give up the record when this returns false.
  if (!TakePrefix(s, "L\"")) return false;
  std::size_t end = 0;
  text = UnescapeWineString(s, &end);
  if (end == std::string_view::npos) return false;
  s.remove_prefix(end);
  return true;
}

// "dep.dll.depfn" or "dep.dll.12": the module, and the function ("#12" for
// an ordinal). The module's name is what runs to its extension's end (a
// name holds dots of its own: "api-ms-win-core-synch-l1-2-0.dll"); without a
// known extension, the last dot splits them.
void SplitModuleFunction(std::string_view both, std::string& module, std::string& function) {
  std::size_t split = std::string_view::npos;
  const std::string lower = ToLowerAscii(both);
  for (std::string_view ext : {".dll.", ".drv.", ".exe.", ".sys.", ".ocx.", ".cpl.", ".acm.", ".ax.", ".tlb.",
                               ".dll16.", ".exe16.", ".drv16."}) {
    const std::size_t at = lower.find(ext);
    // The earliest extension wins, whatever its place in the list, so an extension inside the
    // function's name cannot move the split. The offset is found in the lowered copy and used on
    // the original text.
    if (at != std::string::npos && (split == std::string_view::npos || at < split)) {
      // Points at the dot that ends the extension: for "dep.dll.12", ".dll." is found at 3 and 3 +
      // 5 - 1 is 7, which gives "dep.dll" and "12", written as "#12".
      split = at + ext.size() - 1;
    }
  }
  if (split == std::string_view::npos) split = both.rfind('.');
  if (split == std::string_view::npos) {
    module = std::string(both);
    function.clear();
    return;
  }
  module = std::string(both.substr(0, split));
  const std::string_view fn = both.substr(split + 1);
  // Starts false for an empty name, which would otherwise pass as all digits and become a bare
  // "#".
  bool digits = !fn.empty();
  for (char c : fn) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  function = digits ? "#" + std::string(fn) : std::string(fn);
}

// Splits at both separators because it is given Windows paths from the trace as well as Unix paths
// of the program and the view.
std::string BaseName(std::string_view windowsPath) {
  const std::size_t sep = windowsPath.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? windowsPath : windowsPath.substr(sep + 1));
}

}  // namespace

// Decodes UTF-16 units one at a time, holding a high surrogate in pendingHigh until the next unit
// shows whether it is half of a pair. Anything else that follows it, the closing quote and the end
// of the text included, goes through flushHigh, which turns the lone half into U+FFFD. Zero can
// mean "none held" because a high surrogate is at least 0xD800.
std::string UnescapeWineString(std::string_view s, std::size_t* end) {
  std::string out;
  std::uint32_t pendingHigh = 0;
  auto flushHigh = [&] {
    if (pendingHigh != 0) AppendUtf8(out, 0xFFFD);
    pendingHigh = 0;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      flushHigh();
      if (end != nullptr) *end = i + 1;
      return out;
    }
    // A backslash that is the last character has nothing to escape and is kept as text.
    if (c != '\\' || i + 1 >= s.size()) {
      flushHigh();
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = s[i + 1];
    std::uint32_t unit = 0;
    bool isUnit = false;
    // None of these letters is a hex digit, so testing them first cannot take the start of a \xxxx
    // unit.
    if (e == 'n' || e == 'r' || e == 't' || e == '\\' || e == '"') {
      flushHigh();
      out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      i += 2;
      continue;
    }
    // Needs the backslash and all four digits inside s; with fewer, the backslash is kept as text
    // and reading goes on with the character after it.
    if (i + 5 <= s.size() && IsHexRun(s.substr(i + 1, 4))) {
      for (std::size_t k = 1; k <= 4; ++k) unit = unit * 16 + static_cast<std::uint32_t>(HexValue(s[i + k]));
      isUnit = true;
    }
    if (!isUnit) {
      flushHigh();
      out.push_back(c);
      ++i;
      continue;
    }
    i += 5;
    if (unit >= 0xD800 && unit < 0xDC00) {
      // A high surrogate right after another leaves the earlier one without its partner, so that
      // one is written as U+FFFD before the new one is held.
      flushHigh();
      pendingHigh = unit;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      if (pendingHigh != 0) {
        // \d83d\de00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
        AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
        pendingHigh = 0;
      } else {
        AppendUtf8(out, 0xFFFD);
      }
    } else {
      flushHigh();
      AppendUtf8(out, unit);
    }
  }
  flushHigh();
  if (end != nullptr) *end = std::string_view::npos;
  return out;
}

// Loads and failures are each held to kMaxTraceRecords on their own but share m_truncated, so the
// flag does not tell which list was cut.
void CWineTraceReader::AddFailure(CWineFailure failure) {
  if (m_failures.size() >= kMaxTraceRecords) {
    m_truncated = true;
    return;
  }
  m_failures.push_back(std::move(failure));
}

// Recognises a line by its prefix and channel, then by the wording of its message. Once the
// channel is the loader's, the line counts as taken even if its message is not understood or
// malformed: no record is kept, but the caller does not pass it on.
bool CWineTraceReader::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (TakePrefix(line, "wine: ")) {
    // "wine: Call from ADDRESS to unimplemented function MODULE.FUNCTION, aborting"
    const std::size_t at = line.find("to unimplemented function ");
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + 26);
    // Cuts off ", aborting"; without a comma, find gives npos and the whole rest is kept.
    rest = rest.substr(0, rest.find(','));
    CWineFailure f;
    f.kind = "missing-function";
    SplitModuleFunction(rest, f.module, f.function);
    AddFailure(std::move(f));
    return false;  // the layer's own message stays on the terminal
  }
  CDebugLine d;
  if (!ParseDebugLine(line, d)) return false;
  if (d.channel != "loaddll" && d.channel != "module") return false;
  std::string_view msg = d.message;
  if (d.channel == "loaddll" && TakePrefix(msg, "Loaded ")) {
    CWineLoad load;
    load.pid = std::string(d.pid);
    if (!TakeWideString(msg, load.windowsPath)) return true;
    // Searches from the end, since the load's type is the last thing on the line, after the
    // address.
    const std::size_t colon = msg.rfind(": ");
    if (colon == std::string_view::npos) return true;
    const std::string_view as = msg.substr(colon + 2);
    if (as != "builtin" && as != "native") return true;
    load.builtin = as == "builtin";
    if (m_loads.size() >= kMaxTraceRecords) {
      m_truncated = true;
    } else {
      m_loads.push_back(std::move(load));
    }
    return true;
  }
  // Other loaddll messages end here: taken as the loader's own, with nothing recorded.
  if (d.channel != "module") return true;
  CWineFailure f;
  f.pid = std::string(d.pid);
  // "Library NAME (which is needed by L"PATH") not found", and
  // "Loading library NAME (which is needed by L"PATH") failed (error c000007b)."
  const bool notFound = TakePrefix(msg, "Library ");
  // The second prefix is only tried when the first failed, and msg is then still whole, so
  // notFound alone tells the two messages apart below.
  if (notFound || TakePrefix(msg, "Loading library ")) {
    const std::size_t open = msg.find(" (which is needed by ");
    if (open == std::string_view::npos) return true;
    f.kind = notFound ? "not-found" : "import-failed";
    f.module = std::string(msg.substr(0, open));
    msg.remove_prefix(open + 21);
    if (!TakeWideString(msg, f.importer)) return true;
    AddFailure(std::move(f));
  } else if (TakePrefix(msg, "No implementation for ")) {
    // "No implementation for MODULE.FUNCTION imported from L"PATH", setting to ADDRESS"
    const std::size_t from = msg.find(" imported from ");
    if (from == std::string_view::npos) return true;
    f.kind = "missing-function";
    SplitModuleFunction(msg.substr(0, from), f.module, f.function);
    msg.remove_prefix(from + 15);
    if (!TakeWideString(msg, f.importer)) return true;
    AddFailure(std::move(f));
  } else if (TakePrefix(msg, "Initialization of ")) {
    // "Initialization of L"NAME" failed"
    f.kind = "init-failed";
    if (!TakeWideString(msg, f.module)) return true;
    // The name may come with a folder; only the file name is kept, which is what ReportRun
    // compares.
    f.module = BaseName(f.module);
    AddFailure(std::move(f));
  } else if (TakePrefix(msg, "Failed to load module ")) {
    // "Failed to load module L"NAME"; status=c0000135"
    f.kind = "load-failed";
    if (!TakeWideString(msg, f.module)) return true;
    f.module = BaseName(f.module);
    AddFailure(std::move(f));
  }
  return true;
}

bool CRunReport::AnyLoadFailed() const {
  for (const CRunFailure& f : failures) {
    if (f.kind != "load-failed") return true;
  }
  return false;
}

// Finds the program's process, classes each of its loads against the view, appends predicted
// modules that did not load, then filters the failures. With no load of the program in the trace,
// no loads are reported and only failures without a pid remain.
CRunReport ReportRun(const CWineTraceReader& trace, const std::string& programPath, const std::string& prefix,
                     const CProcessView* view) {
  CRunReport report;
  report.truncated = trace.Truncated();
  const std::vector<CWineLoad>& loads = trace.Loads();
  // The program's process: the first whose load is the program itself, by
  // path, else by file name.
  const std::string programName = ToLowerAscii(BaseName(programPath));
  std::string pid;
  bool found = false;
  // The whole trace is searched by mapped Unix path before file names are tried, so an exact match
  // late in the trace beats a mere namesake early in it. The second pass skips builtin modules, as
  // one of the same name would not be the file that was run.
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (const CWineLoad& load : loads) {
      const bool match = pass == 0 ? UnixPathOfWindowsPath(prefix, load.windowsPath) == programPath
                                   : !load.builtin && ToLowerAscii(BaseName(load.windowsPath)) == programName;
      if (match) {
        pid = load.pid;
        // A separate flag is needed because pid may be empty even for a match, when the trace
        // carries no process ids.
        found = true;
        break;
      }
    }
  }
  report.programSeen = found;

  // Names the view predicts, and those only delay loads bring in.
  std::unordered_set<std::string> predicted, delayed;
  if (view != nullptr) {
    for (const CProcessModule& m : view->modules) {
      std::unordered_set<std::string>& into = m.delay ? delayed : predicted;
      // A module is entered under its own name, its API set host and its file's name, as the trace
      // may show the load under a different name than the import used.
      into.insert(ToLowerAscii(m.name));
      if (!m.apisetHost.empty()) into.insert(ToLowerAscii(m.apisetHost));
      if (!m.path.empty()) into.insert(ToLowerAscii(BaseName(m.path)));
    }
  }
  std::unordered_set<std::string> loadedNames, seenPaths;
  for (const CWineLoad& load : loads) {
    if (!found || load.pid != pid) continue;
    const std::string lowerPath = ToLowerAscii(load.windowsPath);
    // Compared by full path in lower case, so two files of the same name in different folders both
    // stay in the report.
    if (!seenPaths.insert(lowerPath).second) continue;  // loaded again after an unload
    CRunModule m;
    m.windowsPath = load.windowsPath;
    m.name = BaseName(load.windowsPath);
    m.path = UnixPathOfWindowsPath(prefix, load.windowsPath);
    m.builtin = load.builtin;
    const std::string lower = ToLowerAscii(m.name);
    loadedNames.insert(lower);
    // The static set is asked first, so a name that is both an ordinary and a delay import is
    // "static".
    m.cls = predicted.count(lower) != 0 ? "static" : delayed.count(lower) != 0 ? "delay" : "run-time";
    report.modules.push_back(std::move(m));
  }
  if (view != nullptr) {
    // Starts at 1, so the view's first entry is never reported as not loaded.
    for (std::size_t i = 1; i < view->modules.size(); ++i) {
      const CProcessModule& m = view->modules[i];
      // ntdll is mapped with the process, before the loader traces anything.
      if (m.delay || EqualsNoCase(m.name, "ntdll.dll")) continue;
      // One match among the three names is enough, the same three the sets above were filled with.
      const bool loaded = loadedNames.count(ToLowerAscii(m.name)) != 0 ||
                          (!m.apisetHost.empty() && loadedNames.count(ToLowerAscii(m.apisetHost)) != 0) ||
                          (!m.path.empty() && loadedNames.count(ToLowerAscii(BaseName(m.path))) != 0);
      if (loaded) continue;
      CRunModule r;
      r.name = m.name;
      r.path = m.path;
      r.cls = "predicted-not-loaded";
      report.modules.push_back(std::move(r));
    }
  }
  // The process's failures; a "wine:" note names no process and is taken
  // when the debug lines did not already say the same.
  std::unordered_set<std::string> said;
  auto key = [](const CRunFailure& f) {
    return f.kind + '\n' + ToLowerAscii(f.module) + '\n' + f.function;
  };
  for (const CWineFailure& f : trace.Failures()) {
    // Records without a pid pass even when the program's process was not found.
    if (!f.pid.empty() && (!found || f.pid != pid)) continue;
    CRunFailure r{f.kind, f.module, f.importer.empty() ? std::string() : BaseName(f.importer), f.function};
    std::string k = key(r);
    if (f.pid.empty() && said.count(k) != 0) continue;
    // The importer is part of this key, so the same missing module needed by two importers gives
    // two entries, while an exact repeat gives one.
    if (!said.insert(k + '\n' + r.importer).second) continue;
    // Stored without the importer as well, for the test above: a "wine:" note has no importer and
    // could not match the longer key.
    said.insert(std::move(k));
    // A module the loader could not find for an import also shows as a failed
    // load just before: the import's line says more.
    report.failures.push_back(std::move(r));
  }
  // Drop "load-failed" for a module an import failure already names.
  std::unordered_set<std::string> importMissing;
  // Needs a pass of its own, because the "load-failed" entry comes before the "not-found" one that
  // makes it redundant.
  for (const CRunFailure& f : report.failures) {
    if (f.kind == "not-found") importMissing.insert(ToLowerAscii(f.module));
  }
  std::erase_if(report.failures, [&](const CRunFailure& f) {
    return f.kind == "load-failed" && importMissing.count(ToLowerAscii(f.module)) != 0;
  });
  return report;
}

// Takes the first of the two fixed paths that may be executed; any other machine, unknown
// included, gets plain "wine".
std::string DefaultWineLoader(EImageMachine machine) {
  if (machine == EImageMachine::amd64 || machine == EImageMachine::arm64) {
    for (const char* loader : {"/usr/lib/wine/wine64", "/usr/lib64/wine/wine64"}) {
      if (::access(loader, X_OK) == 0) return loader;
    }
  }
  return "wine";
}

std::string TraceChannels(const char* userWinedebug) {
  std::string channels = userWinedebug != nullptr ? userWinedebug : "";
  // No comma is added for an unset or empty variable. The report's channels go last because Wine
  // applies the list in order: "-all" becomes "-all,+pid,+loaddll,warn+module,err+module", and the
  // later entries switch back on what the report needs.
  if (!channels.empty()) channels += ',';
  // err+module too: a user's -all would hide the missing imports.
  return channels + "+pid,+loaddll,warn+module,err+module";
}

CWineRunResult RunUnderWine(const CWineRunRequest& request) {
  CWineRunResult result;
  // A loader named in the request wins; without a view the machine is unknown, which leads to
  // "wine".
  result.loader = !request.wine.empty() ? request.wine
                                        : DefaultWineLoader(request.view != nullptr ? request.view->machine
                                                                                    : EImageMachine::unknown);
  CChildRequest child;
  child.argv.push_back(result.loader);
  child.argv.push_back(request.program);
  child.argv.insert(child.argv.end(), request.args.begin(), request.args.end());
  child.setEnv.push_back("WINEDEBUG=" + TraceChannels(std::getenv("WINEDEBUG")));
  child.timeoutSeconds = request.timeoutSeconds;
  child.stop = request.stop;
  CWineTraceReader trace;
  // Runs for each error line and holds trace and request by reference, so both have to live until
  // RunChild is done. Lines the reader does not claim go to onOtherLine if one is set, and are
  // dropped otherwise.
  child.onErrLine = [&](std::string_view line) {
    if (!trace.Line(line) && request.onOtherLine) request.onOtherLine(line);
  };
  result.outcome = RunChild(child);
  // If the child did not start, the report stays empty with programSeen false, and outcome has to
  // be looked at first.
  if (result.outcome.started) result.report = ReportRun(trace, request.program, DefaultPrefix(), request.view);
  return result;
}
