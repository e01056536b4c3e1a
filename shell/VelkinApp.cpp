#include "shell/VelkinApp.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPageSetupDialog>
#include <QPalette>
#include <QPrinter>

#include <string>

#include "search/SearchRoot.h"
#include "core/VelkinDoc.h"
#include "platform/Limits.h"
#include "platform/ModuleLocator.h"
#include "platform/PathOps.h"
#include "platform/ProfileFile.h"
#include "shell/AboutDialog.h"
#include "shell/DocTemplate.h"
#include "shell/MainFrame.h"
#include "shell/Resources.h"
#include "shell/SearchFoldersDialog.h"
#include "shell/SearchRootDialog.h"
#include "directory/Directory.h"
#include "shell/SingleInstance.h"

namespace {

constexpr const char* kSectionSettings = "Settings";
constexpr const char* kKeyPreviewPages = "PreviewPages";

}  // namespace

CVelkinApp::CVelkinApp(SAppOptions options) : m_options(std::move(options)) {}

// The order matters: the listener goes first so that no request arrives during teardown, the frame
// is detached before the template goes, and the services stay installed until both are gone.
CVelkinApp::~CVelkinApp() {
  m_pSingleInstance.reset();
  if (m_pMainFrame) m_pMainFrame->Detach();
  m_pTemplate.reset();
  m_pMainFrame.reset();
  m_pServices.reset();
}

void CVelkinApp::SetDialogBkColor() {
  // Dialogs and message boxes: light grey background, black text.
  QPalette palette = QApplication::palette();
  const QColor grey(192, 192, 192);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, grey);
    palette.setColor(group, QPalette::Button, grey);
  }
  // Disabled text is not set here, so it keeps the colour it has in the application palette.
  palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
  QApplication::setPalette(palette, "QDialog");
}

void CVelkinApp::LoadStdProfileSettings() {
  m_recentFiles.ReadList(m_strProfile);
  if (m_strProfile.empty()) return;
  const std::string pages = GetPrivateProfileString(kSectionSettings, kKeyPreviewPages, "0", m_strProfile, 16);
  // std::stoi throws for text without a leading number and for one out of range; both give 0. Text
  // after a number is ignored, so "12x" gives 12.
  try {
    m_nNumPreviewPages = std::stoi(pages);
  } catch (const std::exception&) {
    m_nNumPreviewPages = 0;
  }
}

bool CVelkinApp::InitInstance(const QStringList& arguments) {
  QByteArrayList bytes;
  for (const QString& argument : arguments) bytes << QFile::encodeName(argument);
  return InitInstance(bytes);
}

bool CVelkinApp::InitInstance(const QByteArrayList& arguments) {
  m_strProfile = ProfileFileName();
  m_pServices = std::make_unique<CServicesOverride>(CServices{&m_recentFiles, &m_messages, &m_waitCursor,
                                                              &m_clipboard, nullptr});
  SetDialogBkColor();
  LoadStdProfileSettings();
  // The list is written when it changes, not only at exit, so that a crash
  // or a kill keeps the files of the run. Changes made together (an explode
  // walk) are written once, on the next pass of the event loop.
  m_recentFiles.SetOnChanged([this] {
    if (m_bRecentWritePending || m_strProfile.empty()) return;
    m_bRecentWritePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!m_bRecentWritePending) return;
          m_bRecentWritePending = false;
          m_recentFiles.WriteList(m_strProfile);
        },
        Qt::QueuedConnection);
  });
  m_pTemplate = std::make_unique<CDocTemplate>(this);
  m_pMainFrame = std::make_unique<CMainFrame>(*this);
  m_pTemplate->SetMdiArea(m_pMainFrame->MdiArea());
  Services().progress = m_pMainFrame.get();
  m_messages.SetOwner(m_pMainFrame.get());
  m_pMainFrame->show();
  LoadSearchRoot();
  // The user's search folders, after --path and VELKIN_PATH.
  CModuleLocator::Instance().SetProfileDirs(ReadSearchFolders());
  m_bExplode = false;
  m_pMainFrame->setAcceptDrops(true);
  if (m_options.pServing) {
    m_pSingleInstance = std::move(m_options.pServing);
  } else if (!m_options.strServerName.isEmpty()) {
    m_pSingleInstance = std::make_unique<CSingleInstance>(m_options.strServerName);
    m_pSingleInstance->Listen();
  }
  if (m_pSingleInstance) {
    connect(m_pSingleInstance.get(), &CSingleInstance::OpenRequested, this, &CVelkinApp::OnOpenRequested);
  }
  const QByteArray commandLine = arguments.join(' ');
  if (!commandLine.isEmpty()) OpenDocumentFile(commandLine.constData());
  m_pMainFrame->UpdateCommandUI();
  return true;
}

