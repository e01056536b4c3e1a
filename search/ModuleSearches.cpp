// Locate DLL and Locate Usage: the two searches over the tree under the
// search root.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ApiSetSchema.h"
#include "core/MappedImage.h"
#include "search/SearchRoot.h"
#include "core/Services.h"
#include "core/VelkinDoc.h"
#include "platform/Limits.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "platform/WorkPool.h"
#include "directory/Directory.h"
#include "directory/PathRules.h"

namespace {

// Counts a search's directories and files and forwards each change, and what
// the walk had to leave out, to the progress sink the search was given;
// tells it the search has ended when the search's scope is left,
// however it is left.
class CProgressObserver : public CWalkObserver {
 public:
  // countMatches: the files are the walk's matches (Locate DLL); otherwise
  // they are counted with OnCandidate (Locate Usage).
  CProgressObserver(ISearchProgress* sink, bool countMatches) : m_pSink(sink), m_bCountMatches(countMatches) {}
  ~CProgressObserver() override {
    if (m_pSink != nullptr) m_pSink->OnSearchDone(m_nDirectories, m_nFiles);
  }
  CProgressObserver(const CProgressObserver&) = delete;
  CProgressObserver& operator=(const CProgressObserver&) = delete;

  void OnDirectory(const CString& dir, bool readable) override {
    ++m_nDirectories;
    if (!readable && m_pSink != nullptr) {
      m_pSink->OnSearchSkipped(dir.Str(), ISearchProgress::ESkip::unreadableDirectory);
    }
    Report();
  }
  void OnPathTooLong(const CString& dir, const std::string& name) override {
    if (m_pSink == nullptr) return;
    std::string path = dir.Str();
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    m_pSink->OnSearchSkipped(path, ISearchProgress::ESkip::pathTooLong);
  }
  void OnMatches(int found) override {
    if (!m_bCountMatches || found == m_nFiles) return;
    m_nFiles = found;
    Report();
  }
  void OnCandidate() {
    ++m_nFiles;
    Report();
  }

 private:
  void Report() const {
    if (m_pSink != nullptr) m_pSink->OnSearchProgress(m_nDirectories, m_nFiles);
  }
  ISearchProgress* m_pSink;
  bool m_bCountMatches;
  int m_nDirectories = 0;
  int m_nFiles = 0;
};

bool ReferencesModule(const CVelkinDoc& doc, const CString& usageKey, const CString& fileName) {
  bool found = false;
  doc.m_mapModules.ForEach([&](const CString& key, const CString&) {
    if (found) return;
    found = EqualsNoCase(key.View(), usageKey.View()) ||
            (!fileName.IsEmpty() && EqualsNoCase(key.View(), fileName.View()));
  });
  return found;
}

// Keeps the messages one candidate's open shows, to be shown in candidate
// order on the thread that reports them.
class CHeldMessages : public IMessageBox {
 public:
  void ShowMessage(const std::string& text, EMessageIcon icon) override { m_shown.emplace_back(text, icon); }
  // Shows what was kept through messages (when not null) and forgets it.
  void ShowThrough(IMessageBox* messages) {
    if (messages != nullptr) {
      for (const auto& [text, icon] : m_shown) messages->ShowMessage(text, icon);
    }
    m_shown.clear();
  }

 private:
  std::vector<std::pair<std::string, EMessageIcon>> m_shown;
};

// What CollectUsers does for the candidates of several lists, taken as one
// list in order, with the opens on up to jobs threads. Each open tells its
// messages to a box of its own; they are shown through the context's
// message box, each candidate's in turn, with its result and onCandidate,
// on the calling thread. A candidate's document is gone once its open has
// been looked at. The context must leave the working directory alone.
void CollectUsersOnPool(const std::vector<const CStringArray*>& lists, CStringArray* results, const CString& usageKey,
                        const CString& fileName, const std::function<void()>& onCandidate,
                        const COpenContext& context, unsigned jobs) {
  std::vector<const CString*> candidates;
  for (const CStringArray* list : lists) {
    for (const CString& candidate : *list) candidates.push_back(&candidate);
  }
  const CServices& services = context.services != nullptr ? *context.services : Services();
  // The defaults are taken here, once, rather than by each open on its own
  // thread.
  COpenContext open = context;
  if (open.locator == nullptr) open.locator = &CModuleLocator::Instance();
  if (open.apisets == nullptr) open.apisets = &DefaultApiSets();

  struct CSlot {
    bool uses = false;
    CHeldMessages messages;
    // Only the message box: a candidate is not put in the recent-file list,
    // and the busy indicator belongs to the thread that shows it.
    CServices services;
  };
  const std::size_t window = std::size_t{jobs} * 16;
  std::vector<CSlot> slots(window);
  for (CSlot& slot : slots) slot.services.messages = &slot.messages;

  auto look = [&](std::size_t n) {
    CSlot& slot = slots[n % window];
    COpenContext own = open;
    own.services = &slot.services;
    auto doc = std::make_unique<CVelkinDoc>();
    doc->m_bAddToRecentFiles = false;
    try {
      slot.uses = doc->Open(*candidates[n], own) && ReferencesModule(*doc, usageKey, fileName);
    } catch (...) {
      // A candidate that cannot be read is skipped; its open reported it.
      slot.uses = false;
    }
  };
  auto report = [&](std::size_t n) {
    CSlot& slot = slots[n % window];
    slot.messages.ShowThrough(services.messages);
    if (slot.uses) results->Add(*candidates[n]);
    if (onCandidate) onCandidate();
  };
  RunInOrder(jobs, candidates.size(), look, report, window);
}

}  // namespace

