#pragma once

#include <QCompleter>

class QLineEdit;
class QStandardItemModel;

// Offers the servers found on the network in an address field: each entry
// shows "host:port (name)" and puts host:port into the field. Down opens
// the whole list. Typing in the field works as without it.
class TAddressCompleter : public QCompleter
{
    Q_OBJECT

public:
    explicit TAddressCompleter(QLineEdit *edit);

    // Adds the server, or updates the one of the same name.
    void Add(const QString &name, const QString &address);
    void Remove(const QString &name);
    int Count() const;
    QString Address(int i) const;
    QString Name(int i) const;
    // Whether the user has typed into the field or picked an entry.
    bool Typed() const { return typed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int row(const QString &name) const;

    QLineEdit *edit;
    QStandardItemModel *servers;
    bool typed = false;
};
