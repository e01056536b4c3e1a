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

  // An icon control takes the size of its icon, whatever the template's
  // size in dialog units comes to in pixels.
  auto* icon = new QLabel(this);
  const QPixmap image = QIcon(QStringLiteral(":/velkin/app.png")).pixmap(32, 32);
  const QRect iconCell = du.Rect(11, 17, 18, 20);
  icon->setGeometry(QRect(iconCell.topLeft(), iconCell.size().expandedTo(image.size())));
  icon->setPixmap(image);
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* version = new QLabel(QString::fromLatin1(kVersionAboutLine), this);
  version->setGeometry(du.Rect(40, 10, 119, 8));
  version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  auto* authors = new QLabel(QString::fromLatin1(kAboutAuthors), this);
  authors->setGeometry(du.Rect(40, 25, 119, 23));
  authors->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Its lines break where the text breaks them and nowhere else.
  authors->setWordWrap(false);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(176, 6, 32, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();
  PlaceInOwner(*this, parent, 34, 22);
}
