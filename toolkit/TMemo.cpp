#include "TMemo.h"

#include "PrintableText.h"
#include "TApplication.h"

#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTime>

#include <utility>

namespace {

// Kept in the block's user state: minute of the day, -1 for none.
int minuteNow()
{
    const QTime now = QTime::currentTime();
    return now.hour() * 60 + now.minute();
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

void TMemo::Added(const QString &line)
{
    emit LineAdded(line);
    // With no window the lines only go to LineAdded (standard output);
    // a hidden copy would grow with every byte relayed, for nobody.
    if (Application->Headless)
        return;
    Lines.pending.append(PrintableText(line));
    if (stamps)
        pendingMinutes.append(minuteNow());
    // A bounded memo that is not shown keeps no more than it will show.
    if (maxLines > 0 && Lines.pending.size() > maxLines) {
        Lines.pending.removeFirst();
        if (!pendingMinutes.isEmpty())
            pendingMinutes.removeFirst();
    }
    // A memo not on screen yet is filled when it is shown or read.
    if (!flushQueued && isVisible()) {
        flushQueued = true;
        QMetaObject::invokeMethod(this, &TMemo::Flush, Qt::QueuedConnection);
    }
}

void TMemo::showEvent(QShowEvent *event)
{
    Flush();
    QPlainTextEdit::showEvent(event);
}

void TMemo::Flush()
{
    flushQueued = false;
    if (Lines.pending.isEmpty())
        return;
    // One append for the whole batch keeps a flooded log cheap. It keeps
    // the view at the end if it was there, and leaves it where the user
    // scrolled to otherwise.
    const QString batch = Lines.pending.join(QChar(u'\n'));
    const QStringList lines = std::exchange(Lines.pending, QStringList());
    const QList<int> minutes = std::exchange(pendingMinutes, QList<int>());
    appendPlainText(batch);
    if (minutes.size() != lines.size())
        return;
    // Stamp the new blocks from the end; a line may hold several.
    QTextBlock block = document()->lastBlock();
    for (qsizetype i = lines.size() - 1; i >= 0 && block.isValid(); --i) {
        for (qsizetype n = lines.at(i).count(u'\n'); n >= 0 && block.isValid(); --n) {
            block.setUserState(minutes.at(i));
            block = block.previous();
        }
    }
}