std::unique_ptr<CStringArray> CVelkinDoc::FindProviders(const char* moduleName) const {
  return FindProviders(moduleName, SearchRoot(), Services().progress);
}

std::unique_ptr<CStringArray> CVelkinDoc::FindProviders(const char* moduleName, const CString& root,
                                                        ISearchProgress* sink, unsigned jobs) const {
  // A module name is a file name: a directory part in it (outside input)
  // must not move the search elsewhere, so only its last component is used.
  std::string_view name = moduleName != nullptr ? moduleName : "";
  if (const std::size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) name = name.substr(sep + 1);
  std::string fileName(name);
  if (m_nImageType != kSigPE) fileName += ".DLL";
  if (fileName.size() > kMaxPathChars) return std::make_unique<CStringArray>();

  CDirectory dir;
  CProgressObserver progress(sink, true);
  dir.SetObserver(&progress);
  dir.SetJobs(jobs);
  return dir.SearchTree(fileName.c_str(), 1, root);
}

std::unique_ptr<CStringArray> CVelkinDoc::LocateUsage() const {
  return LocateUsage(SearchRoot(), Services().progress, COpenContext{});
}

std::unique_ptr<CStringArray> CVelkinDoc::LocateUsage(const CString& root, ISearchProgress* sink,
                                                      const COpenContext& context, unsigned jobs) const {
  auto results = std::make_unique<CStringArray>();
  CDirectory dir;
  const CPathParts parts = SplitPath(m_strPath.View());
  const CString usageKey(parts.name);
  const CString fileName(parts.name + parts.ext);

  // Directory listings and the locator's answers are kept for the whole search.
  CModuleLocator::Scope locatorScope(context.locator != nullptr ? *context.locator : CModuleLocator::Instance());
  CProgressObserver progress(sink, false);
  dir.SetObserver(&progress);
  dir.SetJobs(jobs);
  // Programs, then libraries: one walk gives both lists, each in the order
  // a walk of its own would.
  const std::vector<std::unique_ptr<CStringArray>> lists = dir.SearchTree({".EXE", ".DLL"}, 1, root);
  const std::function<void()> onCandidate = [&progress] { progress.OnCandidate(); };
  // A candidate is judged by the names in its table alone.
  COpenContext candidates = context;
  candidates.lookUpModules = false;
  // An open that enters the file's directory changes the whole process's
  // working directory, so such opens run one at a time.
  if (jobs > 1 && !context.changeWorkingDir) {
    CollectUsersOnPool({lists[0].get(), lists[1].get()}, results.get(), usageKey, fileName, onCandidate, candidates,
                       jobs);
    return results;
  }
  for (const std::unique_ptr<CStringArray>& list : lists) {
    CollectUsers(list.get(), results.get(), usageKey, fileName, onCandidate, candidates);
  }
  return results;
}

void CVelkinDoc::CollectUsers(const CStringArray* candidates, CStringArray* results, const CString& usageKey,
                              const CString& fileName, const std::function<void()>& onCandidate) {
  CollectUsers(candidates, results, usageKey, fileName, onCandidate, COpenContext{});
}

void CVelkinDoc::CollectUsers(const CStringArray* candidates, CStringArray* results, const CString& usageKey,
                              const CString& fileName, const std::function<void()>& onCandidate,
                              const COpenContext& context) {
  for (const CString& candidate : *candidates) {
    auto doc = std::make_unique<CVelkinDoc>();
    // A candidate is a temporary document: it must not push the user's own
    // entries out of the recent-file list.
    doc->m_bAddToRecentFiles = false;
    try {
      if (doc->Open(candidate, context) && ReferencesModule(*doc, usageKey, fileName)) {
        results->Add(candidate);
      }
    } catch (...) {
      // A candidate that cannot be read is skipped; its open reported it.
    }
    if (onCandidate) onCandidate();
  }
}
