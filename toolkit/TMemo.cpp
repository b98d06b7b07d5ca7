#include "TMemo.h"

#include "PrintableText.h"
#include "TApplication.h"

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
    // With no window the lines only go to LineAdded (standard output);
    // a hidden copy would grow with every byte relayed, for nobody.
    if (Application->Headless)
        return;
    Lines.pending.append(PrintableText(line));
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
    // One append for the whole batch keeps a flooded log cheap.
    const QString batch = Lines.pending.join(QChar(u'\n'));
    Lines.pending.clear();
    appendPlainText(batch);
}
