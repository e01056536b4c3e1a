#include "core/VelkinDoc.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "core/ImageProbe.h"
#include "core/MappedImage.h"
#include "core/Messages.h"
#include "core/Services.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "platform/PathOps.h"
#include "directory/Directory.h"

CVelkinDoc::CVelkinDoc() = default;

CVelkinDoc::~CVelkinDoc() { m_mapModules.RemoveAll(); }

std::pair<int, int> CVelkinDoc::GetListExtent() const {
  int widest = 0;
  m_mapModules.ForEach([&](const CString& key, const CString& value) {
    widest = std::max({widest, key.GetLength(), value.GetLength() + 8});
  });
  return {widest, m_mapModules.GetCount()};
}

void CVelkinDoc::SetPathName(const char* path) {
  m_strPathName = path;
  const std::string_view p = m_strPathName.View();
  const std::size_t slash = p.find_last_of('/');
  m_strTitle = CString(slash == std::string_view::npos ? p : p.substr(slash + 1));
  IRecentFileList* recent = OpenServices().recentFiles;
  if (m_bAddToRecentFiles && recent != nullptr) recent->AddToRecentFileList(m_strPathName.Str());
}

const CServices& CVelkinDoc::OpenServices() const { return m_pServices != nullptr ? *m_pServices : Services(); }

bool CVelkinDoc::OnNewDocument() {
  m_strPathName.Empty();
  m_strTitle.Empty();
  m_bModified = false;
  return true;
}

namespace {

// Replaces "%1" by the path and "%L" by the path limit.
std::string Substitute(const char* pattern, const std::string& path) {
  std::string out(pattern);
  if (const std::size_t at = out.find("%1"); at != std::string::npos) out.replace(at, 2, path);
  if (const std::size_t at = out.find("%L"); at != std::string::npos) out.replace(at, 2, std::to_string(kMaxPathChars));
  return out;
}

}  // namespace

bool CVelkinDoc::FailOpen(EOpenOutcome outcome, const char* message, const char* reason) {
  m_eOpenOutcome = outcome;
  m_strOpenError = Substitute(reason, m_strPath.Str());
  if (IMessageBox* messages = OpenServices().messages) {
    messages->ShowMessage(Substitute(message, m_strPath.Str()), EMessageIcon::exclamation);
  }
  return false;
}

bool CVelkinDoc::FailOpen(const CFileException* e) {
  m_eOpenOutcome = EOpenOutcome::fileError;
  m_strOpenError = e != nullptr ? FileOpenFailureReason(*e) : std::string(kReasonFailedToOpen);
  ReportSaveLoadException(OpenServices().messages, m_strPath.Str(), e);
  return false;
}

bool CVelkinDoc::OnOpenDocument(const char* path) { return Open(path, COpenContext{}); }

const CMappedImage* CVelkinDoc::KeptImage() const { return m_pKeptImage ? &m_pKeptImage->image : nullptr; }

void CVelkinDoc::ReleaseImage() { m_pKeptImage.reset(); }

