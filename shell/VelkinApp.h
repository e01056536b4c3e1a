#pragma once
// The application object: starts the program, holds the Explode References
// switch, and owns the one operation through which every document that gets
// a window is opened by path.

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <string>

#include "core/Explode.h"
#include "core/Services.h"
#include "shell/QtServices.h"
#include "shell/RecentFileList.h"
#include "shell/SingleInstance.h"

class CDocTemplate;
class CMainFrame;
class QPrinter;

struct SAppOptions {
  // The local socket that shell open requests arrive on; empty: none.
  QString strServerName;
  // A channel that already claimed and listens (the start made it); taken
  // instead of strServerName.
  std::unique_ptr<CSingleInstance> pServing = nullptr;
};

class CVelkinApp : public QObject, public IDocumentHost {
  Q_OBJECT

 public:
  explicit CVelkinApp(SAppOptions options);
  ~CVelkinApp() override;

  // The start-up steps; false ends the program. arguments are those after
  // the program name, as the bytes they were given in: joined with single
  // spaces they name one file.
  bool InitInstance(const QByteArrayList& arguments);
  // The same for arguments given as text (each encoded as a file name).
  bool InitInstance(const QStringList& arguments);
  // Writes the recent-file list and the preview page count to the profile.
  void ExitInstance();

  CVelkinDoc* OpenDocumentFile(const char* path) override;
  CVelkinDoc* OpenDocumentFile(const QString& path);
  bool IsDocumentOpen(const char* path) const override;
  // An explode walk's progress: shown in the status bar, the window
  // repainted at most every tenth of a second.
  void OnExplodeProgress(std::size_t opened, std::size_t pending) override;
  // A path handed over by a later start: opened at once, or, while another
  // open or a search is under way (its message box or results dialog may be
  // up), right after it.
  void OnOpenRequested(const QByteArray& path);
  // A search (or an explode walk) begins and ends (they nest). While one runs, only painting and
  // its progress text happen: handed-over paths wait, and so do requests to
  // close a window, which the main frame keeps. When the last one ends the
  // kept closes are done, then the waiting paths are opened.
  void BeginSearch();
  void EndSearch();
  bool IsSearching() const { return m_nSearching > 0; }
  // Whether an open (with its explode walk) is under way.
  bool IsOpening() const { return m_nOpening > 0; }
  // Stops taking requests from later starts (the program is ending).
  void StopServing();

  void OnAppAbout();
  void OnExplodeReferences();
  void OnFileOpen();
  void OnFilePrintSetup();
  void OnSetSearchRoot();
  // Search > Search Folders: the loader's order for doc, with the user's
  // folders to add, remove and move.
  void OnSearchFolders(const CVelkinDoc& doc);
  void OnOpenRecentFile(int index);
  // The main window is closing: the documents go with it.
  void OnFrameClosing();

  CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
  CDocTemplate* Template() const { return m_pTemplate.get(); }
  CRecentFileList& RecentFiles() { return m_recentFiles; }
  const CRecentFileList& RecentFiles() const { return m_recentFiles; }
  CSingleInstance* SingleInstance() const { return m_pSingleInstance.get(); }
  QPrinter& Printer();
  int PreviewPages() const { return m_nNumPreviewPages; }

  // The Explode References switch: off at every start, never saved.
  bool m_bExplode = false;

 private:
  void SetDialogBkColor();
  void LoadStdProfileSettings();
  void ServeRequests();

  SAppOptions m_options;
  std::string m_strProfile;
  CWaitCursor m_waitCursor;
  CMessageService m_messages;
  CClipboardService m_clipboard;
  CRecentFileList m_recentFiles;
  bool m_bRecentWritePending = false;
  int m_nNumPreviewPages = 0;
  std::unique_ptr<CServicesOverride> m_pServices;
  std::unique_ptr<CDocTemplate> m_pTemplate;
  std::unique_ptr<CMainFrame> m_pMainFrame;
  std::unique_ptr<CSingleInstance> m_pSingleInstance;
  std::unique_ptr<QPrinter> m_pPrinter;
  // Opens under way (an explode walk nests them), and the handed-over paths
  // that wait for them to end.
  int m_nOpening = 0;
  int m_nSearching = 0;
  std::deque<QByteArray> m_requests;
};
