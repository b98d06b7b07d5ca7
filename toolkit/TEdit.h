#pragma once

#include "toolkit/TKeyEvent.h"

#include <QLineEdit>
#include <QSet>

// A one-line edit with no length limit. OnKeyUp gets the Windows virtual
// key code of the released key and the modifier state, only for a key whose
// press came to this edit too.
class TEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent);

    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
    QString Text() const { return text(); }
    void SetText(const QString &value) { setText(value); }

    TKeyEvent OnKeyUp;

    static WORD VirtualKey(int qtKey);
    static TShiftState ShiftState(Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QSet<int> pressed;
};
