#pragma once

#include <QString>
#include <QStringList>

// The program's texts are Serbian (Latin script); a translation is loaded
// when the locale asks for a language the program has. Qt's own texts
// (context menus, standard buttons) follow in the same language.
class Translation
{
public:
    // The language for these wanted languages (most wanted first, as
    // QLocale::uiLanguages() gives them) and the locale of LC_MESSAGES:
    // "sr" (the texts as written) or a language there is a translation for.
    static QString Choose(const QStringList &uiLanguages, const QString &messagesLocale);

    // The language the environment asks for: LANGUAGE, LC_ALL, LC_MESSAGES,
    // LANG, as gettext reads them.
    static QString FromEnvironment();

    // Installs the program's and Qt's texts in language, replacing what an
    // earlier call installed; needs the application object. Returns the
    // language installed.
    static QString Install(const QString &language);
    static QString Install() { return Install(FromEnvironment()); }

    // The languages the program's texts are translated into.
    static QStringList Available();
};
