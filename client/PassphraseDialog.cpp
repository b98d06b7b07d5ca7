/*
 * Builds one passphrase form that is filled and shown anew for each question. Ask returns at once;
 * the answer comes later through done, where both buttons end up, and leaves as either Given or
 * Refused.
 */
#include "client/PassphraseDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PassphraseDialog::PassphraseDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Lozinka servera"));
    setModal(false);
    // Wide enough for its title and a server's name on one line.
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    Message = new QLabel(this);
    Message->setWordWrap(true);
    layout->addWidget(Message);
    Passphrase = new QLineEdit(this);
    Passphrase->setEchoMode(QLineEdit::Password);
    layout->addWidget(Passphrase);
    Remember = new QCheckBox(tr("Zapamti lozinku"), this);
    layout->addWidget(Remember);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("U redu"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Odustani"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void PassphraseDialog::Ask(const QString &server, const QString &why, bool canRemember)
{
    QString text = tr("Server %1 traži lozinku.").arg(server);
    if (!why.isEmpty())
        text = why + u'\n' + text;
    Message->setText(text);
    Passphrase->clear();
    // The tick is taken away as well as the box disabled, so Given can't ask to remember where
    // nothing can be kept. Otherwise the tick from the last question stays.
    Remember->setEnabled(canRemember);
    if (!canRemember)
        Remember->setChecked(false);
    show();
    raise();
    activateWindow();
    Passphrase->setFocus();
}

void PassphraseDialog::done(int result)
{
    // Read before the field is cleared, since the signal below still needs it.
    const QString passphrase = Passphrase->text();
    // Not kept in the field once it is gone.
    Passphrase->clear();
    QDialog::done(result);
    // Confirming an empty field counts as a refusal, so a receiver of Given never gets an empty
    // passphrase.
    if (result == QDialog::Accepted && !passphrase.isEmpty())
        emit Given(passphrase, Remember->isChecked());
    else
        emit Refused();
}
