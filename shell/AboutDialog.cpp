#include "shell/AboutDialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "shell/DialogUnits.h"
#include "shell/Resources.h"
#include "res/Version.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QString::fromLatin1(kAboutCaption));
  const CDialogUnits du(*this);
  setFixedSize(du.Size(217, 55));

  auto* icon = new QLabel(this);
  icon->setGeometry(du.Rect(11, 17, 18, 20));
  icon->setPixmap(QIcon(QStringLiteral(":/velkin/app.png")).pixmap(32, 32));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* version = new QLabel(QString::fromLatin1(kVersionAboutLine), this);
  version->setGeometry(du.Rect(40, 10, 119, 8));
  version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  auto* authors = new QLabel(QString::fromLatin1(kAboutAuthors), this);
  authors->setGeometry(du.Rect(40, 25, 119, 23));
  authors->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  authors->setWordWrap(true);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(176, 6, 32, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
}
