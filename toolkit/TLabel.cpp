/*
 * Captions are shown as plain text, so markup appears literally, and only a changed caption
 * resizes the label.
 */
#include "toolkit/TLabel.h"

TLabel::TLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void TLabel::SetBounds(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}

void TLabel::SetCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    adjustSize();
    emit CaptionChanged(caption);
}
