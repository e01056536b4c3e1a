#include "shell/SearchResultsDialog.h"

#include <QListWidget>
#include <QPushButton>

#include <algorithm>

#include "platform/StringArray.h"
#include "shell/DialogUnits.h"
#include "shell/QtServices.h"

CSearchResultsDlg::CSearchResultsDlg(QWidget* parent, const CStringArray* results)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_pResults(results) {
  setWindowTitle(QStringLiteral("DLL Search Results"));
  const CDialogUnits du(*this);
  setFixedSize(du.Size(279, 102));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(du.Rect(223, 6, 50, 14));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setGeometry(du.Rect(223, 23, 50, 14));
  m_listResults = new QListWidget(this);
  m_listResults->setGeometry(du.Rect(5, 5, 213, 93));
  m_listResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_listResults->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_listResults->setTextElideMode(Qt::ElideNone);
  m_listResults->setWordWrap(false);
  m_listResults->setUniformItemSizes(true);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  setTabOrder(ok, cancel);
  setTabOrder(cancel, m_listResults);

  if (m_pResults != nullptr) Fill(*m_pResults);
  ok->setFocus();
  PlaceInOwner(*this, parent, 0, 0);
}

void CSearchResultsDlg::Fill(const CStringArray& results) {
  // A sorted list box, comparing without regard to case: a line goes after
  // every line that does not sort after it, so lines equal but for case keep
  // the search's order. One stable sort gives that order; the list takes
  // all lines at once.
  QStringList lines;
  lines.reserve(results.GetSize());
  for (const CString& path : results) lines << ShownText(path.View());
  std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  m_listResults->addItems(lines);
}

QStringList CSearchResultsDlg::Lines() const {
  QStringList lines;
  for (int row = 0; row < m_listResults->count(); ++row) lines << m_listResults->item(row)->text();
  return lines;
}
