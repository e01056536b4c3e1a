#pragma once
// What every verb shares: the output streams, the locator options and the
// services that route the document's messages to stderr.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Services.h"
#include "core/VelkinDoc.h"

namespace CLI {
class App;
}

struct CCliContext {
  std::ostream& out;
  std::ostream& err;
  std::vector<std::string> pathDirs;  // --path, in order
  bool noDefaultPath = false;
  bool json = false;
  std::string lastMessage;  // the last failure message of an open

  // Applies the locator options; call once the command line is parsed.
  void ApplyLocatorOptions() const;
};

// Adds --path and --no-default-path to a verb.
void AddLocatorOptions(CLI::App& verb, CCliContext& ctx);

// Routes open failures to stderr and remembers the last one.
class CCliMessages : public IMessageBox {
 public:
  explicit CCliMessages(CCliContext& ctx) : m_ctx(ctx) {}
  void ShowMessage(const std::string& text, EMessageIcon icon) override;

 private:
  CCliContext& m_ctx;
};

// The absolute form of a path as given on the command line.
std::string AbsolutePath(const std::string& path);

struct COpenResult {
  std::unique_ptr<CVelkinDoc> doc;  // null when the file could not be read
  std::string error;                // the message shown, or "not a PE or NE module"
};
// Opens a document through the full open operation; failures are written to
// stderr as "PATH: message".
COpenResult OpenForCli(CCliContext& ctx, const std::string& path);

// Verb set-up, one per file.
void SetupList(CLI::App& app, CCliContext& ctx, int& status);
void SetupPath(CLI::App& app, CCliContext& ctx, int& status);
void SetupSearches(CLI::App& app, CCliContext& ctx, int& status);
void SetupTree(CLI::App& app, CCliContext& ctx, int& status);
void SetupRoot(CLI::App& app, CCliContext& ctx, int& status);
