#include "app/BrelvanaForma.h"

#include "client/ClientForma.h"
#include "server/ServerForma.h"
#include "toolkit/TApplication.h"
#include "core/relay/Relay.h"
#include "toolkit/TButton.h"

TBrelvanaForma *BrelvanaForma = nullptr;

TBrelvanaForma::TBrelvanaForma(const RelaySettings &settings, const QString &encoding)
    : Settings(settings), Encoding(encoding)
{
    SetCaption(QStringLiteral("Brelvana"));
    SetClientSize(339, 156);
    SetDesignPosition(0, 0);
    SetDesignFont(QStringLiteral("Tahoma"), -11);

    ButtonServer = new TButton(this);
    ButtonServer->SetBounds(56, 56, 75, 25);
    ButtonServer->SetCaption(tr("Server", "button: opens the server window"));
    ButtonServer->OnClick = Bind(this, &TBrelvanaForma::ButtonServerClick);

    ButtonClient = new TButton(this);
    ButtonClient->SetBounds(176, 56, 75, 25);
    ButtonClient->SetCaption(tr("Client", "button: opens a client window"));
    ButtonClient->OnClick = Bind(this, &TBrelvanaForma::ButtonClientClick);

    setTabOrder(ButtonServer, ButtonClient);
    DoCreate();
}

template <class TRoleForm, class... Args>
void TBrelvanaForma::ShowRoleWindow(const Args &...args)
{
    // Outside the guard: a window that cannot be made (port taken) leaves
    // the handler, is shown by the message loop, and the chooser stays.
    TRoleForm *Forma = nullptr;
    Application->CreateForm(Forma, args...);
    try {
        BrelvanaForma->Hide();
        Forma->ShowModal();
        BrelvanaForma->Show();
    } catch (const Exception &E) {
        Application->ShowException(E);
        BrelvanaForma->Show();
    }
    // Released when its showing ends, so its port and connection close.
    Forma->Free();
}

void TBrelvanaForma::ButtonServerClick(TObject *)
{
    ShowRoleWindow<TServerF>(Settings);
}

void TBrelvanaForma::ButtonClientClick(TObject *)
{
    ShowRoleWindow<TClientF>(Settings.Port, Settings.Tls.Port, Encoding);
}
