#pragma once

#include "core/base/Events.h"

#include <QPushButton>

// A push button; Space, Enter and a click press it.
class TButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TButton(QWidget *parent);

    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
    void SetCaption(const QString &caption) { setText(caption); }
    QString Caption() const { return text(); }

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
