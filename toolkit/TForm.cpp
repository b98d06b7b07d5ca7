/*
 * Gives windows their place in the application's form list, their stacked layout and their closing
 * signal. The layout holds top controls, then the client area, then bottom ones, and topCount is
 * the index where the client area starts. An accepted close emits Closed, which ends the nested
 * loop of ShowModal, or the program for the main form.
 */
#include "toolkit/TForm.h"

#include "toolkit/DesignFont.h"
#include "toolkit/TApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

TForm::TForm()
    : layout(new QVBoxLayout(this))
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!Application->Icon.isNull())
        setWindowIcon(Application->Icon);
    Application->Adopt(this);
}

TForm::~TForm()
{
    Application->Forget(this);
}

void TForm::Show()
{
    show();
    raise();
    activateWindow();
}

void TForm::Hide()
{
    hide();
}

// Blocks until Closed is emitted; Hide alone does not emit it, so the loop would go on. The result
// is 0 however the form was closed.
int TForm::ShowModal()
{
    QEventLoop loop;
    connect(this, &TForm::Closed, &loop, &QEventLoop::quit);
    setWindowModality(Qt::ApplicationModal);
    Show();
    loop.exec();
    setWindowModality(Qt::NonModal);
    return 0;
}

void TForm::Close()
{
    close();
}

void TForm::Free()
{
    delete this;
}

void TForm::SetDesignPosition(int left, int top)
{
    // Windows draws invisible borders around a window, so a design may
    // place it a few pixels off screen; here that would cut off the
    // title bar. Keep the frame's corner on the screen.
    const QRect area = screen() ? screen()->availableGeometry() : QRect();
    // With a work area starting at (0, 0), a design position of (-4, 30) becomes (0, 30). The
    // right and bottom edges are not checked.
    move(std::max(left, area.left()), std::max(top, area.top()));
}

void TForm::SetDesignFont(const QString &family, int height)
{
    setFont(DesignFont(family, height));
}

void TForm::AlignTop(QWidget *control, int height)
{
    control->setFixedHeight(height);
    layout->insertWidget(topCount++, control);
}

void TForm::AlignClient(QWidget *control)
{
    layout->insertWidget(topCount, control, 1);
}

void TForm::AlignRight(QWidget *control, int width)
{
    control->setFixedWidth(width);
    if (!clientRow) {
        // The client-aligned control and those on its right share a row.
        clientRow = new QHBoxLayout;
        clientRow->setContentsMargins(0, 0, 0, 0);
        clientRow->setSpacing(0);
        // The client control must already be aligned: the item at topCount is taken out and put
        // first in the row, which then fills its slot.
        QLayoutItem *client = layout->itemAt(topCount);
        QWidget *stretching = client ? client->widget() : nullptr;
        if (stretching) {
            layout->removeWidget(stretching);
            clientRow->addWidget(stretching, 1);
        }
        layout->insertLayout(topCount, clientRow, 1);
    }
    clientRow->addWidget(control);
}

void TForm::AlignBottom(QWidget *control, int height)
{
    control->setFixedHeight(height);
    layout->addWidget(control);
}

void TForm::CloseOnShortcut(const QKeySequence &keys)
{
    auto *shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, &TForm::Close);
}

void TForm::Alert()
{
    QApplication::alert(this);
    emit Alerted();
}

void TForm::DoCreate()
{
    Fire(OnCreate, this);
}

void TForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A refused close emits nothing, so whoever waits for Closed keeps waiting.
    if (event->isAccepted())
        emit Closed();
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // ActivationChange comes on losing activation too; only gaining it fires OnActivate.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Fire(OnActivate, this);
}
