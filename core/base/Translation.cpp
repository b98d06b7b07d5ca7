#include "core/base/Translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

const QString Source = QStringLiteral("sr");
// Built into every program (see translations/).
const QString Folder = QStringLiteral(":/i18n");

QPointer<QTranslator> programTexts;
QPointer<QTranslator> qtTexts;

// "en_US.UTF-8", "en-GB", "sr@latin", "sr_RS" → "en", "sr".
QString languageOf(const QString &name)
{
    qsizetype end = 0;
    while (end < name.size() && name.at(end).isLetter())
        ++end;
    return name.left(end).toLower();
}

bool isPlainC(const QString &locale)
{
    const QString language = languageOf(locale);
    return locale.isEmpty() || language == u"c" || language == u"posix";
}

void drop(QPointer<QTranslator> &translator)
{
    if (!translator)
        return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

QTranslator *load(const QString &file)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(file, Folder) && QCoreApplication::installTranslator(translator))
        return translator;
    delete translator;
    return nullptr;
}

}

QStringList Translation::Available()
{
    QStringList languages;
    const QStringList files = QDir(Folder).entryList({QStringLiteral("brelvana_*.qm")}, QDir::Files);
    for (const QString &file : files)
        languages.append(file.mid(9, file.size() - 9 - 3));
    return languages;
}

QString Translation::Choose(const QStringList &uiLanguages, const QString &messagesLocale)
{
    // As gettext: a locale of C asks for no language at all, whatever
    // LANGUAGE says.
    if (isPlainC(messagesLocale))
        return Source;
    const QStringList available = Available();
    for (const QString &wanted : uiLanguages) {
        const QString language = languageOf(wanted);
        // Serbian, in either script: the texts as written.
        if (language == Source)
            return Source;
        if (available.contains(language))
            return language;
    }
    return Source;
}

QString Translation::FromEnvironment()
{
    QString messages;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = qEnvironmentVariable(name);
        if (!messages.isEmpty())
            break;
    }
    QStringList wanted = qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    wanted.append(messages);
    return Choose(wanted, messages);
}

QString Translation::Install(const QString &language)
{
    drop(programTexts);
    drop(qtTexts);
    if (language == Source) {
        // Qt has no Serbian of its own: ours, of the texts the windows show.
        qtTexts = load(QStringLiteral("qt_sr"));
        return Source;
    }
    programTexts = load(QStringLiteral("brelvana_") + language);
    if (!programTexts)
        return Install(Source);
    // English is Qt's own language; another one may come with Qt.
    if (language != u"en") {
        auto *qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))
            && QCoreApplication::installTranslator(qt))
            qtTexts = qt;
        else
            delete qt;
    }
    return language;
}
