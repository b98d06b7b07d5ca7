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
    // A line that is not news (the past, a divider): dimmed, and with no
    // time stamp, since it did not arrive now.
    void AddDimmed(const QString &line);
    // A line set apart: said to one person (italic, in the theme's link
    // colour), or one that concerns the reader (bold); stamped as any.
    void AddPrivate(const QString &line);
    void AddHighlighted(const QString &line);
    int Count() const;
    QString operator[](int index) const;
    QString Text() const;

private:
    friend class TMemo;
    TMemo *memo;
    QStringList pending;
};
