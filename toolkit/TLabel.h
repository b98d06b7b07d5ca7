#pragma once

#include <QLabel>

// A label that sizes itself to its caption, from its design position.
class TLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TLabel(QWidget *parent);

    void SetBounds(int left, int top, int width, int height);
    void SetCaption(const QString &caption);
    QString Caption() const { return text(); }

signals:
    // Only when the text is different from before.
    void CaptionChanged(const QString &caption);
};
