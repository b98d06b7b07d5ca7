#include "client/ClientForma.h"

#include "protocol/ChatCommand.h"
#include "protocol/ChatName.h"
#include "protocol/ChatPort.h"
#include "client/ChatSettings.h"
#include "protocol/CodePage.h"
#include "client/DesktopNotifier.h"
#include "protocol/HistoryLine.h"
#include "protocol/LineSplitter.h"
#include "client/PassphraseDialog.h"
#include "client/PassphraseKeyring.h"
#include "protocol/RelayLine.h"
#include "client/ServerPins.h"
#include "core/discovery/ServiceBrowser.h"
#include "client/TAddressCompleter.h"
#include "toolkit/TButton.h"
#include "core/net/TClientSocket.h"
#include "core/net/TCustomWinSocket.h"
#include "toolkit/TEdit.h"
#include "toolkit/TLabel.h"
#include "toolkit/TListBox.h"
#include "toolkit/TMemo.h"
#include "toolkit/TPanel.h"
#include "core/base/TTimer.h"
#include "client/TrustDialog.h"

#include <QDateTime>

#include <algorithm>

const QString TClientF::KrajIstorije(24, QChar(0x2500));

TClientF::TClientF(quint16 port, quint16 tlsPort)
    : tlsPort(tlsPort)
{
    SetCaption(tr("Chat client", "window title"));
    SetClientSize(488, 263);
    SetDesignPosition(23, 101);
    SetDesignFont(QStringLiteral("Microsoft Sans Serif"), -11);
    OnCreate = Bind(this, &TClientF::FormCreate);
    OnActivate = Bind(this, &TClientF::FormActivate);
    CloseOnShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    Panel1 = new TPanel(this);
    AlignTop(Panel1, 33);

    Label1 = new TLabel(Panel1);
    Label1->SetBounds(16, 14, 74, 13);
    Label1->SetCaption(tr("Adresa servera:"));

    Edit1 = new TEdit(Panel1);
    Edit1->SetBounds(101, 6, 121, 21);

    KonekcijaButton = new TButton(Panel1);
    KonekcijaButton->SetBounds(240, 2, 75, 25);
    KonekcijaButton->SetCaption(tr("Konekcija", "button: connect or disconnect"));
    KonekcijaButton->OnClick = Bind(this, &TClientF::KonekcijaButtonClick);
    // After OnClick: the click has set Active by then.
    connect(KonekcijaButton, &QPushButton::clicked, this, [this] { KonekcijaButtonAfterClick(KonekcijaButton); });

    LogTekst = new TMemo(this);
    AlignClient(LogTekst);
    LogTekst->SetReadOnly(true);
    LogTekst->SetScrollBars(ssVertical);
    LogTekst->SetTimeStamps(true);
    connect(LogTekst, &TMemo::LineAdded, this, &TClientF::LogTekstLineAdded);

    PrisutniLista = new TListBox(this);
    AlignRight(PrisutniLista, 110);
    PrisutniLista->SetVisible(ChatSettings::ShowPresent());

    ZastitaLabel = new TLabel(Panel1);
    ZastitaLabel->SetBounds(320, 10, 78, 13);

    PrisutniButton = new TButton(Panel1);
    PrisutniButton->SetBounds(400, 2, 75, 25);
    PrisutniButton->SetCaption(tr("Prisutni", "button: shows the list of who is here"));
    PrisutniButton->setCheckable(true);
    PrisutniButton->setChecked(PrisutniLista->Visible());
    PrisutniButton->OnClick = Bind(this, &TClientF::PrisutniButtonClick);
    // A double click or Enter, so it takes the focus as the input does.
    PrisutniLista->setFocusPolicy(Qt::StrongFocus);
    connect(PrisutniLista, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { PrisutniListaActivated(item->text()); });

    Unos = new TEdit(this);
    AlignBottom(Unos, 21);
    Unos->OnKeyUp = Bind(this, &TClientF::UnosKeyUp);

    setTabOrder(Edit1, KonekcijaButton);
    setTabOrder(KonekcijaButton, LogTekst);
    setTabOrder(LogTekst, Unos);
    setTabOrder(Unos, PrisutniLista);

    ClientSocket1 = new TClientSocket(this);
    // The address that last connected, the design's one the first time.
    ClientSocket1->Address = ChatSettings::Address();
    ClientSocket1->Port = port;
    ClientSocket1->OnRead = Bind(this, &TClientF::ClientSocket1Read);
    ClientSocket1->OnConnect = Bind(this, &TClientF::ClientSocket1Connect);
    ClientSocket1->OnDisconnect = Bind(this, &TClientF::ClientSocket1Disconnect);
    ClientSocket1->OnError = Bind(this, &TClientF::ClientSocket1Error);
    ClientSocket1->OnCertificate = Bind(this, &TClientF::ClientSocket1Certificate);
    Pitanje = new TrustDialog(this);
    connect(Pitanje, &TrustDialog::Answered, this, &TClientF::PitanjeAnswered);

    ServerList = new TAddressCompleter(Edit1);
    ServerBrowser = new ServiceBrowser(this);
    connect(ServerBrowser, &ServiceBrowser::Found, this, &TClientF::ServerBrowserFound);
    connect(ServerBrowser, &ServiceBrowser::Lost, this, &TClientF::ServerBrowserLost);

    PonovnoPovezivanje = new TTimer(this);
    PonovnoPovezivanje->SetEnabled(false);
    PonovnoPovezivanje->OnTimer = Bind(this, &TClientF::PonovnoPovezivanjeTimer);

    Obavestenja = new DesktopNotifier(this);
    LozinkaDijalog = new PassphraseDialog(this);
    connect(LozinkaDijalog, &PassphraseDialog::Given, this, &TClientF::LozinkaUneta);
    connect(LozinkaDijalog, &PassphraseDialog::Refused, this, [this] {
        ZapisiStanje(tr("Lozinka nije poslata: server vas ne pušta u sobu."));
    });
    Kljucevi = new PassphraseKeyring(this);
    connect(Kljucevi, &PassphraseKeyring::Found, this, &TClientF::LozinkaNadjena);
    connect(Kljucevi, &PassphraseKeyring::Kept, this, &TClientF::LozinkaZapamcena);
    paznja.setSingleShot(true);
    paznja.setInterval(PaznjaMs);
    connect(&paznja, &QTimer::timeout, this, &TClientF::PaznjaTimer);

    DoCreate();
}

