/*
 * Hands each added line to the memo with its style, and answers reads from the memo's document,
 * flushing first so that waiting lines are included.
 */
#include "toolkit/TMemoLines.h"

#include "toolkit/TMemo.h"

#include <QTextBlock>

void TMemoLines::Add(const QString &line)
{
    memo->Added(line, TMemo::Style::Plain);
}

void TMemoLines::AddDimmed(const QString &line)
{
    memo->Added(line, TMemo::Style::Dimmed);
}

void TMemoLines::AddPrivate(const QString &line)
{
    memo->Added(line, TMemo::Style::Private);
}

void TMemoLines::AddHighlighted(const QString &line)
{
    memo->Added(line, TMemo::Style::Highlighted);
}

int TMemoLines::Count() const
{
    // Waiting lines are not blocks yet, so without the flush the count would lag behind Add.
    memo->Flush();
    const QTextDocument *document = memo->document();
    // An empty memo still has one empty block.
    if (document->blockCount() == 1 && document->firstBlock().length() <= 1)
        return 0;
    return document->blockCount();
}

QString TMemoLines::operator[](int index) const
{
    memo->Flush();
    // An index out of range gives fullText an invalid block.
    return TMemo::fullText(memo->document()->findBlockByNumber(index));
}

QString TMemoLines::Text() const
{
    memo->Flush();
    QStringList lines;
    for (QTextBlock b = memo->document()->firstBlock(); b.isValid(); b = b.next())
        lines.append(TMemo::fullText(b));
    // Breaks stand only between lines, with none after the last.
    return lines.join(u'\n');
}
