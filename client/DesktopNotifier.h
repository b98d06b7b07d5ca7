#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

// Desktop notifications through the freedesktop notification service, when
// a session bus is there. However often Notify is called, at most one goes
// out every MinInterval milliseconds, with the latest text (a pressing one
// before any later that is not); each replaces the one before.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(QObject *parent);

    void Notify(const QString &title, const QString &text, bool pressing = false);

    int MinInterval = 5000;

signals:
    // Each notification as it goes out.
    void Notified(const QString &title, const QString &text);

private:
    void send();

    QString title;
    QString text;
    bool pending = false;
    bool pendingPressing = false;
    QElapsedTimer last;
    QTimer wait;
    uint shownId = 0;
};
