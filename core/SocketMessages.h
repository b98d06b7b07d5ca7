#pragma once

#include <QAbstractSocket>
#include <QString>

// Messages a person can act on, for the socket errors they may meet.
QString ListenErrorMessage(quint16 port, QAbstractSocket::SocketError error, const QString &detail);
QString ConnectErrorMessage(const QString &host, quint16 port, QAbstractSocket::SocketError error,
                            const QString &detail);
QString NotConnectedMessage();
