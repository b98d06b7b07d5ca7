#pragma once

#include "Exception.h"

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
    void Initialize();

    template <class T>
    void CreateForm(T *&reference)
    {
        reference = new T();
        if (!mainForm)
            mainForm = reference;
    }

    // Runs the message loop until the main form is closed (or Terminate),
    // then releases every form that is left.
    void Run();
    void Terminate();

    void ShowException(const Exception &e);

    // Loads Qt's own texts (menus, buttons of standard boxes) in Serbian,
    // Latin script, when the system has them, otherwise in the closest
    // language it has; returns the file loaded, empty if none.
    static QString LoadQtTranslation();

    TForm *MainForm() const { return mainForm; }

    bool MainFormOnTaskBar = false;
    // No window is ever shown; errors go to standard error.
    bool Headless = false;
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

// Calls an event handler; whatever it throws goes to the standard display
// and the message loop goes on.
template <class Handler, class... Args>
void Fire(const Handler &handler, Args &&...args)
{
    if (!handler)
        return;
    try {
        handler(std::forward<Args>(args)...);
    } catch (const Exception &e) {
        Application->ShowException(e);
    } catch (const std::exception &e) {
        Application->ShowException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Application->ShowException(Exception(QString()));
    }
}
