#include "toolkit/TMemo.h"

#include "core/log/LogLine.h"

#include <QDateTime>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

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


// Kept in the block's user state: minute of the day, -1 for none. The
// local time is looked up once a minute, not for every line: each lookup
// checks the time zone file, and a flood brings thousands of lines a read.
int minuteNow()
{
    static qint64 until = 0;  // when the minute ends, ms since the epoch
    static int minute = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Also when the clock was set back.
    if (now >= until || now < until - 60000) {
        const QTime local = QTime::currentTime();
        minute = local.hour() * 60 + local.minute();
        until = now + 60000 - (local.second() * 1000 + local.msec());
    }
    return minute;
}

QString stampText(int minute)
{
    return QTime(minute / 60, minute % 60).toString(QStringLiteral("HH:mm"));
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
    // A memo that does not want tabs passes Tab on to the next control.
    setTabChangesFocus(true);
}

void TMemo::SetReadOnly(bool value)
{
    setReadOnly(value);
    // Read-only for typing; selecting and copying, with the mouse or the
    // keyboard, still work.
    if (value)
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    setVerticalScrollBarPolicy(style == ssVertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetMaxLines(int count)
{
    maxLines = count;
    setMaximumBlockCount(count);
}

void TMemo::SetTimeStamps(bool value)
{
    if (value == (stamps != nullptr))
        return;
    if (!value) {
        delete stamps;
        stamps = nullptr;
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    stamps = new QWidget(this);
    stamps->installEventFilter(this);
    setViewportMargins(stampWidth(), 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, stamps, [this](const QRect &rect, int dy) {
        if (dy)
            stamps->scroll(0, dy);
        else
            stamps->update(0, rect.y(), stamps->width(), rect.height());
    });
    stamps->show();
    resizeEvent(nullptr);
}

QString TMemo::TimeStamp(int index) const
{
    const_cast<TMemo *>(this)->Flush();
    const int minute = document()->findBlockByNumber(index).userState();
    return minute < 0 ? QString() : stampText(minute);
}

int TMemo::stampWidth() const
{
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 2 * fontMetrics().averageCharWidth();
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    if (event)
        QPlainTextEdit::resizeEvent(event);
    if (stamps) {
        const QRect area = contentsRect();
        stamps->setGeometry(area.left(), area.top(), stampWidth(), area.height());
    }
}

bool TMemo::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == stamps && event->type() == QEvent::Paint) {
        paintStamps();
        return true;
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

void TMemo::paintStamps()
{
    QPainter painter(stamps);
    painter.fillRect(stamps->rect(), palette().color(QPalette::Base));
    // Dimmed, as the placeholder text of an empty field is.
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int indent = fontMetrics().averageCharWidth();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= stamps->height()) {
        const int minute = block.userState();
        if (minute >= 0 && block.isVisible())
            painter.drawText(QRectF(indent, top, stamps->width() - indent, fontMetrics().height()),
                             Qt::AlignLeft | Qt::AlignTop, stampText(minute));
        top += blockBoundingRect(block).height();
        block = block.next();
    }
}

void TMemo::Added(const QString &line, Style style)
{
    const bool dimmed = style == Style::Dimmed;
    emit LineAdded(line);
    // One line stays one line: nothing in it starts a line of its own.
    Lines.pending.append(LogLine(line));
    pendingChars += Lines.pending.last().size();
    if (style != Style::Plain)
        pendingStyled.emplace_back(queued, style);
    ++queued;
    if (stamps)
        pendingMinutes.append(dimmed ? -1 : minuteNow());
    // More waiting than the memo keeps: the oldest would scroll out unseen.
    while ((maxLines > 0 && Lines.pending.size() > maxLines) || pendingChars > PendingLimit) {
        pendingChars -= Lines.pending.first().size();
        Lines.pending.removeFirst();
        if (!pendingMinutes.isEmpty())
            pendingMinutes.removeFirst();
    }
    // A memo not on screen yet is filled when it is shown or read.
    if (isVisible())
        scheduleFlush();
}

void TMemo::scheduleFlush()
{
    flushPass.Ask();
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
    // Stamped only when every waiting line has its minute.
    const bool stamped = stamps && pendingMinutes.size() == Lines.pending.size();
    std::vector<int> minutes;  // each block's
    // The serial of the first pending line; styled ones queued before it
    // were dropped unshown.
    const qint64 first = queued - Lines.pending.size();
    while (!pendingStyled.empty() && pendingStyled.front().first < first)
        pendingStyled.pop_front();
    qsizetype blocks = 0;
    qsizetype taken = 0;
    // A line is one block: LogLine left nothing in it that the document
    // would take as the end of one.
    while (taken < Lines.pending.size() && (budget < 0 || (batch.size() < budget && blocks < PassBlocks))) {
        const QString &line = Lines.pending.at(taken);
        if (blocks > 0)
            batch += u'\n';
        if (line.size() > ShownLineLimit) {
            batch += QStringView(line).left(ShownLineLimit);
            batch += Ellipsis;
            cut.emplace_back(blocks, line);
        } else {
            batch += line;
        }
        if (stamped)
            minutes.push_back(pendingMinutes.at(taken));
        ++blocks;
        pendingChars -= line.size();
        ++taken;
    }
    std::vector<std::pair<qsizetype, Style>> styled;  // blocks of the batch
    while (!pendingStyled.empty() && pendingStyled.front().first < first + taken) {
        styled.emplace_back(qsizetype(pendingStyled.front().first - first), pendingStyled.front().second);
        pendingStyled.pop_front();
    }
    Lines.pending.erase(Lines.pending.begin(), Lines.pending.begin() + taken);
    if (!pendingMinutes.isEmpty())
        pendingMinutes.erase(pendingMinutes.begin(), pendingMinutes.begin() + qMin(taken, pendingMinutes.size()));
    // Appending keeps the view at the end if it was there, and leaves it
    // where the user scrolled to otherwise.
    appendPlainText(batch);
    // The batch is the last `blocks` blocks of the document (fewer, when
    // the line limit took some of them).
    const int last = document()->blockCount() - 1;
    QTextBlock block = document()->lastBlock();
    for (qsizetype i = qsizetype(minutes.size()) - 1; i >= 0 && block.isValid(); --i) {
        block.setUserState(minutes.at(size_t(i)));
        block = block.previous();
    }
    dim(styled, blocks);
    if (cut.empty())
        return;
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

void TMemo::dim(const std::vector<std::pair<qsizetype, Style>> &styled, qsizetype blocks)
{
    QTextDocument *document = this->document();
    const int last = document->blockCount() - 1;
    // The append takes its format from the view's cursor: one left in a
    // styled line would style the whole batch. Only then is it undone, over
    // the batch at once.
    const QTextCharFormat left = document->lastBlock().charFormat();
    if (left.hasProperty(QTextFormat::ForegroundBrush) || left.hasProperty(QTextFormat::FontItalic)
        || left.hasProperty(QTextFormat::FontWeight)) {
        QTextCursor batch(document->findBlockByNumber(qMax(0, last - int(blocks - 1))));
        batch.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        batch.setBlockCharFormat(QTextCharFormat());
        batch.setCharFormat(QTextCharFormat());
    }
    if (styled.empty())
        return;
    // Colours of the theme, so they read on a light and a dark one alike.
    QTextCharFormat dimmed;
    // As the time stamps are.
    dimmed.setForeground(palette().color(QPalette::PlaceholderText));
    QTextCharFormat privately;
    privately.setFontItalic(true);
    privately.setForeground(palette().color(QPalette::Link));
    QTextCharFormat highlighted;
    highlighted.setFontWeight(QFont::Bold);
    for (const auto &[index, style] : styled) {
        const int number = last - int(blocks - 1 - index);
        if (number < 0)
            continue;
        const QTextCharFormat &format = style == Style::Dimmed    ? dimmed
                                        : style == Style::Private ? privately
                                                                  : highlighted;
        QTextCursor line(document->findBlockByNumber(number));
        line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        line.setBlockCharFormat(format);
        line.mergeCharFormat(format);
    }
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
