#pragma once
// The search root chooser: a directory chooser that opens on the current
// search root and tells, when it has ended, whether the user confirmed and
// which directory was chosen (the one selected in its list, or the one on
// show). Qt's own dialog is used everywhere, so the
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
  // The same as the bytes of its path. Qt names files by text in the
  // locale's encoding, which can't name a directory whose path is not valid
  // in it (a search root stored by the command-line tool may be any bytes);
  // such a directory is shown through a descriptor of it
  // (/proc/self/fd/N), and here the bytes are its own again, as are those
  // of any directory reached below it.
  QByteArray ShownBytes() const;

  // Choose (or Enter): with a folder selected in the list, confirms it; with
  // a path typed into the field, goes to it when it is a folder (the dialog
  // stays open) and refuses it with a message otherwise; with neither,
  // confirms the folder on show.
  void accept() override;
  // The absolute path of the folder selected in the list; empty for none.
  QString SelectedFolder() const;

  // False until the user confirms.
  bool m_bAccepted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString m_strShown;
  // The folder confirmed, once the user has confirmed.
  QString m_strChosen;
  // Whether the field's text was typed after the last click or key in the
  // list.
  bool m_bTyped = false;
  // The descriptor that stands for a directory Qt can't name, the path the
  // dialog is given for it, and the directory's own bytes.
  int m_fdStandIn = -1;
  QString m_strStandIn;
  QByteArray m_standInBytes;
};

// The Set Search Root command: runs the chooser on the current search root
// and, when the user confirms, stores the directory on show as the new root
// (written to the profile at once). A confirmed directory that can't be the
// root is refused with a message naming it, and the root stays. Cancelling
// changes nothing but the working directory, which is left at the directory
// last shown.
void RunSetSearchRoot(QWidget* parent);