TClientF::~TClientF() = default;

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
        // Such a server ends its lines with CR LF: a separator inside one
        // belongs to the sender's line.
        if (ServerLinije) {
            Socket->Splitter.SetEnds(LineSplitter::Ends::LfCr);
            Predstavi();
        }
    }
    // A server that ends its lines may split one over two reads; an old
    // one sends a read per line.
    for (QString Linija : Socket->Splitter.Split(Tekst, !ServerLinije)) {
        if (ServerLinije && !SacuvaniRed(Linija))
            continue;
        for (const QString &Red : ServerLinije ? RelayLine::Pieces(Linija) : QStringList{Linija}) {
            SamoTlsRed(Red);
            if (!ServerLinije) {
                svojRed = OwnLine(Red);
                LogTekst->Lines.Add(Red);
                svojRed = false;
                continue;
            }
            if (!LozinkaRed(Red) && !ImeZauzeto(Red))
                PrikaziRed(Red);
        }
    }
    if (!Prisutni.OwnNameChanged.isEmpty())
        ImePotvrdjeno(std::exchange(Prisutni.OwnNameChanged, {}));
    PrikaziPrisutne();
}

// What a server that keeps the conversation sent since this window's
// last line, asked for once: on connecting, and again once let in.
void TClientF::TraziPropusteno()
{
    poslePoslato = ovaIstorija->Cuva;
    trazenoPosle = poslePoslato ? ovaIstorija->PoslednjaPoruka : -1;
    if (poslePoslato)
        PosaljiRed(HistoryLine::CatchUp(ovaIstorija->PoslednjaPoruka));
}

void TClientF::Predstavi()
{
    // From now on its live kept lines come numbered, so that the next
    // connection can ask for what came after them. An old server would
    // relay the command as text.
    if (!poslePoslato) {
        poslePoslato = true;
        PosaljiRed(HistoryLine::CatchUp());
    }
    const QString Ime = ChatSettings::Name();
    if (!Ime.isEmpty()) {
        zapamcenoIme = trazenoIme = Ime;
        pokusajImena = 1;
        PosaljiRed(ChatCommand::Rename(Ime));
    }
}

