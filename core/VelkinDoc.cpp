#include "core/VelkinDoc.h"

#include <algorithm>

#include "core/Messages.h"
#include "core/Services.h"
#include "platform/File.h"
#include "search/Directory.h"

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
  if (m_bAddToRecentFiles && Services().recentFiles != nullptr) {
    Services().recentFiles->AddToRecentFileList(m_strPathName.Str());
  }
}

bool CVelkinDoc::OnNewDocument() {
  m_strPathName.Empty();
  m_strTitle.Empty();
  m_bModified = false;
  return true;
}

bool CVelkinDoc::OnOpenDocument(const char* path) {
  CFile file;
  CFileException fe;
  CHourglass hourglass;
  CDirectoryGuard guard;
  // Listings and answers of the module locator are kept while this open runs.
  CModuleLocator::Scope locatorScope;

  m_strPath = path;
  // The reader's lookups are told the working directory when it is known
  // for sure: the file's directory, once entered.
  struct CForgetWorkingDir {
    std::string& dir;
    ~CForgetWorkingDir() { dir.clear(); }
  } forget{m_strWorkingDir};
  if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(m_strPath)) {
    if (guard.ChangeDir(*dir)) m_strWorkingDir = guard.GetDir().Str();
  }
  if (!file.Open(m_strPath, CFile::modeRead | CFile::shareDenyWrite, &fe)) {
    ReportSaveLoadException(m_strPath.Str(), &fe);
    return false;
  }
  m_bModified = true;
  bool result = false;
  try {
    result = ReadModuleReferences(file);
    file.Close();
  } catch (const CFileException& e) {
    file.Abort();
    ReportSaveLoadException(m_strPath.Str(), &e);
    return false;
  } catch (const std::bad_alloc&) {
    file.Abort();
    ReportSaveLoadException(m_strPath.Str(), nullptr);
    return false;
  }
  SetPathName(m_strPath);
  m_bModified = false;
  return result;
}

std::string CVelkinDoc::GetClipboardText() const {
  std::string text;
  m_mapModules.ForEach([&](const CString& key, const CString& value) {
    text += key.Str();
    text += "\r\n\t";
    text += value.Str();
    text += "\r\n";
  });
  return text;
}

void CVelkinDoc::OnEditCopy() const {
  if (Services().clipboard != nullptr) Services().clipboard->SetText(GetClipboardText());
}

namespace {

std::string Substitute(const char* pattern, const std::string& path) {
  std::string out(pattern);
  const std::size_t at = out.find("%1");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

}  // namespace

std::string FileOpenFailureMessage(const CFileException& e, const std::string& path) {
  switch (e.m_cause) {
    case CFileException::fileNotFound:
    case CFileException::badPath:
      return Substitute(kMsgFileNotFound, path);
    case CFileException::accessDenied:
      return Substitute(kMsgAccessDenied, path);
    case CFileException::diskFull:
      return kMsgDiskFull;
    case CFileException::genericException:
    case CFileException::tooManyOpenFiles:
    case CFileException::invalidFile:
    case CFileException::directoryFull:
    case CFileException::badSeek:
    case CFileException::hardIO:
      return Substitute(kMsgUnexpectedError, path);
    case CFileException::sharingViolation:
    case CFileException::lockViolation:
    case CFileException::removeCurrentDir:
    case CFileException::endOfFile:
    case CFileException::none:
      return kMsgFailedToOpen;
  }
  return kMsgFailedToOpen;
}

void ReportSaveLoadException(const std::string& path, const CFileException* e) {
  const std::string text = e != nullptr ? FileOpenFailureMessage(*e, path) : std::string(kMsgFailedToOpen);
  if (Services().messages != nullptr) Services().messages->ShowMessage(text, EMessageIcon::exclamation);
}
