#pragma once
// The Module Details dialog: for the selected entry of a document, where it
// resolves, the machine of that file, what the file is (its version first)
// and the functions the document takes from it, those the file does not
// export in red; with nothing selected, what the document's file is, its
// own exports and its delay-loaded modules. Everything is read when the
// dialog is made, never when the document opens.

#include <QDialog>
#include <QStringList>

#include "platform/CString.h"

class CVelkinDoc;
class CVelkinView;
class QCheckBox;
class QLabel;
class QTreeWidget;
struct CFileFacts;

class CModuleDetailsDlg : public QDialog {
  Q_OBJECT

 public:
  // module empty: nothing is selected. path is where the module resolves
  // ("" when it was not found).
  CModuleDetailsDlg(QWidget* parent, const CVelkinDoc& doc, const CString& module, const CString& path);

  // The lines above the tables, as shown.
  QStringList InfoLines() const;
  // What the file is (of the selected entry's file, or of the document),
  // its version first, as shown.
  QStringList FactLines() const;
  // The notes below the tables, as shown.
  QStringList NoteLines() const;
  // Shows decorated C++ names of the tables in readable form when checked.
  QCheckBox* Undecorate() const { return m_pUndecorate; }
  // Functions taken from the selected module, or with nothing selected the
  // delay-loaded modules (top level) with their functions (children).
  QTreeWidget* Functions() const { return m_pFunctions; }
  // The document's exports; shown only with nothing selected.
  QTreeWidget* Exports() const { return m_pExports; }

  // Whether an item of the function table is marked as not exported.
  static bool IsMarkedMissing(const class QTreeWidgetItem& item);

 private:
  void FillSelected(const CVelkinDoc& doc, const CString& module, const CString& path);
  void FillDocument(const CVelkinDoc& doc);
  void AddInfo(const QString& line);
  void AddNote(const QString& line);
  void AddFacts(const CFileFacts& facts);
  void ShowUndecorated(bool on);
  void FitToContent();

  QLabel* m_pInfo = nullptr;
  QLabel* m_pNotes = nullptr;
  QLabel* m_pFacts = nullptr;
  QCheckBox* m_pUndecorate = nullptr;
  QLabel* m_pExportsCaption = nullptr;
  QLabel* m_pFunctionsCaption = nullptr;
  QTreeWidget* m_pFunctions = nullptr;
  QTreeWidget* m_pExports = nullptr;
  QStringList m_info;
  QStringList m_notes;
  QStringList m_facts;
};

// Runs the dialog for the view's selected entry (or its document when
// nothing is selected).
void ShowModuleDetails(QWidget* parent, const CVelkinView& view);
