// The dialogs as a user sees them: the results list in its sorted order
// however long it is, message boxes that show their whole caption, and the
// About box that shows its icon and its lines whole.

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStyle>

#include <iostream>

#include "ShellTest.h"
#include "core/Messages.h"
#include "platform/StringArray.h"
#include "shell/AboutDialog.h"
#include "shell/QtServices.h"
#include "shell/SearchResultsDialog.h"

namespace shelltest {
namespace {

QStringList LinesOf(const std::vector<const char*>& paths) {
  CStringArray list;
  for (const char* path : paths) list.Add(path);
  return CSearchResultsDlg(nullptr, &list).Lines();
}

TEST(ResultsDialog, LinesEqualButForCaseKeepTheSearchOrder) {
  EXPECT_EQ(LinesOf({"/x/b.dll", "/X/B.DLL", "/x/a.dll", "/X/b.dll", "/w/Z.dll"}),
            QStringList({"/w/Z.dll", "/x/a.dll", "/x/b.dll", "/X/B.DLL", "/X/b.dll"}));
  EXPECT_EQ(LinesOf({"/one.dll"}), QStringList({"/one.dll"}));
}

TEST(ResultsDialog, FillsAHundredAndFiftyThousandLinesSorted) {
  // Paths in the order a walk gives them: directory by directory, names in
  // mixed case, so the sorted order differs from the given one.
  constexpr int kHits = 150000;
  CStringArray list;
  for (int i = 0; i < kHits; ++i) {
    const int dir = (i * 7919) % 1000;
    list.Add(QStringLiteral("/tree/%1dir%2/%3lib%4.dll")
                 .arg(dir % 2 ? "D" : "d")
                 .arg(dir, 3, 10, QLatin1Char('0'))
                 .arg(i % 3 ? "L" : "l")
                 .arg(i)
                 .toStdString());
  }
  QElapsedTimer clock;
  clock.start();
  CSearchResultsDlg dialog(nullptr, &list);
  const qint64 fill = clock.elapsed();
  std::cout << "[ note ] " << kHits << " lines filled in " << fill << " ms\n";
  const QStringList lines = dialog.Lines();
  ASSERT_EQ(lines.size(), kHits);
  for (int i = 1; i < lines.size(); ++i) {
    ASSERT_LE(QString::compare(lines[i - 1], lines[i], Qt::CaseInsensitive), 0) << "at line " << i;
  }
}

TEST(MessageBoxes, ShowTheWholeCaption) {
  for (const QString& text : {QString::fromLatin1(kMsgNoFilesFound), QStringLiteral("x")}) {
    SCOPED_TRACE(text.toStdString());
    int width = 0;
    QString caption;
    auto seen = OnNextModal([&](QWidget* modal) {
      caption = modal->windowTitle();
      width = modal->width();
    });
    AppMessageBox(nullptr, text, false);
    ASSERT_TRUE(*seen);
    EXPECT_EQ(caption, QString::fromLatin1(kAppName));
    // The caption's text and the title bar's buttons fit across the box.
    const QFontMetrics fm(QApplication::font());
    const int buttons = 3 * QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    EXPECT_GE(width, fm.horizontalAdvance(caption) + buttons);
  }
}

TEST(AboutBox, ShowsItsIconAndLinesWhole) {
  CAboutDlg dialog(nullptr);
  dialog.show();
  QLabel* icon = nullptr;
  std::vector<QLabel*> texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->pixmap().isNull()) {
      icon = label;
    } else {
      texts.push_back(label);
    }
  }
  ASSERT_NE(icon, nullptr);
  EXPECT_GE(icon->width(), 32);
  EXPECT_GE(icon->height(), 32);
  EXPECT_TRUE(dialog.rect().contains(icon->geometry()));
  ASSERT_EQ(texts.size(), 2u);
  for (QLabel* label : texts) {
    SCOPED_TRACE(label->text().toStdString());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    const QFontMetrics fm(label->font());
    for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line), label->width()) << line.toStdString();
    // Each line on a line of its own, every one inside the label and the box.
    EXPECT_LE(label->heightForWidth(label->width()) > 0 ? label->heightForWidth(label->width())
                                                        : label->sizeHint().height(),
              label->height());
    EXPECT_GE(label->height(), static_cast<int>(lines.size()) * fm.height());
    EXPECT_TRUE(dialog.rect().contains(label->geometry()));
  }
}

}  // namespace
}  // namespace shelltest
