#pragma once

#include "toolkit/TMemoLines.h"
#include "core/base/NextPass.h"

#include <QList>
#include <QPlainTextEdit>

#include <deque>
#include <memory>
#include <vector>

enum TScrollStyle { ssNone, ssVertical };

// A multi-line text: editable, no scroll bars, long lines wrapped; Tab moves
// to the next control. Every line added is one line: the line breaks and
// controls in it are shown as symbols. Optionally read-only (still
// selectable), with a vertical scroll bar, and with the time each line
// arrived in a dimmed column in front of it. A line may be dimmed itself
// (Lines.AddDimmed), or set apart (AddPrivate, AddHighlighted).
// It keeps the last MaxLines lines; a line longer than ShownLineLimit is
// shown cut, with an ellipsis, and copied whole (Lines and the clipboard
// give the full text of the latest KeptFullText characters of cut lines).
// A flood is laid out a bounded piece per pass of the message loop, so the
// window keeps answering; what waits longer than MaxLines lines is skipped
// on screen.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int MaxLines = 10000;
    static constexpr int ShownLineLimit = 4096;
    static constexpr qsizetype KeptFullText = 4 * 1024 * 1024;
    static constexpr qsizetype PassBudget = 128 * 1024;
    // Lines laid out per pass, too: a flood of empty lines is many lines
    // of few characters.
    static constexpr qsizetype PassBlocks = 4096;
    static constexpr qsizetype PendingLimit = 4 * 1024 * 1024;

    explicit TMemo(QWidget *parent);

    TMemoLines Lines{this};

    // Shows the lines added so far at once.
    void Flush();

    // Full text kept for cut lines, in characters.
    qsizetype KeptText() const { return *keptFull; }
    // Lines waiting to be shown.
    qsizetype Pending() const { return Lines.pending.size(); }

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
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TMemoLines;
    enum class Style { Plain, Dimmed, Private, Highlighted };
    void Added(const QString &line, Style style);
    void dim(const std::vector<std::pair<qsizetype, Style>> &styled, qsizetype blocks);
    void flushSome(qsizetype budget);
    void scheduleFlush();
    // A block's full text, when it is shown cut.
    static QString fullText(const QTextBlock &block);
    void paintStamps();
    int stampWidth() const;

    NextPass flushPass{this, [this] {
        flushSome(PassBudget);
        if (!Lines.pending.isEmpty())
            scheduleFlush();
    }};
    int maxLines = MaxLines;
    qsizetype pendingChars = 0;
    std::shared_ptr<qsizetype> keptFull = std::make_shared<qsizetype>(0);
    // The minute of the day each pending line arrived, for its stamp.
    QList<int> pendingMinutes;
    // Which pending lines are not plain, by their serial (lines ever
    // queued), oldest first: a flood of plain lines costs nothing here.
    // Serials of lines dropped unshown are passed over when their batch
    // goes out.
    std::deque<std::pair<qint64, Style>> pendingStyled;
    qint64 queued = 0;
    QWidget *stamps = nullptr;
};
