/*
 * Loads Qt's Chinese base catalogue from Qt's translations folder and installs it, owned by the
 * application.
 */
#include "widgets/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* InstallQtChineseTranslation(QCoreApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator)) {
        // A failed load or install deletes the translator, so the application keeps nothing.
        delete translator;
        return nullptr;
    }
    return translator;
}
