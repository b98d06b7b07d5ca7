#pragma once

#include <QString>
#include <QStringList>

class TMemo;

// The lines of a memo. Add is cheap: lines are collected and handed to the
// view once per pass of the message loop.
class TMemoLines
{
public:
    explicit TMemoLines(TMemo *memo) : memo(memo) {}

    void Add(const QString &line);
    int Count() const;
    QString operator[](int index) const;
    QString Text() const;

private:
    friend class TMemo;
    TMemo *memo;
    QStringList pending;
};