bool CVelkinDoc::Open(const char* path, const COpenContext& context) {
  m_pKeptImage.reset();
  CFileException fe;
  const CServices& services = context.services != nullptr ? *context.services : Services();
  CHourglass hourglass(services.busy);
  // Takes the working directory to restore, when this open changes it;
  // empty when it cannot be kept.
  std::optional<CDirectoryGuard> guard;
  if (context.changeWorkingDir) guard.emplace();
  CModuleLocator& locator = context.locator != nullptr ? *context.locator : CModuleLocator::Instance();
  // Listings and answers of the module locator are kept while this open runs.
  CModuleLocator::Scope locatorScope(locator);

  // What this open goes through is kept on the document while it runs, for
  // the reader's lookups and the open's reports, and forgotten at its end.
  struct CForgetOpen {
    CVelkinDoc& doc;
    ~CForgetOpen() {
      doc.m_pServices = nullptr;
      doc.m_strWorkingDir.clear();
      doc.m_pLocator = nullptr;
      doc.m_pApiSets = nullptr;
      doc.m_bLookUpModules = true;
    }
  } forget{*this};
  m_pServices = &services;
  m_pLocator = &locator;
  m_pApiSets = context.apisets;
  m_bLookUpModules = context.lookUpModules;

  m_eOpenOutcome = EOpenOutcome::opened;
  m_strOpenError.clear();
  m_strPath = path != nullptr ? path : "";
  // The file is named by its full form from here on: the open below may run
  // in the file's directory, where a relative name would mean something else.
  std::string full;
  if (!ResolveFullPath(m_strPath.View(), full)) {
    CFileException missing(CFileException::fileNotFound, ENOENT, m_strPath.Str());
    return FailOpen(&missing);
  }
  m_strPath = CString(std::move(full));
  if (m_strPath.View().size() > kMaxPathChars) {
    return FailOpen(EOpenOutcome::pathTooLong, kMsgPathTooLong, kReasonPathTooLong);
  }
  // Nothing may change directory that can't come back. An open that leaves
  // the working directory alone refuses the same directories, so that an
  // open's outcome does not depend on how it was asked for.
  std::string current;
  bool keepable = false;
  if (guard) {
    keepable = !guard->GetDir().IsEmpty();
    if (!keepable) current = CurrentDirAnyLength();
  } else {
    current = context.workingDir != nullptr ? *context.workingDir : CurrentDirAnyLength();
    keepable = !current.empty() && current.size() <= kMaxPathChars;
  }
  if (!keepable) {
    if (current.empty()) {
      return FailOpen(EOpenOutcome::workingDir, kMsgWorkingDirUnreadable, kReasonWorkingDirUnreadable);
    }
    return FailOpen(EOpenOutcome::workingDir, kMsgWorkingDirTooLong, kReasonWorkingDirTooLong);
  }

  // (new without (): the read windows need no zeroing)
  std::unique_ptr<COpenedImage> kept(context.keepImage ? new COpenedImage : nullptr);
  CFile localFile;
  CFile& file = kept ? kept->file : localFile;
  // A file the lookups' probe left open is the file this open reads (only
  // an open that leaves the working directory alone takes it).
  const bool fromProbe = !guard && context.probed != nullptr && context.probed->Take(m_strPath.Str(), file);

  // The reader's lookups are told the application folder: the file's
  // directory (entered, when the working directory changes) unless the
  // caller named another.
  bool found = false;
  if (guard) {
    if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(m_strPath)) {
      if (!guard->ChangeDir(*dir)) {
        return FailOpen(EOpenOutcome::workingDir, kMsgCannotEnterDir, kReasonCannotEnterDir);
      }
      m_strWorkingDir = guard->GetDir().Str();
    }
  } else {
    // The directory is not entered, but one that could not be is refused as
    // it would be when entering it. The file's lookup (nothing is opened
    // yet) tells whether it exists, as the directory's lookup would; a file
    // the probe left open exists.
    found = fromProbe || file.Find(m_strPath, &fe);
    if (found) {
      const CString dir = CDirectory::DirectoryOfFull(m_strPath.Str());
      if (!locator.CanEnterDir(dir.Str())) {
        return FailOpen(EOpenOutcome::workingDir, kMsgCannotEnterDir, kReasonCannotEnterDir);
      }
      m_strWorkingDir = dir.Str();
    }
  }
  if (!context.appDir.empty()) m_strWorkingDir = context.appDir;
  const bool opened = guard ? file.Open(m_strPath, CFile::modeRead | CFile::shareDenyWrite, &fe)
                            : found && (fromProbe || file.OpenFound(&fe));
  if (!opened) return FailOpen(&fe);
  m_bModified = true;
  bool result = false;
  try {
    if (kept) {
      result = kept->image.Map(file.m_hFile, file.GetLengthAtOpen()) && ReadModuleReferences(kept->image);
      if (result) {
        m_pKeptImage = std::move(kept);
      } else {
        kept->image.Unmap();
        file.Close();
      }
    } else {
      result = ReadModuleReferences(file);
      file.Close();
    }
  } catch (const CFileException& e) {
    file.Abort();
    return FailOpen(&e);
  } catch (const std::bad_alloc&) {
    file.Abort();
    return FailOpen(nullptr);
  }
  if (!result) {
    m_eOpenOutcome = EOpenOutcome::notAModule;
    m_strOpenError = kMsgNotAModule;
  }
  SetPathName(m_strPath);
  m_bModified = false;
  return result;
}

