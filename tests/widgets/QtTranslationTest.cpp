// Qt's own dialogs speak Chinese once the program has installed Qt's
// translation.

#include "widgets/QtTranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

// InstallQtChineseTranslation returns null when Qt's translation files are not found. The
// translator is removed and deleted at the end so later tests see untranslated text.
TEST(QtTranslation, StandardButtonsSpeakChinese)
{
    QTranslator* translator = InstallQtChineseTranslation(*qApp);
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is missing";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_TRUE(box.button(QDialogButtonBox::Open)->text().startsWith(QStringLiteral("打开")));
    QCoreApplication::removeTranslator(translator);
    delete translator;
}