void CVelkinApp::ExitInstance() {
  if (m_strProfile.empty()) return;
  m_bRecentWritePending = false;
  m_recentFiles.WriteList(m_strProfile);
  if (m_nNumPreviewPages != 0) {
    WritePrivateProfileString(kSectionSettings, kKeyPreviewPages, std::to_string(m_nNumPreviewPages),
                              m_strProfile);
  }
}

CVelkinDoc* CVelkinApp::OpenDocumentFile(const QString& path) {
  const std::string name = ToPath(path);
  return OpenDocumentFile(name.c_str());
}

CVelkinDoc* CVelkinApp::OpenDocumentFile(const char* path) {
  if (m_pTemplate == nullptr || path == nullptr || *path == '\0') return nullptr;
  struct SOpening {
    CVelkinApp& app;
    explicit SOpening(CVelkinApp& a) : app(a) { ++app.m_nOpening; }
    ~SOpening() {
      if (--app.m_nOpening != 0) return;
      // The states are refreshed once, when the outermost open (with its
      // whole explode walk) ends, not for each document it brings.
      if (app.m_pMainFrame) app.m_pMainFrame->UpdateCommandUI();
      if (!app.m_requests.empty()) {
        QMetaObject::invokeMethod(&app, &CVelkinApp::ServeRequests, Qt::QueuedConnection);
      }
    }
  } opening(*this);
  std::string full;
  if (!GetFullPathName(path, full)) full = path;
  CVelkinDoc* doc = m_pTemplate->OpenDocumentFile(full);
  if (doc == nullptr || !m_bExplode) return doc;
  if (m_nOpening > 1) {
    // A walk runs already: the document's references join it.
    ExplodeReferences(*this, *doc);
    return doc;
  }
  // The walk's opens keep the locator's directory listings and answers:
  // the closure's modules mostly sit in a few folders, each listed once.
  const CModuleLocator::Scope locatorScope(CModuleLocator::Instance());
  // While the walk repaints the window, nothing else happens: requests and
  // closes wait for its end, as they do for a search.
  BeginSearch();
  struct SWalkEnd {
    CVelkinApp& app;
    ~SWalkEnd() {
      if (app.m_pMainFrame) app.m_pMainFrame->ClearProgress();
      app.EndSearch();
    }
  } walkEnd{*this};
  ExplodeReferences(*this, *doc);
  return doc;
}

void CVelkinApp::OnExplodeProgress(std::size_t opened, std::size_t pending) {
  if (m_pMainFrame) m_pMainFrame->OnExplodeProgress(static_cast<int>(opened), static_cast<int>(pending));
}

// Goes through the queue even when the program is idle, so requests are opened in the order they
// came.
void CVelkinApp::OnOpenRequested(const QByteArray& path) {
  m_requests.push_back(path);
  ServeRequests();
}

void CVelkinApp::BeginSearch() { ++m_nSearching; }

void CVelkinApp::EndSearch() {
  // An unmatched call leaves the count at 0. With two searches running, the first end takes it
  // from 2 to 1 and returns; the second goes on.
  if (m_nSearching == 0 || --m_nSearching > 0) return;
  // After the search's handler has returned: closing its window now would
  // take the view from under it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (IsSearching()) return;  // another began meanwhile and serves at its end
        if (m_pMainFrame && m_pMainFrame->CloseKeptWindows()) return;  // the program ends
        ServeRequests();
      },
      Qt::QueuedConnection);
}