std::string CVelkinDoc::GetClipboardText() const {
  // Lines end as this platform's text does, and a module that was not found
  // says so (as velkin-cli list does) instead of leaving an empty line.
  std::string text;
  m_mapModules.ForEach([&](const CString& key, const CString& value) {
    text += key.Str();
    text += "\n\t";
    text += value.IsEmpty() ? std::string(kMsgModuleNotFound) : value.Str();
    text += "\n";
  });
  return text;
}

void CVelkinDoc::OnEditCopy() const {
  if (Services().clipboard != nullptr) Services().clipboard->SetText(GetClipboardText());
}

namespace {

// The outcomes a file exception is shown as, to the user and to scripts.
enum class EOpenFailure { notFound, accessDenied, permission, notAFile, diskFull, unexpected, failedToOpen };

// What a name that is no regular file is, for the message; nullptr for a
// regular file or one of unknown type.
const char* FileTypeName(unsigned type) {
  switch (type & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO (named pipe)";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFSOCK: return "a socket";
    default: return nullptr;
  }
}

std::string WithFileType(std::string text, const CFileException& e) {
  if (const std::size_t at = text.find("%K"); at != std::string::npos) text.replace(at, 2, FileTypeName(e.m_nFileType));
  return text;
}

EOpenFailure ClassifyOpenFailure(const CFileException& e) {
  // A name that is no file, and a file its owner keeps from us, are told
  // as what they are: neither is "opened by someone else", nor an error
  // while reading.
  if (FileTypeName(e.m_nFileType) != nullptr) return EOpenFailure::notAFile;
  if (e.m_cause == CFileException::accessDenied && (e.m_lOsError == EACCES || e.m_lOsError == EPERM)) {
    return EOpenFailure::permission;
  }
  switch (e.m_cause) {
    case CFileException::fileNotFound:
    case CFileException::badPath:
      return EOpenFailure::notFound;
    case CFileException::accessDenied:
      return EOpenFailure::accessDenied;
    case CFileException::diskFull:
      return EOpenFailure::diskFull;
    case CFileException::genericException:
    case CFileException::tooManyOpenFiles:
    case CFileException::invalidFile:
    case CFileException::directoryFull:
    case CFileException::badSeek:
    case CFileException::hardIO:
      return EOpenFailure::unexpected;
    case CFileException::sharingViolation:
    case CFileException::lockViolation:
    case CFileException::removeCurrentDir:
    case CFileException::endOfFile:
    case CFileException::none:
      return EOpenFailure::failedToOpen;
  }
  return EOpenFailure::failedToOpen;
}

}  // namespace

std::string FileOpenFailureMessage(const CFileException& e, const std::string& path) {
  switch (ClassifyOpenFailure(e)) {
    case EOpenFailure::notFound:
      return Substitute(kMsgFileNotFound, path);
    case EOpenFailure::accessDenied:
      return Substitute(kMsgAccessDenied, path);
    case EOpenFailure::permission:
      return Substitute(kMsgPermissionDenied, path);
    case EOpenFailure::notAFile:
      return WithFileType(Substitute(kMsgNotAFile, path), e);
    case EOpenFailure::diskFull:
      return kMsgDiskFull;
    case EOpenFailure::unexpected:
      return Substitute(kMsgUnexpectedError, path);
    case EOpenFailure::failedToOpen:
      break;
  }
  return kMsgFailedToOpen;
}

std::string FileOpenFailureReason(const CFileException& e) {
  switch (ClassifyOpenFailure(e)) {
    case EOpenFailure::notFound:
      return kReasonFileNotFound;
    case EOpenFailure::accessDenied:
      return kReasonAccessDenied;
    case EOpenFailure::permission:
      return kReasonPermissionDenied;
    case EOpenFailure::notAFile:
      return WithFileType(kReasonNotAFile, e);
    case EOpenFailure::diskFull:
      return kReasonDiskFull;
    case EOpenFailure::unexpected:
      return kReasonUnexpectedError;
    case EOpenFailure::failedToOpen:
      break;
  }
  return kReasonFailedToOpen;
}

void ReportSaveLoadException(const std::string& path, const CFileException* e) {
  ReportSaveLoadException(Services().messages, path, e);
}

void ReportSaveLoadException(IMessageBox* messages, const std::string& path, const CFileException* e) {
  const std::string text = e != nullptr ? FileOpenFailureMessage(*e, path) : std::string(kMsgFailedToOpen);
  if (messages != nullptr) messages->ShowMessage(text, EMessageIcon::exclamation);
}
