/*
 * Keeps a list of the living forms and runs the program around the main one. Forms enter the list
 * through Adopt and leave it through Forget, as TForm's constructor and destructor call them. Run
 * ends when the main form emits Closed, and then deletes the forms still listed.
 */
#include "toolkit/TApplication.h"

#include "toolkit/TForm.h"

#include <QApplication>
#include <QMessageBox>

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
}

void TApplication::Run()
{
    if (mainForm) {
        QObject::connect(mainForm, &TForm::Closed, qApp, &QCoreApplication::quit);
        mainForm->Show();
        QCoreApplication::exec();
    }
    // takeLast unlists a form before its delete, so the Forget call from its destructor finds
    // nothing to remove and the loop stays valid.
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