// A server that takes only encrypted connections names its TLS port: the
// next connect to it goes there (and asks about its certificate, as any).
void TClientF::SamoTlsRed(const QString &Red)
{
    QStringView Tekst;
    quint16 Port = 0;
    if (!ClientSocket1->Encrypted() && RelayLine::ParseError(Red, Tekst) && ChatCommand::ParseTlsOnly(Tekst, Port))
        SamoTls.insert(ClientSocket1->HostAndPort(), Port);
}

// The server's word on the passphrase; any other line after one went out
// means it let this window in.
bool TClientF::LozinkaRed(const QString &Red)
{
    QStringView Tekst;
    const bool Greska = RelayLine::ParseError(Red, Tekst);
    if (Greska && Tekst == ChatCommand::PassphraseNeeded()) {
        napolju = true;
        ZapisiStanje(tr("Server traži lozinku."));
        // This window's reconnect, or one the keyring keeps.
        if (lozinkaServer == ClientSocket1->HostAndPort() && !lozinka.isEmpty())
            PosaljiLozinku(lozinka, lozinkaIzKljuceva);
        else if (!bezKljuceva)
            Kljucevi->Look(ClientSocket1->HostAndPort());
        else
            PitajLozinku(QString());
        return true;
    }
    if (!lozinkaPoslata)
        return false;
    if (Greska && Tekst == ChatCommand::PassphraseWrong()) {
        lozinkaPoslata = false;
        ZapisiStanje(tr("Pogrešna lozinka."));
        // A kept one that no longer opens the room is of no use.
        if (lozinkaIzKljuceva)
            Kljucevi->Forget(lozinkaServer);
        lozinka.clear();
        lozinkaIzKljuceva = false;
        PitajLozinku(tr("Pogrešna lozinka; pokušajte ponovo."));
        return true;
    }
    lozinkaPoslata = napolju = false;
    // Let in by one typed by hand, the question is answered too.
    LozinkaDijalog->hide();
    if (std::exchange(zapamtiLozinku, false))
        Kljucevi->Keep(lozinkaServer, lozinka);
    return false;
}

void TClientF::PitajLozinku(const QString &Zasto)
{
    // From the message loop, never from inside the socket's handler.
    QTimer::singleShot(0, this, [this, Zasto] {
        if (ClientSocket1->Active())
            LozinkaDijalog->Ask(ClientSocket1->HostAndPort(), Zasto, !bezKljuceva);
    });
}

void TClientF::LozinkaUneta(const QString &Lozinka, bool Zapamti)
{
    if (!ClientSocket1->Active())
        return;
    PosaljiLozinku(Lozinka, false);
    zapamtiLozinku = Zapamti && !bezKljuceva;
}

void TClientF::LozinkaNadjena(const QString &Server, const QString &Lozinka, const QString &Zasto)
{
    if (Server != ClientSocket1->HostAndPort() || !ClientSocket1->Active())
        return;
    if (!Zasto.isEmpty()) {
        bezKljuceva = true;
        ZapisiStanje(tr("Lozinka se ne može zapamtiti: %1.").arg(Zasto));
    }
    if (Lozinka.isEmpty())
        PitajLozinku(QString());
    else
        PosaljiLozinku(Lozinka, true);
}

void TClientF::LozinkaZapamcena(const QString &, const QString &Zasto)
{
    if (Zasto.isEmpty()) {
        ZapisiStanje(tr("Lozinka je zapamćena u ključevima radne površine."));
        return;
    }
    bezKljuceva = true;
    ZapisiStanje(tr("Lozinka nije zapamćena: %1.").arg(Zasto));
}

void TClientF::PosaljiLozinku(const QString &Lozinka, bool IzKljuceva)
{
    lozinkaServer = ClientSocket1->HostAndPort();
    lozinka = Lozinka;
    lozinkaIzKljuceva = IzKljuceva;
    lozinkaPoslata = true;
    zapamtiLozinku = false;
    // Never shown: the log has only what the server sends.
    PosaljiRed(ChatCommand::GivePassphrase(Lozinka));
    TraziPropusteno();
    Predstavi();
}

