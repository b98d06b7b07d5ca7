#include "toolkit/TListBox.h"

TListBox::TListBox(QWidget *parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Every row is one line of text: without this, each new list measures
    // all its rows (30 ms for 10,000).
    setUniformItemSizes(true);
}

void TListBox::SetItems(const QStringList &items)
{
    if (items == Items())
        return;
    // A reset and one insert of all the rows, however many.
    clear();
    addItems(items);
}

QStringList TListBox::Items() const
{
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out.append(item(i)->text());
    return out;
}
