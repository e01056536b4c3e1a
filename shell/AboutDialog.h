#pragma once
// The About box: the application icon, the version line and two lines
// about the authors; OK, Escape and the close box end it.

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
