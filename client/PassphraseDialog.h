#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

// Asks for a server's passphrase, beside the client window (never modal,
// so the window goes on showing what comes). Given once the user confirms.
class PassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PassphraseDialog(QWidget *parent);

    // Shows itself for server, with why it asks again (empty the first
    // time) and whether the keyring can keep it.
    void Ask(const QString &server, const QString &why, bool canRemember);

    QLabel *Message = nullptr;
    QLineEdit *Passphrase = nullptr;
    QCheckBox *Remember = nullptr;

signals:
    void Given(const QString &passphrase, bool remember);
    void Refused();

private:
    void done(int result) override;
};
