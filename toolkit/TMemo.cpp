#include "TMemo.h"

#include "PrintableText.h"

#include <QMetaObject>

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
}

void TMemo::Added(const QString &line)
{
    emit LineAdded(line);
    Lines.pending.append(PrintableText(line));
    if (!flushQueued) {
        flushQueued = true;
        QMetaObject::invokeMethod(this, &TMemo::Flush, Qt::QueuedConnection);
    }
}

void TMemo::Flush()
{
    flushQueued = false;
    if (Lines.pending.isEmpty())
        return;
    // One append for the whole batch keeps a flooded log cheap.
    const QString batch = Lines.pending.join(QChar(u'\n'));
    Lines.pending.clear();
    appendPlainText(batch);
}
