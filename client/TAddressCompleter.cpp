/*
 * Feeds a completer from a model whose items carry a display text, an address and a name, the last
 * two under roles of their own. Add and Remove find an item by name, while the completer matches
 * by address. The event filter on the field adds opening the whole list with Down.
 */
#include "client/TAddressCompleter.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

namespace {

constexpr int AddressRole = Qt::UserRole;
constexpr int NameRole = Qt::UserRole + 1;

}

TAddressCompleter::TAddressCompleter(QLineEdit *edit)
    : QCompleter(edit), edit(edit), servers(new QStandardItemModel(this))
{
    setModel(servers);
    // Typed text is matched against host:port, and host:port is what an
    // entry puts into the field.
    setCompletionRole(AddressRole);
    setCaseSensitivity(Qt::CaseInsensitive);
    setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(this);
    edit->installEventFilter(this);
    // textEdited isn't emitted for setText, so an address filled in by the program doesn't count
    // as typed. Picking an entry also goes through setText, hence the second connection.
    connect(edit, &QLineEdit::textEdited, this, [this] { typed = true; });
    connect(this, qOverload<const QString &>(&QCompleter::activated), this, [this] { typed = true; });
}

void TAddressCompleter::Add(const QString &name, const QString &address)
{
    const int at = row(name);
    QStandardItem *item = at >= 0 ? servers->item(at) : new QStandardItem;
    // Both values go in with one arg call, so a "%1" inside a name or address stays as it is.
    item->setText(QStringLiteral("%1 (%2)").arg(address, name));
    item->setData(address, AddressRole);
    item->setData(name, NameRole);
    item->setEditable(false);
    if (at < 0)
        servers->appendRow(item);
}

void TAddressCompleter::Remove(const QString &name)
{
    const int at = row(name);
    if (at >= 0)
        servers->removeRow(at);
}

int TAddressCompleter::Count() const
{
    return servers->rowCount();
}

QString TAddressCompleter::Address(int i) const
{
    // The index must lie between 0 and Count() - 1, since item returns null outside the model's
    // rows; the same holds for Name.
    return servers->item(i)->data(AddressRole).toString();
}

QString TAddressCompleter::Name(int i) const
{
    return servers->item(i)->data(NameRole).toString();
}

bool TAddressCompleter::eventFilter(QObject *watched, QEvent *event)
{
    // Once the popup is open, Down is left to it for moving through the entries.
    if (watched == edit && event->type() == QEvent::KeyPress && !popup()->isVisible()
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && Count() > 0) {
        // An empty prefix matches every entry, whatever the field holds.
        setCompletionPrefix(QString());
        complete();
        return true;
    }
    return QCompleter::eventFilter(watched, event);
}

int TAddressCompleter::row(const QString &name) const
{
    // Compares names exactly, case included. Add looks here before it appends, so a name has one
    // row at most.
    for (int i = 0; i < servers->rowCount(); ++i) {
        if (servers->item(i)->data(NameRole).toString() == name)
            return i;
    }
    return -1;
}
