#pragma once
// The document for one inspected executable module: its path, its module
// table (each referenced module with the full path where it resolves, or ""),
// its version pair and its image type.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/CString.h"
#include "platform/MapStringToString.h"
#include "platform/ModuleLocator.h"
#include "platform/StringArray.h"

// How the last open operation of a document ended.
enum class EOpenOutcome {
  opened,        // read, every module looked up
  notAModule,    // the file opened but is not a PE or NE module
  fileError,     // the file could not be opened or read
  pathTooLong,   // the full path is longer than the path limit
  workingDir,    // the working directory could not be saved or set
};

class CFile;
class CFileException;
class CKeepingImageProbe;
struct COpenedImage;
class IMessageBox;
class ISearchProgress;
struct CServices;

// How one open reads its file and looks up the modules the file references.
struct COpenContext {
  // The locator the lookups ask; null for CModuleLocator::Instance().
  CModuleLocator* locator = nullptr;
  // Maps API-set names to their hosts' files; null for DefaultApiSets().
  IApiSetResolver* apisets = nullptr;
  // The application folder the lookups start from; "" for the file's own
  // directory.
  std::string appDir;
  // true: the open enters the file's directory for the read and puts the
  // working directory back afterwards, as the desktop program has always
  // done. false: the working directory is not changed (it is still checked,
  // so that both ways refuse the same opens).
  bool changeWorkingDir = true;
  // What the open tells the user through (its messages, the recent-file
  // list, the busy indicator); null for Services().
  const CServices* services = nullptr;
  // false: the module table gets its names only, every path left empty (a
  // usage search looks at the names alone; looking each one up would only
  // cost time, as no lookup tells the user anything).
  bool lookUpModules = true;
  // When the working directory is not changed: the caller's working
  // directory, read once before its opens began ("" if it could not be
  // read), so that each open need not read it again; null: each open reads
  // it.
  const std::string* workingDir = nullptr;
  // true: a document that opened keeps its file open and viewed afterwards
  // (KeptImage), for a caller that reads more of it, so that the file is
  // neither opened nor parsed a second time.
  bool keepImage = false;
  // When the working directory is not changed: files the lookups' probe
  // left open. An open of a file the probe read takes that file (the one
  // the lookup judged) instead of looking the path up and opening it again.
  const CKeepingImageProbe* probed = nullptr;
};

class CVelkinDoc {
 public:
  CVelkinDoc();
  virtual ~CVelkinDoc();
  CVelkinDoc(const CVelkinDoc&) = delete;
  CVelkinDoc& operator=(const CVelkinDoc&) = delete;

  // --- the module record
  CString m_strPath;
  CMapStringToString m_mapModules{10};
  int m_nMajorVersion = 0;
  int m_nMinorVersion = 0;
  int m_nImageType = 0;
  // The image's machine, which decides where the locator looks first.
  EImageMachine m_eMachine = EImageMachine::unknown;

  // --- framework state
  bool m_bModified = false;
  // Whether opening records the path in the recent-file list; the temporary
  // documents of a usage search clear it.
  bool m_bAddToRecentFiles = true;
  const CString& GetPathName() const { return m_strPathName; }
  const CString& GetTitle() const { return m_strTitle; }
  // Stores the path name, sets the title to the file's name and, unless the
  // document is temporary, puts the path at the head of the recent-file list.
  void SetPathName(const char* path);

  // --- reading (the module reference reader)
  bool ReadModuleReferences(CFile& file);
  // The same for an image already viewed (a file, or bytes in memory).
  bool ReadModuleReferences(class CMappedImage& image);
  // The image an open asked to keep it left open (see COpenContext); null
  // when none was kept. ReleaseImage closes its file.
  const class CMappedImage* KeptImage() const;
  void ReleaseImage();

  // --- measures the view draws by
  // (widest line in characters, number of entries)
  std::pair<int, int> GetListExtent() const;
  std::pair<int, int> GetVersion() const { return {m_nMajorVersion, m_nMinorVersion}; }