// A line of a server that speaks lines: private ones and those that
// mention this client's name set apart.
void TClientF::PrikaziRed(const QString &Red)
{
    quint32 Od = 0, Za = 0;
    QStringView Tekst;
    const bool Privatan = RelayLine::ParsePrivate(Red, Od, Za, Tekst);
    svojRed = Privatan ? Prisutni.KnowsOwn() && Od == Prisutni.Own() : OwnNumberLine(Red);
    const bool Pominjanje = !Privatan && !svojRed && Pominje(Red);
    const QString Prikaz = Prisutni.Take(Red);
    hitanRed = (Privatan || Pominjanje) && !svojRed;
    if (Privatan)
        LogTekst->Lines.AddPrivate(Prikaz);
    else if (Pominjanje)
        LogTekst->Lines.AddHighlighted(Prikaz);
    else
        LogTekst->Lines.Add(Prikaz);
    svojRed = hitanRed = false;
}

// Whether a peer's line has this client's name in it as a word, in any case.
bool TClientF::Pominje(const QString &Red) const
{
    quint32 Broj = 0;
    QStringView Tekst;
    if (!Prisutni.KnowsOwn() || !RelayLine::ParseText(Red, Broj, Tekst))
        return false;
    const QString Ime = Prisutni.NameOf(Prisutni.Own());
    if (Ime == RelayLine::Number(Prisutni.Own()))
        return false;
    const auto slovo = [](QStringView t, qsizetype i) { return i >= 0 && i < t.size() && t.at(i).isLetterOrNumber(); };
    for (qsizetype i = Tekst.indexOf(Ime, 0, Qt::CaseInsensitive); i >= 0;
         i = Tekst.indexOf(Ime, i + 1, Qt::CaseInsensitive))
        if (!slovo(Tekst, i - 1) && !slovo(Tekst, i + Ime.size()))
            return true;
    return false;
}

// The name this window gave by itself is taken: the next one is tried,
// and the user told so.
bool TClientF::ImeZauzeto(const QString &Red)
{
    QStringView Tekst;
    if (trazenoIme.isEmpty() || !RelayLine::ParseError(Red, Tekst) || Tekst != ChatName::Taken(trazenoIme))
        return false;
    const QString Zauzeto = std::exchange(trazenoIme, {});
    if (++pokusajImena > NajviseImena) {
        ZapisiStanje(tr("Ime „%1“ je zauzeto, kao i „%1 (2)“ do „%1 (%2)“; promenite ga sa %3.")
                         .arg(zapamcenoIme)
                         .arg(NajviseImena)
                         .arg(ChatCommand::Rename(tr("IME", "stands for a name in the command that sets it"))));
        return true;
    }
    const QString Dodatak = QStringLiteral(" (%1)").arg(pokusajImena);
    // Within the longest name, with the number whole.
    trazenoIme = ChatRoster::FirstCharacters(zapamcenoIme, ChatName::MaxLength - Dodatak.size()).trimmed().toString()
                 + Dodatak;
    ZapisiStanje(tr("Ime „%1“ je zauzeto; pokušavam „%2“.").arg(Zauzeto, trazenoIme));
    PosaljiRed(ChatCommand::Rename(trazenoIme));
    return true;
}

void TClientF::ImePotvrdjeno(const QString &Ime)
{
    // A name of its own it got instead of the remembered one is not
    // remembered: next time that one may be free.
    const bool Zamena = !trazenoIme.isEmpty() && Ime == trazenoIme && pokusajImena > 1;
    trazenoIme.clear();
    if (Zamena) {
        ZapisiStanje(tr("Ovde se zovete „%1“, jer je „%2“ zauzeto.").arg(Ime, zapamcenoIme));
        return;
    }
    ChatSettings::SetName(Ime);
}

void TClientF::PrisutniListaActivated(const QString &Ime)
{
    Unos->SetText(ChatCommand::Private(Ime, QString()));
    Unos->setFocus();
}

