#pragma once
// The modal dialog that shows the full paths a search found, one per line,
// in a sorted list. OK and Cancel both close it. A line too long for the
// list is shortened in its middle, so its file name shows; a double-click on
// a line opens that file, and Copy (or Ctrl+C) copies the selected paths.

#include <QDialog>

#include <string>
#include <vector>

class CStringArray;
class IDocumentHost;
class QListWidget;
class QPushButton;

class CSearchResultsDlg : public QDialog {
  Q_OBJECT

 public:
  // The list is read while the dialog is set up; the caller keeps it.
  CSearchResultsDlg(QWidget* parent, const CStringArray* results);

  // Where a double-clicked line is opened; null: a double-click does nothing.
  void SetHost(IDocumentHost* host) { m_pHost = host; }

  QListWidget* ResultList() const { return m_listResults; }
  QPushButton* CopyButton() const { return m_pCopy; }
  // The lines in the order the list shows them.
  QStringList Lines() const;
  // The paths of the selected lines, in list order, as the bytes they are.
  std::vector<std::string> SelectedPaths() const;
  // Places the selected paths on the clipboard, one per line.
  void OnCopy() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill(const CStringArray& results);
  void OnOpenLine(int row);

  QListWidget* m_listResults;
  QPushButton* m_pCopy;
  const CStringArray* m_pResults;
  IDocumentHost* m_pHost = nullptr;
  // The path each line shows, by row.
  std::vector<std::string> m_paths;
};
