#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Asks whether to trust a server seen for the first time over TLS: its
// address and its certificate's fingerprint, to compare with the one the
// server shows. It never blocks: the answer comes as Answered, and the
// connection waits for it, reading nothing.
class TrustDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TrustDialog(QWidget *parent);

    // Shows the question (window-modal, returns at once).
    void Ask(const QString &server, const QString &fingerprint);
    // The connection it was about has gone: no answer is wanted.
    void Cancel();
    bool Asking() const { return isVisible(); }
    QString Text() const;

    QPushButton *TrustButton = nullptr;
    QPushButton *RefuseButton = nullptr;

signals:
    void Answered(bool trusted);

private:
    QLabel *text = nullptr;
    bool cancelling = false;
};