void TClientF::UnosKeyUp(TObject *, WORD &Key, TShiftState)
{
    if (Key != 13)
        return;
    // Typed by hand while outside, it goes as the dialog's would.
    QString Dato;
    if (napolju && ChatCommand::ParsePassphrase(Unos->Text(), Dato) && !Dato.isEmpty()) {
        Unos->SetText(QString());
        PosaljiLozinku(Dato, false);
        return;
    }
    // To a server that ends its lines, every line ends, so two sends never
    // join into one line.
    ClientSocket1->Socket.SendText(CodePage::ToAnsi(Unos->Text())
                                   + (ServerLinije && !Unos->Text().isEmpty() ? RelayLine::End : ""));
    Unos->SetText(QString());
}

void TClientF::KonekcijaButtonClick(TObject *)
{
    ClientSocket1->Address = Edit1->Text();
    if (!ClientSocket1->Active())
        PripremiVezu();
    ClientSocket1->SetActive(!ClientSocket1->Active());
}

// Where the server at the typed address offers TLS and what is known of
// its certificate, before each connect. Only that server's own word
// counts: its refusal of plain connections, its announcement, or a TLS
// server reached through that very address before; a port assumed for
// another address (the window's own TLS port, another server's) is never
// tried. A pinned server gets TLS or nothing.
void TClientF::PripremiVezu()
{
    QString Host;
    quint16 Port = 0;
    kljuc.clear();
    adresaKljuc.clear();
    objavljenOtisak.clear();
    ClientSocket1->TlsPort = 0;
    ClientSocket1->TlsRequired = false;
    ClientSocket1->TlsRequiredWhy.clear();
    // Plain connections only; or an address that is not valid, the
    // socket's to refuse.
    if (tlsPort == 0 || !TClientSocket::SplitAddress(ClientSocket1->Address, ClientSocket1->Port, Host, Port))
        return;
    adresaKljuc = ServerPins::Key(Host, Port);
    // What its plain port said just now comes first; an announcement of
    // another TLS port does not vouch for this one.
    quint16 Tls = SamoTls.value(TClientSocket::HostAndPort(Host, Port), 0);
    for (const Objava &O : std::as_const(Objave)) {
        if (O.Host == Host && O.Port == Port && O.TlsPort != 0 && (Tls == 0 || Tls == O.TlsPort)) {
            Tls = O.TlsPort;
            objavljenOtisak = O.Otisak;
            break;
        }
    }
    if (Tls == 0)
        Tls = ServerPins::TlsPort(adresaKljuc);
    if (Tls == 0)
        return;
    ClientSocket1->TlsPort = Tls;
    kljuc = ServerPins::Key(Host, Tls);
    const QString Zapamcen = ServerPins::Fingerprint(kljuc);
    if (Zapamcen.isEmpty())
        return;
    ClientSocket1->TlsRequired = true;
    ClientSocket1->TlsRequiredWhy =
        tr("Ovaj server je ranije imao šifrovanu vezu (zapamćen je otisak njegovog sertifikata, "
                       "%1), pa se bez šifrovanja ne povezuje. Ako server zaista više ne nudi šifrovanu vezu, "
                       "uklonite zapamćeni otisak: u datoteci %2, u odeljku [otisci], obrišite red koji počinje sa „%3“.")
            .arg(Zapamcen, ServerPins::File(), ServerPins::FileLine(kljuc));
}

// The certificate is the right one: pinned, and the typed address tied to
// this TLS port, so that its next connect needs no announcement.
void TClientF::Poveri(const QString &Otisak)
{
    ServerPins::Pin(kljuc, Otisak);
    ServerPins::SetTlsPort(adresaKljuc, ClientSocket1->TlsPort);
    ClientSocket1->Trust();
}