void CVelkinApp::ServeRequests() {
  // An open or a search under way serves the waiting requests when it ends.
  while (m_nOpening == 0 && !IsSearching() && !m_requests.empty()) {
    // Copied and removed before the open, which may run an event loop that adds requests or calls
    // this function again. The nonzero open count then makes the inner call return at once.
    const QByteArray path = m_requests.front();
    m_requests.pop_front();
    OpenDocumentFile(path.constData());
  }
}

// Lets the claim go while the program still runs, so a later start can take it. Requests already
// queued stay.
void CVelkinApp::StopServing() {
  if (m_pSingleInstance) m_pSingleInstance->Close();
}

bool CVelkinApp::IsDocumentOpen(const char* path) const {
  if (m_pTemplate == nullptr || path == nullptr) return false;
  std::string full;
  // Made full the same way as in OpenDocumentFile, so both look a file up under the same name.
  if (!GetFullPathName(path, full)) full = path;
  return m_pTemplate->FindOpenDocument(full) != nullptr;
}

void CVelkinApp::OnAppAbout() {
  CAboutDlg dialog(m_pMainFrame.get());
  dialog.exec();
}

// Affects later opens only; documents already open are not walked.
void CVelkinApp::OnExplodeReferences() {
  m_bExplode = !m_bExplode;
  if (m_pMainFrame) m_pMainFrame->RequestCommandUI();
}

void CVelkinApp::OnFileOpen() {
  QFileDialog dialog(m_pMainFrame.get(), LoadString(AFX_IDS_OPENFILE));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const QString exeFilter = LoadString(IDR_EXEHDRTYPE).section(QLatin1Char('\n'), 3, 3);
  const QString allFilter = LoadString(AFX_IDS_ALLFILTER);
  dialog.setNameFilters({LoadString(IDS_MODULES_FILTER), exeFilter, allFilter});
  // "*.*" means every file, with or without an extension.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, allFilter](const QString& filter) {
    if (filter != allFilter) return;
    if (auto* model = dialog.findChild<QFileSystemModel*>()) model->setNameFilters({QStringLiteral("*")});
  });
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog names the file as Qt does; the open takes it as the bytes
  // Qt's file functions would use.
  const QStringList files = dialog.selectedFiles();
  if (!files.isEmpty()) OpenDocumentFile(QFile::encodeName(files.first()).constData());
}

// Made on first use and then kept, so choices made in the page setup dialog hold for later users
// of the printer.
QPrinter& CVelkinApp::Printer() {
  if (!m_pPrinter) m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *m_pPrinter;
}

void CVelkinApp::OnFilePrintSetup() {
  QPageSetupDialog dialog(&Printer(), m_pMainFrame.get());
  dialog.exec();
}

void CVelkinApp::OnSetSearchRoot() {
  QWidget* parent = QApplication::activeWindow();
  RunSetSearchRoot(parent != nullptr ? parent : m_pMainFrame.get());
}

void CVelkinApp::OnSearchFolders(const CVelkinDoc& doc) {
  // The document's folder is its application folder.
  std::string appDir;
  if (std::unique_ptr<CString> dir = CDirectory::DirectoryOf(doc.m_strPath.Str().c_str())) appDir = dir->Str();
  RunSearchFolders(m_pMainFrame.get(), doc.m_eMachine, appDir);
}

void CVelkinApp::OnOpenRecentFile(int index) {
  const auto& entries = m_recentFiles.Entries();
  if (index < 0 || index >= static_cast<int>(entries.size())) return;
  // A copy, since the open may change the list. For the same reason a failed entry is looked up
  // again by its path, not by the old index.
  const std::string path = entries[static_cast<std::size_t>(index)];
  // An entry that no longer opens leaves the list.
  if (OpenDocumentFile(path.c_str()) == nullptr) {
    const auto& now = m_recentFiles.Entries();
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] == path) {
        m_recentFiles.Remove(static_cast<int>(i));
        // The removal changes the list being walked, so the loop must end here.
        break;
      }
    }
  }
  if (m_pMainFrame) m_pMainFrame->RequestCommandUI();
}

// Needs the template, so it may run only after InitInstance and before the destructor resets it.
void CVelkinApp::OnFrameClosing() {
  for (CVelkinDoc* doc : m_pTemplate->Documents()) m_pTemplate->CloseDocument(*doc);
}