  // --- opening and the clipboard
  // Opens with the desktop program's context: the process-wide locator,
  // the working directory changed and restored around the read.
  virtual bool OnOpenDocument(const char* path);
  // The open operation itself, in the circumstances the caller gives.
  bool Open(const char* path, const COpenContext& context);
  // The outcome of the last open and, for a failure, one line that says why
  // without the path (the path is m_strPath).
  EOpenOutcome m_eOpenOutcome = EOpenOutcome::opened;
  std::string m_strOpenError;
  bool OnNewDocument();
  // The module list as text: "key\n\tvalue\n" per entry in table order, the
  // value "not found" for a module that was not found.
  std::string GetClipboardText() const;
  // Places the clipboard text through the clipboard service.
  void OnEditCopy() const;
  static bool IsSaveEnabled() { return false; }

  // --- the module searches
  // Files under the search root that could be the module named by a key of
  // this document's table.
  std::unique_ptr<CStringArray> FindProviders(const char* moduleName) const;
  // The same under root, telling progress (when not null) how it goes;
  // directories are listed on up to jobs threads, with the same results and
  // progress, told on the calling thread.
  std::unique_ptr<CStringArray> FindProviders(const char* moduleName, const CString& root,
                                              ISearchProgress* progress, unsigned jobs = 1) const;
  // Programs, then libraries, under the search root that reference this module.
  std::unique_ptr<CStringArray> LocateUsage() const;
  // The same under root; each candidate is opened in context. With jobs
  // above 1 the walk and the candidates' opens run on up to jobs threads
  // (when context leaves the working directory alone); the results, the
  // progress and the candidates' messages come out on the calling thread,
  // in the order one thread gives.
  std::unique_ptr<CStringArray> LocateUsage(const CString& root, ISearchProgress* progress,
                                            const COpenContext& context, unsigned jobs = 1) const;
  // Appends to results each candidate whose module table references the
  // module: a key equal, without regard to case, to usageKey or fileName.
  // onCandidate, when set, is called after each candidate was looked at.
  static void CollectUsers(const CStringArray* candidates, CStringArray* results, const CString& usageKey,
                           const CString& fileName = CString(), const std::function<void()>& onCandidate = {});
  static void CollectUsers(const CStringArray* candidates, CStringArray* results, const CString& usageKey,
                           const CString& fileName, const std::function<void()>& onCandidate,
                           const COpenContext& context);

 private:
  bool ReadPe(class CMappedImage& image);
  // Record a failed open, tell the user, and give false.
  bool FailOpen(EOpenOutcome outcome, const char* message, const char* reason);
  bool FailOpen(const CFileException* e);
  const std::string* WorkingDirHint() const { return m_strWorkingDir.empty() ? nullptr : &m_strWorkingDir; }
  CModuleLocator& Locator() const { return m_pLocator != nullptr ? *m_pLocator : CModuleLocator::Instance(); }
  IApiSetResolver& ApiSets() const;
  bool ReadNe(class CMappedImage& image);

  CString m_strPathName;
  CString m_strTitle;
  // The working directory the open operation set for the read ("" when the
  // reader runs on its own).
  std::string m_strWorkingDir;
  // The locator and API-set resolver of the open running now (null: the
  // defaults).
  CModuleLocator* m_pLocator = nullptr;
  // Whether the open running now looks the modules up (see COpenContext).
  bool m_bLookUpModules = true;
  IApiSetResolver* m_pApiSets = nullptr;
  const CServices* m_pServices = nullptr;
  const CServices& OpenServices() const;
  std::unique_ptr<COpenedImage> m_pKeptImage;
};

// The message the user is shown when a file cannot be opened; empty when the
// failure needs none.
std::string FileOpenFailureMessage(const CFileException& e, const std::string& path);
// The same failure in one line, without the path.
std::string FileOpenFailureReason(const CFileException& e);
// Shows it through the message service.
void ReportSaveLoadException(const std::string& path, const CFileException* e);
// The same through messages (nothing is shown when it is null).
void ReportSaveLoadException(IMessageBox* messages, const std::string& path, const CFileException* e);