void TClientF::ClientSocket1Certificate(TObject *, const QString &Fingerprint)
{
    const QString Zapamcen = ServerPins::Fingerprint(kljuc);
    if (!Zapamcen.isEmpty()) {
        if (Fingerprint == Zapamcen) {
            Poveri(Fingerprint);
            return;
        }
        ClientSocket1->Refuse(
            tr("Upozorenje: server %1 pokazuje drugi sertifikat nego ranije, pa veza nije "
                           "uspostavljena. Zapamćeni otisak: %2. Otisak koji server sada pokazuje: %3. Neko "
                           "možda presreće vezu. Ako je sertifikat servera zaista promenjen (proverite kod "
                           "onoga ko vodi server), uklonite zapamćeni otisak: u datoteci %4, u odeljku "
                           "[otisci], obrišite red koji počinje sa „%5“, pa se ponovo povežite.")
                .arg(kljuc, Zapamcen, Fingerprint, ServerPins::File(), ServerPins::FileLine(kljuc)));
        return;
    }
    if (!objavljenOtisak.isEmpty()) {
        // What the server announces on the network vouches for it.
        if (Fingerprint.compare(objavljenOtisak, Qt::CaseInsensitive) == 0) {
            Poveri(Fingerprint);
            return;
        }
        ClientSocket1->Refuse(
            tr("Upozorenje: server %1 pokazuje sertifikat sa otiskom %2, a na mreži je za njega "
                           "objavljen otisak %3, pa veza nije uspostavljena. Neko možda presreće vezu ili se "
                           "predstavlja kao server.")
                .arg(kljuc, Fingerprint, objavljenOtisak.toUpper()));
        return;
    }
    // Asked from the message loop, never from inside the socket's handler;
    // the connection reads nothing meanwhile.
    QMetaObject::invokeMethod(this, [this, Fingerprint] {
        if (ClientSocket1->Asking() && ClientSocket1->Fingerprint() == Fingerprint)
            Pitanje->Ask(kljuc, Fingerprint);
    }, Qt::QueuedConnection);
}

void TClientF::PitanjeAnswered(bool Veruje)
{
    if (!ClientSocket1->Asking())
        return;
    if (Veruje) {
        Poveri(ClientSocket1->Fingerprint());
        return;
    }
    PonovnoPovezivanje->SetEnabled(false);
    Automatski = false;
    ZapisiStanje(tr("Otisak servera %1 nije prihvaćen; veza nije uspostavljena.").arg(kljuc));
    ClientSocket1->SetActive(false);
}

void TClientF::ServerBrowserFound(const QString &Name, const QString &Host, quint16 Port, const QString &Fingerprint,
                                  quint16 TlsPort)
{
    Objave.insert(Name, Objava{Host, Port, Fingerprint, TlsPort});
    ServerList->Add(Name, Host + QStringLiteral(":") + QString::number(Port));
    OfferOnlyServer();
}

void TClientF::ServerBrowserLost(const QString &Name)
{
    Objave.remove(Name);
    ServerList->Remove(Name);
    OfferOnlyServer();
}

void TClientF::OfferOnlyServer()
{
    // The one server there is, unless the user has typed an address.
    if (ServerList->Count() == 1 && !ServerList->Typed())
        Edit1->SetText(ServerList->Address(0));
}

void TClientF::KonekcijaButtonAfterClick(TObject *)
{
    // A click takes over from the automatic attempts: it connects or
    // disconnects, and a connect that fails now is shown in a box.
    PonovnoPovezivanje->SetEnabled(false);
    Automatski = false;
    Pokusaj = 0;
}

void TClientF::ClientSocket1Connect(TObject *, TCustomWinSocket *)
{
    ServerPoznat = false;
    ServerLinije = false;
    // A new connection starts a new splitter.
    ClientSocket1->Socket.Connection()->Splitter.SetLimit(NajduziRed);
    Prisutni.Clear();
    PrikaziPrisutne();
    const bool Sifrovano = ClientSocket1->Encrypted();
    ZastitaLabel->SetCaption(Sifrovano ? tr("šifrovano") : tr("nešifrovano"));
    // Named with the address reached: the TLS port, or the plain one.
    ZastitaLabel->setToolTip(Sifrovano ? tr("Veza sa %1 je šifrovana (TLS); otisak sertifikata servera: %2.")
                                             .arg(ClientSocket1->HostAndPort(), ClientSocket1->Fingerprint())
                                       : tr("Veza sa %1 nije šifrovana: server na ovoj adresi ne nudi TLS ili "
                                            "to nije rekao (objavom na mreži, odbijanjem nešifrovanih veza ili "
                                            "sertifikatom zapamćenim za ovu adresu), pa svako na mreži može da "
                                            "čita razgovor.")
                                             .arg(ClientSocket1->HostAndPort()));
    ZapisiStanje(Sifrovano ? tr("Povezano sa %1 (šifrovano, otisak %2).")
                                 .arg(ClientSocket1->HostAndPort(), ClientSocket1->Fingerprint())
                           : tr("Povezano sa %1 (nešifrovano).").arg(ClientSocket1->HostAndPort()));
    svojPrefiks.clear();
    lozinkaPoslata = zapamtiLozinku = napolju = false;
    Pokusaj = 0;
    istorijaPrikazana = false;
    // Before anything else on the connection: a server that keeps the
    // conversation then sends only what this window has not shown.
    ovaIstorija = &Istorije[ClientSocket1->HostAndPort()];
    TraziPropusteno();
    ChatSettings::SetAddress(ClientSocket1->Address);
    // The user clicked to chat: typing goes to the input line, not to the
    // button (where Space would disconnect).
    if (!Automatski)
        Unos->setFocus();
    Automatski = false;
}

