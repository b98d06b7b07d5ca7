#include "toolkit/TEdit.h"

#include "toolkit/TApplication.h"

#include <QKeyEvent>

#include <limits>

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // QLineEdit cuts a paste at 32767 characters without a word.
    setMaxLength(std::numeric_limits<int>::max());
}

WORD TEdit::VirtualKey(int qtKey)
{
    // Letters and digits have the same codes in both worlds.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return WORD(qtKey);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

TShiftState TEdit::ShiftState(Qt::KeyboardModifiers modifiers)
{
    TShiftState state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= ssShift;
    if (modifiers & Qt::AltModifier)
        state |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        state |= ssCtrl;
    return state;
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    pressed.insert(event->key());
    QLineEdit::keyPressEvent(event);
}

void TEdit::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    // A held key repeats presses, but is released only once.
    if (event->isAutoRepeat())
        return;
    // The release of a key pressed elsewhere (Enter that closed a message
    // box) is not this edit's key.
    if (!pressed.remove(event->key()))
        return;
    WORD key = VirtualKey(event->key());
    Fire(OnKeyUp, this, key, ShiftState(event->modifiers()));
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    pressed.clear();
    QLineEdit::focusOutEvent(event);
}
