/*
 * Puts a question about a server's certificate to the user and reports the answer through a
 * signal. Ask fills the label and opens the dialog without blocking. Either button, or Escape,
 * ends in finished, where the result becomes Answered. Cancel takes the same path with a flag
 * raised, so no answer goes out.
 */
#include "client/TrustDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// 16 bytes a line, to compare at a glance.
QString Lines(const QString &fingerprint)
{
    QStringList lines;
    const QStringList bytes = fingerprint.split(u':');
    // A SHA-256 fingerprint has 32 bytes, so i takes 0 and 16 and gives two lines; mid shortens a
    // last, incomplete one.
    for (qsizetype i = 0; i < bytes.size(); i += 16)
        lines.append(bytes.mid(i, 16).join(u':'));
    return lines.join(QStringLiteral(":\n"));
}

}

TrustDialog::TrustDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Novi server"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    text = new QLabel(this);
    text->setWordWrap(true);
    // Markup in the server's name is shown as typed, not rendered.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(this);
    TrustButton = buttons->addButton(tr("Veruj serveru"), QDialogButtonBox::AcceptRole);
    RefuseButton = buttons->addButton(tr("Odbij"), QDialogButtonBox::RejectRole);
    // Enter must not trust a server by accident.
    TrustButton->setAutoDefault(false);
    RefuseButton->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, [this](int result) {
        if (!cancelling)
            emit Answered(result == QDialog::Accepted);
    });
}

void TrustDialog::Ask(const QString &server, const QString &fingerprint)
{
    // Both values go in with one arg call, so a "%2" inside server is not replaced.
    text->setText(tr("Server %1 nudi šifrovanu vezu, a ovde se javlja prvi put.\n\n"
                     "Otisak njegovog sertifikata (SHA-256):\n%2\n\n"
                     "Uporedite ga sa otiskom koji pokazuje server (u prozoru ili dnevniku "
                     "servera, ili pitajte onoga ko ga vodi). Ako su isti, verujte serveru: "
                     "otisak se pamti, i ubuduće se ovaj server ne povezuje ako pokaže drugi. "
                     "Ako se razlikuju, neko možda presreće vezu: odbijte.")
                 .arg(server, Lines(fingerprint)));
    open();
    RefuseButton->setFocus();
}

void TrustDialog::Cancel()
{
    if (!isVisible())
        return;
    // reject emits finished before it returns, so the flag is needed only around this call.
    cancelling = true;
    reject();
    cancelling = false;
}

QString TrustDialog::Text() const
{
    return text->text();
}
