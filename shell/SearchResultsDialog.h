#pragma once
// The modal dialog that shows the full paths a search found, one per line,
// in a sorted list. OK and Cancel both close it; choosing a line does
// nothing.

#include <QDialog>

class CStringArray;
class QListWidget;

class CSearchResultsDlg : public QDialog {
  Q_OBJECT

 public:
  // The list is read while the dialog is set up; the caller keeps it.
  CSearchResultsDlg(QWidget* parent, const CStringArray* results);

  QListWidget* ResultList() const { return m_listResults; }
  // The lines in the order the list shows them.
  QStringList Lines() const;

 private:
  void Fill(const CStringArray& results);

  QListWidget* m_listResults;
  const CStringArray* m_pResults;
};
