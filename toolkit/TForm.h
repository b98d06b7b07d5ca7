#pragma once

#include "core/base/Events.h"

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// A top-level window. Controls aligned to the top, the client area or the
// bottom edge are stacked in that order; the rest keep design positions.
class TForm : public QWidget
{
    Q_OBJECT

public:
    TForm();
    ~TForm() override;

    void Show();
    void Hide();
    // Shows the form and runs a nested message loop until it is closed.
    int ShowModal();
    void Close();
    void Free();

    void SetCaption(const QString &caption) { setWindowTitle(caption); }
    QString Caption() const { return windowTitle(); }
    void SetClientSize(int width, int height) { resize(width, height); }
    void SetDesignPosition(int left, int top);
    void SetDesignFont(const QString &family, int height);

    void AlignTop(QWidget *control, int height);
    void AlignClient(QWidget *control);
    void AlignBottom(QWidget *control, int height);
    // Beside the client-aligned control, on its right.
    void AlignRight(QWidget *control, int width);

    // Closes the form on a key combination (Ctrl+Q), as its close button does.
    void CloseOnShortcut(const QKeySequence &keys);
    // Asks the desktop to draw the user's attention to the form (the
    // taskbar entry flashes) until it is activated.
    void Alert();

    TNotifyEvent OnCreate;
    // When the form becomes the active window.
    TNotifyEvent OnActivate;

signals:
    void Closed();
    void Alerted();

protected:
    // Ends the window definition: called last by each form's constructor.
    void DoCreate();
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QVBoxLayout *layout = nullptr;
    QHBoxLayout *clientRow = nullptr;
    int topCount = 0;
};
