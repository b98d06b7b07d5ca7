#include "TMemo.h"

#include "PrintableText.h"
#include "TApplication.h"

#include <QMetaObject>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <utility>
#include <vector>

namespace {

const QChar Ellipsis(0x2026);

// The whole of a line that is shown cut.
class FullLine : public QTextBlockUserData
{
public:
    FullLine(QString text, std::shared_ptr<qsizetype> kept) : Text(std::move(text)), kept(std::move(kept))
    {
        *this->kept += Text.size();
    }
    ~FullLine() override { *kept -= Text.size(); }
    const QString Text;

private:
    std::shared_ptr<qsizetype> kept;
};

// What the document takes as the end of a block.
bool breaksBlock(QChar c)
{
    return c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1);
}

}

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A word longer than the line is broken anywhere, not laid out as one.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setMaximumBlockCount(MaxLines);
    setUndoRedoEnabled(false);
}

void TMemo::Added(const QString &line)
{
    emit LineAdded(line);
    // With no window the lines only go to LineAdded (standard output);
    // a hidden copy would grow with every byte relayed, for nobody.
    if (Application->Headless)
        return;
    Lines.pending.append(PrintableText(line));
    pendingChars += Lines.pending.last().size();
    // More waiting than the memo keeps: the oldest would scroll out unseen.
    while (Lines.pending.size() > MaxLines || pendingChars > PendingLimit) {
        pendingChars -= Lines.pending.first().size();
        Lines.pending.removeFirst();
    }
    // A memo not on screen yet is filled when it is shown or read.
    if (isVisible())
        scheduleFlush();
}

void TMemo::scheduleFlush()
{
    if (flushQueued)
        return;
    flushQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        flushQueued = false;
        flushSome(PassBudget);
        if (!Lines.pending.isEmpty())
            scheduleFlush();
    }, Qt::QueuedConnection);
}

void TMemo::showEvent(QShowEvent *event)
{
    Flush();
    QPlainTextEdit::showEvent(event);
}

void TMemo::Flush()
{
    flushSome(-1);
}

void TMemo::flushSome(qsizetype budget)
{
    if (Lines.pending.isEmpty())
        return;
    // One append for the whole batch keeps a flooded log cheap; each block
    // of it at most ShownLineLimit characters long, so laying one out costs
    // no more than a screenful.
    QString batch;
    std::vector<std::pair<qsizetype, QString>> cut;  // block in the batch, its whole text
    qsizetype blocks = 0;
    qsizetype taken = 0;
    while (taken < Lines.pending.size() && (budget < 0 || batch.size() < budget)) {
        const QString &line = Lines.pending.at(taken++);
        pendingChars -= line.size();
        qsizetype start = 0;
        for (;;) {
            qsizetype end = start;
            while (end < line.size() && !breaksBlock(line.at(end)))
                ++end;
            if (blocks > 0)
                batch += u'\n';
            if (end - start > ShownLineLimit) {
                batch += QStringView(line).mid(start, ShownLineLimit);
                batch += Ellipsis;
                cut.emplace_back(blocks, line.mid(start, end - start));
            } else {
                batch += QStringView(line).mid(start, end - start);
            }
            ++blocks;
            if (end >= line.size())
                break;
            start = end + 1;
        }
    }
    Lines.pending.erase(Lines.pending.begin(), Lines.pending.begin() + taken);
    appendPlainText(batch);
    if (cut.empty())
        return;
    // The batch is the last `blocks` blocks of the document.
    const int last = document()->blockCount() - 1;
    for (auto &[index, text] : cut) {
        const int number = last - int(blocks - 1 - index);
        if (number < 0)
            continue;
        document()->findBlockByNumber(number).setUserData(new FullLine(std::move(text), keptFull));
    }
    // The oldest whole texts go first; those lines then copy as shown.
    for (QTextBlock b = document()->firstBlock(); *keptFull > KeptFullText && b.isValid(); b = b.next())
        if (b.userData())
            b.setUserData(nullptr);
}

QString TMemo::fullText(const QTextBlock &block)
{
    if (const auto *full = dynamic_cast<const FullLine *>(block.userData()))
        return full->Text;
    return block.text();
}

QMimeData *TMemo::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    const int from = selection.selectionStart(), to = selection.selectionEnd();
    QString text;
    for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (b.position() > from)
            text += u'\n';
        const int start = qMax(from - b.position(), 0);
        const int end = qMin(to - b.position(), b.length() - 1);
        // A selection that reaches the ellipsis takes the rest of the line.
        if (b.userData() && end >= b.length() - 1)
            text += fullText(b).mid(start);
        else
            text += b.text().mid(start, end - start);
    }
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}
