#pragma once

#include "TMemoLines.h"

#include <QPlainTextEdit>

#include <memory>

// A multi-line text: editable, no scroll bars, long lines wrapped.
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
    static constexpr qsizetype PendingLimit = 4 * 1024 * 1024;

    explicit TMemo(QWidget *parent);

    TMemoLines Lines{this};

    // Shows the lines added so far at once.
    void Flush();

    // Full text kept for cut lines, in characters.
    qsizetype KeptText() const { return *keptFull; }
    // Lines waiting to be shown.
    qsizetype Pending() const { return Lines.pending.size(); }

signals:
    // Each line as it is added, before it reaches the view.
    void LineAdded(const QString &line);

protected:
    void showEvent(QShowEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    friend class TMemoLines;
    void Added(const QString &line);
    void flushSome(qsizetype budget);
    void scheduleFlush();
    // A block's full text, when it is shown cut.
    static QString fullText(const QTextBlock &block);

    bool flushQueued = false;
    qsizetype pendingChars = 0;
    std::shared_ptr<qsizetype> keptFull = std::make_shared<qsizetype>(0);
};
