#pragma once

#include "TMemoLines.h"

#include <QList>
#include <QPlainTextEdit>

enum TScrollStyle { ssNone, ssVertical };

// A multi-line text: editable, no scroll bars, long lines wrapped; Tab moves
// to the next control. Optionally read-only (still selectable), with a
// vertical scroll bar, bounded to its last lines, and with the time each
// line arrived in a dimmed column in front of it.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent);

    TMemoLines Lines{this};

    // Shows the lines added so far at once.
    void Flush();

    void SetReadOnly(bool value);
    void SetScrollBars(TScrollStyle style);
    // Keeps only the last count lines (0: all).
    void SetMaxLines(int count);
    void SetTimeStamps(bool value);
    // The time shown in front of a line ("HH:MM"), empty without one.
    QString TimeStamp(int index) const;

signals:
    // Each line as it is added, before it reaches the view.
    void LineAdded(const QString &line);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TMemoLines;
    void Added(const QString &line);
    void paintStamps();
    int stampWidth() const;

    bool flushQueued = false;
    int maxLines = 0;
    // The minute of the day each pending line arrived, for its stamp.
    QList<int> pendingMinutes;
    QWidget *stamps = nullptr;
};
