/*
 * Answers questions about one program's process view by running the CLI's report writers into
 * string streams and returning the text. Build comes first: until it succeeds the reports are
 * empty, Exports gives nullopt and Bundle an unreadable status. Each Build replaces both the view
 * and its parts, and WhyReport uses the probe and Wine overrides of those parts again. Bundle runs
 * in a context of its own, which keeps its output apart from what the reading reported.
 */
#include "cli/ProcessSession.h"

#include "core/MappedImage.h"
#include "platform/File.h"
#include "platform/PathOps.h"
#include "platform/WorkPool.h"

// The members are initialized in the order the class declares them: the streams before the context
// that writes to them, and the context before the API sets and messages that refer to it. Keep
// that order.
CProcessSession::CProcessSession() : m_ctx(m_out, m_err), m_apisets(&m_ctx.locator), m_messages(m_ctx) {
  // As RunCli sets up a run.
  m_ctx.jobs = ProcessorCount();
  m_ctx.workingDir = CurrentDirAnyLength();
  m_ctx.apisets = &m_apisets;
  m_ctx.services.messages = &m_messages;
  m_ctx.ApplyLocatorOptions();
}

CProcessSession::~CProcessSession() = default;

bool CProcessSession::Build(const std::string& path, std::atomic<std::size_t>* filesRead) {
  m_view = CProcessView{};
  // Cleared before any work, so a build that fails or throws leaves the session unbuilt.
  m_bBuilt = false;
  // The parts of an earlier build (the locator's remembered answers, the
  // files kept open) go first.
  m_pParts.reset();
  // Without the reset above, the new parts would be constructed while the old ones still lived,
  // with two scopes on one locator.
  m_pParts = std::make_unique<CCliProcessParts>(m_ctx);
  m_bBuilt = BuildProcessForCli(m_ctx, path, {}, m_view, *m_pParts, filesRead);
  return m_bBuilt;
}

std::string CProcessSession::CheckReport(bool json) const {
  std::ostringstream out;
  CCheckReport how;
  how.json = json;
  if (m_bBuilt) WriteCheckReport(out, m_view, how);
  return std::move(out).str();
}

std::string CProcessSession::TreeReport(bool json) const {
  std::ostringstream out;
  CTreeReport how;
  how.json = json;
  if (m_bBuilt) WriteTreeReport(out, m_view, how);
  return std::move(out).str();
}

std::string CProcessSession::WhyReport(std::size_t index, bool json) {
  if (!m_bBuilt || index >= m_view.modules.size()) return {};
  // The first module is the program; the index test above also rules out an empty list.
  const CProcessModule& program = m_view.modules.front();
  const CProcessModule& m = m_view.modules[index];
  CResolveContext rc;
  rc.appDir = DirectoryPart(program.path);
  rc.machine = m_view.machine;
  // When firstNeededBy is no valid index, the program stands as importer, with origin application
  // below.
  rc.importer = m.firstNeededBy < m_view.modules.size() ? m_view.modules[m.firstNeededBy].name : program.name;
  rc.probe = &m_pParts->probe;
  rc.apisets = &m_apisets;
  rc.standInsLast = HoldsBackStandIns(m.firstNeededBy < m_view.modules.size() ? m_view.modules[m.firstNeededBy].origin
                                                                           : EModuleOrigin::application);
  std::ostringstream out;
  WriteWhyReport(out, TraceModule(m_ctx.locator, rc, program.path, m.name, m.name, &m_pParts->wine), json, false);
  return std::move(out).str();
}

std::optional<CExportTable> CProcessSession::Exports(std::size_t index) const {
  if (!m_bBuilt || index >= m_view.modules.size() || m_view.modules[index].path.empty()) return std::nullopt;
  CFile file;
  CFileException error;
  if (!file.Open(m_view.modules[index].path.c_str(), CFile::modeRead, &error)) return std::nullopt;
  CMappedImage image;
  if (!image.Map(file.m_hFile)) return std::nullopt;
  // Read before Unmap, while the image is still mapped.
  CExportTable table = ReadExports(image);
  image.Unmap();
  return table;
}

CProcessSession::CBundleOutcome CProcessSession::Bundle(const std::string& dest, bool dryRun, bool force) {
  CBundleOutcome outcome;
  // The status returned when no view has been built.
  outcome.status = kExitUnreadable;
  if (!m_bBuilt) return outcome;
  std::ostringstream out;
  std::ostringstream err;
  CCliContext ctx(out, err);
  ctx.jobs = m_ctx.jobs;
  ctx.workingDir = m_ctx.workingDir;
  ctx.apisets = &m_apisets;
  ctx.ApplyLocatorOptions();
  std::string folder;
  outcome.status = BundleDestination(ctx, dest, folder);
  if (outcome.status == kExitOk) outcome.status = BundleProcess(ctx, m_view, folder, dryRun, force);
  out.flush();
  outcome.out = std::move(out).str();
  // What bundle prints on stderr begins with what the reading reported.
  outcome.err = Reported() + std::move(err).str();
  return outcome;
}
