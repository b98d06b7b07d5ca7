#include "ClientForma.h"

#include "ChatPort.h"
#include "ChatSettings.h"
#include "CodePage.h"
#include "ServiceBrowser.h"
#include "TAddressCompleter.h"
#include "TButton.h"
#include "TClientSocket.h"
#include "TCustomWinSocket.h"
#include "TEdit.h"
#include "TLabel.h"
#include "TListBox.h"
#include "TMemo.h"
#include "TPanel.h"

TClientF::TClientF()
{
    SetCaption(QStringLiteral("Chat client"));
    SetClientSize(488, 263);
    SetDesignPosition(23, 101);
    SetDesignFont(QStringLiteral("Microsoft Sans Serif"), -11);
    OnCreate = Bind(this, &TClientF::FormCreate);

    Panel1 = new TPanel(this);
    AlignTop(Panel1, 33);

    Label1 = new TLabel(Panel1);
    Label1->SetBounds(16, 14, 74, 13);
    Label1->SetCaption(QStringLiteral("Adresa servera:"));

    Edit1 = new TEdit(Panel1);
    Edit1->SetBounds(101, 6, 121, 21);

    KonekcijaButton = new TButton(Panel1);
    KonekcijaButton->SetBounds(240, 2, 75, 25);
    KonekcijaButton->SetCaption(QStringLiteral("Konekcija"));
    KonekcijaButton->OnClick = Bind(this, &TClientF::KonekcijaButtonClick);

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);

    PrisutniLista = new TListBox(this);
    AlignRight(PrisutniLista, 110);
    PrisutniLista->SetVisible(ChatSettings::ShowPresent());

    PrisutniButton = new TButton(Panel1);
    PrisutniButton->SetBounds(400, 2, 75, 25);
    PrisutniButton->SetCaption(QStringLiteral("Prisutni"));
    PrisutniButton->setCheckable(true);
    PrisutniButton->setChecked(PrisutniLista->Visible());
    PrisutniButton->OnClick = Bind(this, &TClientF::PrisutniButtonClick);

    Unos = new TEdit(this);
    AlignBottom(Unos, 21);
    Unos->OnKeyUp = Bind(this, &TClientF::UnosKeyUp);

    setTabOrder(Edit1, KonekcijaButton);
    setTabOrder(KonekcijaButton, LogTekst);
    setTabOrder(LogTekst, Unos);

    ClientSocket1 = new TClientSocket(this);
    ClientSocket1->Address = QStringLiteral("127.0.0.1");
    ClientSocket1->Port = ChatPort::Get();
    ClientSocket1->OnRead = Bind(this, &TClientF::ClientSocket1Read);
    ClientSocket1->OnConnect = Bind(this, &TClientF::ClientSocket1Connect);
    ClientSocket1->OnDisconnect = Bind(this, &TClientF::ClientSocket1Disconnect);

    ServerList = new TAddressCompleter(Edit1);
    ServerBrowser = new ServiceBrowser(this);
    connect(ServerBrowser, &ServiceBrowser::Found, this, &TClientF::ServerBrowserFound);
    connect(ServerBrowser, &ServiceBrowser::Lost, this, &TClientF::ServerBrowserLost);

    DoCreate();
}

TClientF::~TClientF()
{
    delete ClientSocket1;
}

void TClientF::FormCreate(TObject *)
{
    Edit1->SetText(ClientSocket1->Address);
}

void TClientF::ClientSocket1Read(TObject *, TCustomWinSocket *Socket)
{
    const QString Tekst = Socket->Decoder.ToWide(Socket->ReceiveText());
    // Bytes that complete no character yet wait for the next read.
    if (Tekst.isEmpty())
        return;
    if (!ServerPoznat) {
        ServerPoznat = true;
        ServerLinije = ChatRoster::SpeaksLines(Tekst);
        const QString Ime = ChatSettings::Name();
        if (ServerLinije && !Ime.isEmpty())
            ClientSocket1->Socket.SendText(CodePage::ToAnsi(QStringLiteral("/ime ") + Ime) + "\r\n");
    }
    // A server that ends its lines may split one over two reads; an old
    // one sends a read per line.
    for (const QString &Linija : Socket->Splitter.Split(Tekst, !ServerLinije))
        LogTekst->Lines.Add(ServerLinije ? Prisutni.Take(Linija) : Linija);
    if (!Prisutni.OwnNameChanged.isEmpty()) {
        ChatSettings::SetName(Prisutni.OwnNameChanged);
        Prisutni.OwnNameChanged.clear();
    }
    PrikaziPrisutne();
}

void TClientF::UnosKeyUp(TObject *, WORD &Key, TShiftState)
{
    if (Key != 13)
        return;
    // To a server that ends its lines, every line ends, so two sends never
    // join into one line.
    ClientSocket1->Socket.SendText(CodePage::ToAnsi(Unos->Text())
                                   + (ServerLinije && !Unos->Text().isEmpty() ? "\r\n" : ""));
    Unos->SetText(QString());
}

void TClientF::KonekcijaButtonClick(TObject *)
{
    ClientSocket1->Address = Edit1->Text();
    ClientSocket1->SetActive(!ClientSocket1->Active());
}

void TClientF::ServerBrowserFound(const QString &Name, const QString &Host, quint16 Port)
{
    ServerList->Add(Name, Host + QStringLiteral(":") + QString::number(Port));
    OfferOnlyServer();
}

void TClientF::ServerBrowserLost(const QString &Name)
{
    ServerList->Remove(Name);
    OfferOnlyServer();
}

void TClientF::OfferOnlyServer()
{
    // The one server there is, unless the user has typed an address.
    if (ServerList->Count() == 1 && !ServerList->Typed())
        Edit1->SetText(ServerList->Address(0));
}

void TClientF::ClientSocket1Connect(TObject *, TCustomWinSocket *)
{
    ServerPoznat = false;
    ServerLinije = false;
    Prisutni.Clear();
    PrikaziPrisutne();
}

void TClientF::ClientSocket1Disconnect(TObject *, TCustomWinSocket *)
{
    Prisutni.Clear();
    PrikaziPrisutne();
}

void TClientF::PrisutniButtonClick(TObject *)
{
    PrisutniLista->SetVisible(PrisutniButton->isChecked());
    ChatSettings::SetShowPresent(PrisutniButton->isChecked());
}

void TClientF::PrikaziPrisutne()
{
    if (!Prisutni.Changed)
        return;
    Prisutni.Changed = false;
    PrisutniLista->SetItems(Prisutni.Present());
}
