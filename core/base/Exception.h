#pragma once

#include <QString>

#include <exception>

// The one exception type that event handlers throw and the application
// object shows.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : Message(std::move(message)), utf8(Message.toUtf8()) {}
    const char *what() const noexcept override { return utf8.constData(); }

    QString Message;

private:
    QByteArray utf8;
};
