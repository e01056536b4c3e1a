#pragma once
// Search > Search Folders...: the folders the active document's modules are
// looked for in, in the loader's order (as velkin-cli path prints it), with
// the user's own folders added, removed and moved. Those are kept in the
// profile beside the search root and searched after --path and VELKIN_PATH,
// by the window and by velkin-cli.

#include <QDialog>

#include <string>
#include <vector>

#include "platform/ModuleLocator.h"

class QListWidget;
class QPushButton;

class CSearchFoldersDlg : public QDialog {
  Q_OBJECT

 public:
  // order: the loader's order for the active document, the user's folders
  // (label "profile") among it; they are the lines that can be edited.
  CSearchFoldersDlg(QWidget* parent, const std::vector<CLocatorDir>& order);

  QListWidget* List() const { return m_pList; }
  QPushButton* AddButton() const { return m_pAdd; }
  // The user's folders as the dialog holds them now, in order.
  std::vector<std::string> Folders() const;
  // Adds a folder after the user's folders (or where the first would go);
  // one already listed is not added twice.
  void AddFolder(const std::string& dir);
  void RemoveSelected();
  // Moves the selected user folder one place up (-1) or down (+1) among the
  // user's folders.
  void MoveSelected(int by);

 private:
  void OnAdd();
  void UpdateButtons();
  int FirstUserRow() const;

  QListWidget* m_pList;
  QPushButton* m_pAdd;
  QPushButton* m_pRemove;
  QPushButton* m_pUp;
  QPushButton* m_pDown;
};

// Runs the dialog on the loader's order for a file of machine in appDir and,
// when the user confirms, stores the folders in the profile and gives them
// to the process-wide locator.
void RunSearchFolders(QWidget* parent, EImageMachine machine, const std::string& appDir);
