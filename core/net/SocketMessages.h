#pragma once

#include <QAbstractSocket>
#include <QString>

// Messages a person can act on, for the socket errors they may meet.
QString ListenErrorMessage(quint16 port, QAbstractSocket::SocketError error, const QString &detail);
QString ConnectErrorMessage(const QString &host, quint16 port, QAbstractSocket::SocketError error,
                            const QString &detail);
QString NotConnectedMessage();
// Why a connection that was up has ended, in a few words.
QString EndCauseMessage(QAbstractSocket::SocketError error, const QString &detail);
QString TooLongMessage(qint64 cap);
QString StalledMessage(qint64 cap);
QString NotSentStalledMessage();