void TClientF::ClientSocket1Disconnect(TObject *, TCustomWinSocket *)
{
    ZastitaLabel->SetCaption(QString());
    ZastitaLabel->setToolTip(QString());
    Prisutni.Clear();
    PrikaziPrisutne();
    const QString Uzrok = ClientSocket1->Cause();
    const QString Veza = tr("Veza sa %1 je prekinuta").arg(ClientSocket1->HostAndPort());
    // Closed with the button: that is all.
    if (Uzrok.isEmpty()) {
        ZapisiStanje(Veza + u'.');
        return;
    }
    Pokusaj = 0;
    ZapisiStanje(QStringLiteral("%1: %2. %3").arg(Veza, Uzrok, ZakaziPokusaj()));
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

void TClientF::ClientSocket1Error(TObject *, const QString &Message, bool &Handled)
{
    // The server asked about has gone: so has the question.
    Pitanje->Cancel();
    // A connect the user asked for fails in a box; the automatic ones in
    // the log, each followed by the next.
    if (!Automatski)
        return;
    Handled = true;
    Automatski = false;
    ZapisiStanje(Message + u' ' + ZakaziPokusaj());
}

void TClientF::PonovnoPovezivanjeTimer(TObject *)
{
    PonovnoPovezivanje->SetEnabled(false);
    if (ClientSocket1->Active())
        return;
    Automatski = true;
    ZapisiStanje(tr("Ponovno povezivanje sa %1…").arg(ClientSocket1->HostAndPort()));
    // The address that was connected, even if the field has changed since,
    // under the same rules: a pinned server gets TLS or nothing.
    PripremiVezu();
    ClientSocket1->SetActive(true);
}

QString TClientF::ZakaziPokusaj()
{
    const int Sekundi = std::min(NajduzeCekanje, 1 << std::min(Pokusaj, 5));
    ++Pokusaj;
    PonovnoPovezivanje->SetInterval(Sekundi * 1000);
    PonovnoPovezivanje->SetEnabled(true);
    return tr("Novi pokušaj za %1 s.").arg(Sekundi);
}

void TClientF::ZapisiStanje(const QString &Tekst)
{
    pisemStanje = true;
    LogTekst->Lines.Add(Tekst);
    pisemStanje = false;
}

// What this client sent, or its own name coming back.
bool TClientF::OwnNumberLine(const QString &Line) const
{
    if (!Prisutni.KnowsOwn())
        return false;
    quint32 Imenovan = 0;
    QStringView Ime;
    return Line.startsWith(RelayLine::Number(Prisutni.Own()) + u':')
           || (RelayLine::ParseNamed(Line, Imenovan, Ime) && Imenovan == Prisutni.Own());
}

// For a server of the old format, which names no connection to itself.
bool TClientF::OwnLine(const QString &Line)
{
    QString Red = Line;
    while (Red.endsWith(u'\n') || Red.endsWith(u'\r'))
        Red.chop(1);
    if (svojPrefiks.isEmpty()) {
        // The first line that ends in what was sent last, behind a
        // "N: " prefix, tells this connection's number.
        const QString Poslato = CodePage::Decoder().ToWide(ClientSocket1->LastSent());
        if (Poslato.isEmpty() || !Red.endsWith(QStringLiteral(": ") + Poslato))
            return false;
        svojPrefiks = Red.left(Red.size() - Poslato.size());
        return true;
    }
    return Red.startsWith(svojPrefiks);
}

void TClientF::PosaljiRed(const QString &Red)
{
    ClientSocket1->Socket.SendText(CodePage::ToAnsi(Red) + RelayLine::End);
}

namespace {

// What a server that numbers anew shows of itself is a newcomer's history
// (100 lines); more than this is no such thing, and is not kept waiting.
constexpr qsizetype StartedOverLines = 1000;

}

// The lines of a kept conversation: a history line is shown (or dropped,
// if it was shown before) and a numbered live line loses its number.
// False when nothing is left to show as a live line.
bool TClientF::SacuvaniRed(QString &Red)
{
    Istorija &Server = *ovaIstorija;
    if (const auto Stari = HistoryLine::ParseKept(Red)) {
        if (trazenoPosle >= 0 && Stari->Number <= trazenoPosle) {
            if (ispodTrazenog.size() < StartedOverLines)
                ispodTrazenog.append({Stari->TimeMs, Stari->Line});
            return false;
        }
        if (Stari->Number > Server.PoslednjaPoruka) {
            Server.PoslednjaPoruka = Stari->Number;
            PrikaziIstoriju(Stari->TimeMs, Stari->Line);
        }
        return false;
    }
    if (const auto Kraj = HistoryLine::ParseEnd(Red)) {
        Server.Cuva = true;
        if (*Kraj < trazenoPosle)
            for (const auto &[VremeMs, Stari] : std::as_const(ispodTrazenog))
                PrikaziIstoriju(VremeMs, Stari);
        ispodTrazenog.clear();
        trazenoPosle = -1;
        // Everything up to it was sent before it. A lower number than the
        // window's: the server started over without its history.
        Server.PoslednjaPoruka = *Kraj;
        if (istorijaPrikazana) {
            istorijaPrikazana = false;
            pisemIstoriju = true;
            LogTekst->Lines.AddDimmed(KrajIstorije);
            pisemIstoriju = false;
        }
        return false;
    }
    if (const auto Novi = HistoryLine::ParseNumbered(Red)) {
        if (Novi->Number <= Server.PoslednjaPoruka)
            return false;
        Server.PoslednjaPoruka = Novi->Number;
        Red = Novi->Line;
    }
    return true;
}

// With its own time, local, and the date when it is not today's; the
// roster is not touched, since these are the past.
void TClientF::PrikaziIstoriju(qint64 VremeMs, const QString &Red)
{
    const QDateTime Vreme = QDateTime::fromMSecsSinceEpoch(VremeMs);
    const QString Kada = Vreme.date() == QDate::currentDate()
                             ? Vreme.toString(QStringLiteral("HH:mm"))
                             : Vreme.toString(tr("dd.MM.yyyy. HH:mm", "QDateTime format of a kept line not today's"));
    istorijaPrikazana = true;
    pisemIstoriju = true;
    LogTekst->Lines.AddDimmed(Kada + u' ' + Red);
    pisemIstoriju = false;
}

void TClientF::LogTekstLineAdded(const QString &Line)
{
    // The window's own state lines, this client's own lines and the
    // history ask for no attention.
    if (pisemStanje || svojRed || pisemIstoriju || isActiveWindow())
        return;
    ++Neprocitano;
    // Counted per line, told in a while: a flood of lines would otherwise
    // retitle the window and call the window manager for each.
    if (hitanRed || !obavestenjeHitno) {
        zaObavestenje = Line;
        obavestenjeHitno = hitanRed;
    }
    hitno = hitno || hitanRed;
    if (!paznja.isActive())
        paznja.start();
}

void TClientF::PaznjaTimer()
{
    if (isActiveWindow())
        return;
    SetCaption(tr("(%1) Chat client", "window title with the count of unread lines").arg(Neprocitano));
    // The window manager keeps a request until the window is active: once
    // an absence is enough, but a private line or a mention asks anew.
    if (hitno || !upozoren)
        Alert();
    upozoren = true;
    hitno = false;
    Obavestenja->Notify(tr("Chat client", "window title"), zaObavestenje.trimmed(), obavestenjeHitno);
    zaObavestenje.clear();
    obavestenjeHitno = false;
}

void TClientF::FormActivate(TObject *)
{
    Neprocitano = 0;
    paznja.stop();
    hitno = upozoren = obavestenjeHitno = false;
    zaObavestenje.clear();
    SetCaption(tr("Chat client", "window title"));
}
