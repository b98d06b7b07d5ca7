#pragma once

#include "core/base/Exception.h"
#include "core/base/Fire.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

class TForm;

// The application object: owns the forms, runs the message loop and is the
// standard display for exceptions that escape event handlers.
class TApplication
{
public:
    // Becomes the display for exceptions that escape event handlers.
    TApplication();

    void Initialize();

    template <class T, class... Args>
    void CreateForm(T *&reference, Args &&...args)
    {
        reference = new T(std::forward<Args>(args)...);
        if (!mainForm)
            mainForm = reference;
    }

    // Runs the message loop until the main form is closed, then releases
    // every form that is left.
    void Run();

    void ShowException(const Exception &e);

    TForm *MainForm() const { return mainForm; }

    bool MainFormOnTaskBar = false;
    QString Title = QStringLiteral("Brelvana");
    QIcon Icon;
    // When set, exceptions go here instead of the standard display.
    std::function<void(const Exception &)> OnException;

    // Called by TForm.
    void Adopt(TForm *form);
    void Forget(TForm *form);

private:
    QList<TForm *> forms;
    TForm *mainForm = nullptr;
};

extern TApplication *Application;
