#pragma once

#include "TMemoLines.h"

#include <QPlainTextEdit>

// A multi-line text: editable, no scroll bars, long lines wrapped.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent);

    TMemoLines Lines{this};

    // Shows the lines added so far at once.
    void Flush();

signals:
    // Each line as it is added, before it reaches the view.
    void LineAdded(const QString &line);

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class TMemoLines;
    void Added(const QString &line);

    bool flushQueued = false;
};
