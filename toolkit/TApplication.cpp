#include "TApplication.h"

#include "TForm.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>

namespace {
TApplication instance;
}

TApplication *Application = &instance;

TApplication::TApplication()
{
    SetExceptionDisplay([this](const Exception &e) { ShowException(e); });
}

void TApplication::Initialize()
{
    // The chooser hides behind a role window; only closing the main form
    // may end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(Title);
    if (!Icon.isNull())
        QApplication::setWindowIcon(Icon);
    LoadQtTranslation();
}

QString TApplication::LoadQtTranslation()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Serbian in Latin script first; Qt ships no Serbian for Qt 6 yet, and
    // Croatian, in the same script, reads closest. Plain "sr" is left out:
    // it would be Cyrillic.
    const QStringList names = {QStringLiteral("qtbase_sr_Latn"), QStringLiteral("qtbase_sr@latin"),
                               QStringLiteral("qt_sr_Latn"), QStringLiteral("qtbase_hr")};
    for (const QString &name : names) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(name, folder)) {
            QCoreApplication::installTranslator(translator);
            return translator->filePath();
        }
        delete translator;
    }
    return QString();
}

void TApplication::Run()
{
    if (mainForm) {
        QObject::connect(mainForm, &TForm::Closed, qApp, &QCoreApplication::quit);
        mainForm->Show();
        QCoreApplication::exec();
    }
    mainForm = nullptr;
    while (!forms.isEmpty())
        delete forms.takeLast();
}

void TApplication::ShowException(const Exception &e)
{
    if (OnException) {
        OnException(e);
        return;
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", Title.toLocal8Bit().constData(), e.Message.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), Title, e.Message);
}

void TApplication::Adopt(TForm *form)
{
    forms.append(form);
}

void TApplication::Forget(TForm *form)
{
    forms.removeOne(form);
    if (mainForm == form)
        mainForm = nullptr;
}
