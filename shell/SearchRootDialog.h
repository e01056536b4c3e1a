#pragma once
// The search root chooser: a directory chooser that opens on the current
// search root and tells, when it has ended, whether the user confirmed and
// which directory was on show. Qt's own dialog is used everywhere, so the
// behaviour does not depend on the desktop.

#include <QFileDialog>

#include "platform/CString.h"

class CSearchRootDlg : public QFileDialog {
  Q_OBJECT

 public:
  // Makes initialDir the process working directory when it names an existing
  // directory (quietly keeps the working directory otherwise) and opens on
  // the working directory. A null initialDir changes nothing.
  explicit CSearchRootDlg(const char* initialDir, QWidget* parent = nullptr);
  ~CSearchRootDlg() override;

  // out = the directory on show, which also becomes the process working
  // directory; written whether or not the user confirmed. A directory that
  // can't be kept whole (its path is over the path limit) or can't be
  // entered gives an empty out and leaves the working directory as it was.
  // Returns whether the user confirmed.
  bool GetChosenDir(CString& out);
  // The directory on show, as the dialog names it.
  QString ShownDir() const;

  // Confirms the directory on show; text typed into the name field is
  // ignored and the dialog does not navigate to it.
  void accept() override;

  // False until the user confirms.
  bool m_bAccepted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString m_strShown;
};

// The Set Search Root command: runs the chooser on the current search root
// and, when the user confirms, stores the directory on show as the new root
// (written to the profile at once). A confirmed directory that can't be the
// root is refused with a message naming it, and the root stays. Cancelling
// changes nothing but the working directory, which is left at the directory
// last shown.
void RunSetSearchRoot(QWidget* parent);
