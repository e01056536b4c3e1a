// Opening the FILE arguments of the verbs that read an image's tables.

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "core/MappedImage.h"
#include "core/Messages.h"
#include "platform/File.h"
#include "platform/ModuleLocator.h"

void ForEachImageArgument(CCliContext& ctx, const std::vector<std::string>& files, const FImageArgument& each) {
  ctx.ApplyLocatorOptions();
  CModuleLocator::Scope locatorScope(ctx.locator);
  // Every FILE is made absolute against the shell's working directory before
  // the first open.
  std::vector<std::pair<std::string, std::string>> args;
  for (const std::string& given : files) {
    std::string full;
    if (given.empty() || !AbsolutePath(given, full)) full.clear();
    args.emplace_back(given, std::move(full));
  }
  for (const auto& [given, full] : args) {
    COpenResult r = full.empty() ? OpenArgument(ctx, given) : OpenForCli(ctx, full);
    if (!r.doc) {
      each(r, nullptr);
      continue;
    }
    // The document's open has checked the file; the tables are read from a
    // mapping of their own, made only for these verbs.
    CFile file;
    CFileException e;
    CMappedImage image;
    if (!file.Open(r.doc->m_strPath.Str().c_str(), CFile::modeRead, &e) || !image.Map(file.m_hFile)) {
      r.path = r.doc->m_strPath.Str();
      r.error = kReasonAccessDenied;
      r.doc.reset();
      ReportFailure(ctx, r.path, r.error);
      each(r, nullptr);
      continue;
    }
    each(r, &image);
    image.Unmap();
  }
}

int ReportEachImage(CCliContext& ctx, const std::vector<std::string>& files, const FImageReport& report) {
  int status = kExitOk;
  nlohmann::json all = nlohmann::json::array();
  ForEachImageArgument(ctx, files, [&](COpenResult& r, const CMappedImage* image) {
    if (image == nullptr) {
      status = kExitUnreadable;
      if (ctx.json) all.push_back(ErrorJson(r.path, r.error));
      return;
    }
    nlohmann::json j = report(r.doc->m_strPath.Str(), *image);
    if (ctx.json) all.push_back(std::move(j));
  });
  if (ctx.json) WriteJson(ctx.out, all);
  return status;
}
