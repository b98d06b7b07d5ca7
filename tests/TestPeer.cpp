#include "TestPeer.h"

#include <QTcpServer>

TestPeer::TestPeer()
{
    connect(&socket, &QTcpSocket::readyRead, this, [this] { Received += socket.readAll(); });
    connect(&socket, &QTcpSocket::disconnected, this, [this] { Disconnected = true; });
}

bool TestPeer::Connect(quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(10000);
}

void TestPeer::Send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
