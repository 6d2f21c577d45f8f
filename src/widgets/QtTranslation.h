#pragma once

// Qt's own texts (file dialogs, standard buttons, edit menus) in the
// program's language: Qt's Chinese translation, as the distribution ships
// it (Debian: qt6-translations-l10n).

class QCoreApplication;
class QTranslator;

// Installs Qt's Simplified Chinese catalogue into `app` (which owns it);
// nullptr when it is not there (Qt then speaks English).
QTranslator* InstallQtChineseTranslation(QCoreApplication& app);
