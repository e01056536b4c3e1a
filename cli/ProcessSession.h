#pragma once
// One program's process view kept for a reader that asks about it again and
// again (the desktop program's process window): built as check builds it,
// in a context set up as a velkin-cli run sets up its own, so that its
// reports are the bytes the verbs print for the same program.

#include <atomic>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>

#include "cli/ProcessOutput.h"
#include "core/ApiSetSchema.h"
#include "core/ExportTable.h"

class CProcessSession {
 public:
  // The locator takes the folders of VELKIN_PATH and the defaults, as a run
  // without --path does; the reading uses every processor.
  CProcessSession();
  ~CProcessSession();
  CProcessSession(const CProcessSession&) = delete;
  CProcessSession& operator=(const CProcessSession&) = delete;

  // Builds the view of the program at path (made absolute as a FILE
  // argument is); false when it can't be read. filesRead, when given, counts
  // the files opened so far, for a progress display on another thread. A
  // session is used by one thread at a time.
  bool Build(const std::string& path, std::atomic<std::size_t>* filesRead = nullptr);
  bool Built() const { return m_bBuilt; }
  const CProcessView& View() const { return m_view; }
  // What the opens reported on the way, one "PATH: reason" per line, as
  // velkin-cli writes them to stderr.
  std::string Reported() const { return m_err.str(); }

  // What `check [--json] FILE` and `tree [--json] FILE` print for the program.
  std::string CheckReport(bool json) const;
  std::string TreeReport(bool json) const;
  // What `why FILE NAME` prints for module index of the view, looked up as
  // the process looked it up (for its first importer).
  std::string WhyReport(std::size_t index, bool json);
  // The exports of module index's file; nullopt when it can't be read.
  std::optional<CExportTable> Exports(std::size_t index) const;

  // `bundle [--dry-run] [--force] FILE DEST` on the view built: status, and
  // what it prints on stdout and stderr (the reading's reports first).
  struct CBundleOutcome {
    int status = 0;
    std::string out;
    std::string err;
  };
  CBundleOutcome Bundle(const std::string& dest, bool dryRun, bool force);

 private:
  std::ostringstream m_out;
  std::ostringstream m_err;
  CCliContext m_ctx;
  CSystemApiSets m_apisets;
  CCliMessages m_messages;
  std::unique_ptr<CCliProcessParts> m_pParts;
  CProcessView m_view;
  bool m_bBuilt = false;
};
