<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="sr">
<context>
    <name>AddressCaption</name>
    <message>
        <source>Adresa: %1 port:%2</source>
        <translation>Address: %1 port:%2</translation>
    </message>
</context>
<context>
    <name>Brelvana</name>
    <message>
        <source>nema ekrana (promenljive DISPLAY i WAYLAND_DISPLAY nisu postavljene)</source>
        <translation>no display (neither DISPLAY nor WAYLAND_DISPLAY is set)</translation>
    </message>
    <message>
        <source>ekran „%1“ ne može da se otvori (DISPLAY=%1)</source>
        <translation>display “%1” cannot be opened (DISPLAY=%1)</translation>
    </message>
    <message>
        <source>%1: %2. Server bez prozora pokreće „%1 --headless“ ili „brelvana-relay“.
</source>
        <translation>%1: %2. To run the server without a window, use “%1 --headless” or “brelvana-relay”.
</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Upotreba: %1 [opcije]
%2

Opcije:
</source>
        <translation>Usage: %1 [options]
%2

Options:
</translation>
    </message>
    <message>
        <source>Brelvana: chat za lokalnu mrežu (server i klijent).</source>
        <translation>Brelvana: chat for a local network (server and client).</translation>
    </message>
    <message>
        <source>Brelvana: server za chat na lokalnoj mreži, bez prozora; dnevnik ide na standardni izlaz.</source>
        <translation>Brelvana: chat server for a local network, without a window; the log goes to standard output.</translation>
    </message>
    <message>
        <source>Kodna strana veza koje serveru ne šalju UTF-8, npr. ISO-8859-2 (podrazumevano windows-1250); klijent i --legacy-wire njome šalju i čitaju sve (podrazumevano sistemsko: %1).</source>
        <translation>Code page of the connections that do not send UTF-8 to the server, e.g. ISO-8859-2 (default windows-1250); the client and --legacy-wire send and read everything in it (default the system’s: %1).</translation>
    </message>
    <message>
        <source>Kodna strana veza koje ne šalju UTF-8, npr. ISO-8859-2 (podrazumevano windows-1250); uz --legacy-wire jedno kodiranje za sve veze (podrazumevano sistemsko: %1).</source>
        <translation>Code page of the connections that do not send UTF-8, e.g. ISO-8859-2 (default windows-1250); with --legacy-wire the one encoding of every connection (default the system’s: %1).</translation>
    </message>
    <message>
        <source>Prikazuje ovu pomoć.</source>
        <translation>Shows this help.</translation>
    </message>
    <message>
        <source>Prikazuje verziju.</source>
        <translation>Shows the version.</translation>
    </message>
    <message>
        <source>Port na kome server sluša i na koji se klijent povezuje (podrazumevano 23).</source>
        <translation>The port the server listens on and the client connects to (default 23).</translation>
    </message>
    <message>
        <source>Port na kome server sluša (podrazumevano 23; zanemaruje se kad systemd preda utičnice).</source>
        <translation>The port the server listens on (default 23; ignored when systemd hands over the sockets).</translation>
    </message>
    <message>
        <source>Dopisuje svaki red dnevnika servera, s datumom i vremenom, u datoteku FILE; SIGHUP je ponovo otvara (za logrotate).</source>
        <translation>Appends every line of the server’s log, with its date and time, to the file FILE; SIGHUP reopens it (for logrotate).</translation>
    </message>
    <message>
        <source>Server se ne objavljuje na lokalnoj mreži (DNS-SD).</source>
        <translation>The server does not announce itself on the local network (DNS-SD).</translation>
    </message>
    <message>
        <source>Stari oblik poruka na mreži: bez kraja reda, bez imena i pozdrava, bez Telneta, jedno kodiranje za sve, za klijente kojima je potreban.</source>
        <translation>The old wire format: no line ends, no names and no greeting, no Telnet, one encoding for everyone, for clients that need it.</translation>
    </message>
    <message>
        <source>Koliko redova u sekundi jedna veza sme da pošalje posle prvih %1 (podrazumevano %2; promene imena: %3, pa jedna na %4 s). Ostatak čeka, ništa se ne odbacuje; 0 isključuje.</source>
        <translation>How many lines a second one connection may send after the first %1 (default %2; renames: %3, then one every %4 s). The rest waits, nothing is dropped; 0 turns it off.</translation>
    </message>
    <message>
        <source>Koliko bajtova u sekundi jedna veza sme da natera server da pošalje, zbirno svima koji to primaju, posle prvih %1 (podrazumevano %2); 0 isključuje.</source>
        <translation>How many bytes a second one connection may make the server send, summed over everyone who receives them, after the first %1 (default %2); 0 turns it off.</translation>
    </message>
    <message>
        <source>Najviše N otvorenih veza i N novih u minutu sa jedne adrese (podrazumevano %1); 0 isključuje. Lokalne adrese (127.0.0.0/8, ::1) su izuzete.</source>
        <translation>At most N open connections and N new ones a minute from one address (default %1); 0 turns it off. Loopback addresses (127.0.0.0/8, ::1) are exempt.</translation>
    </message>
    <message>
        <source>Ograničenje po adresi važi i za lokalne adrese.</source>
        <translation>The per-address limit applies to loopback addresses too.</translation>
    </message>
    <message>
        <source>Razgovor se čuva u datoteci FILE (SQLite; podrazumevano %1). Novi učesnik vidi poslednjih 100 poruka, a klijent koji se vrati dobija sve što je propustio.</source>
        <translation>The conversation is kept in the file FILE (SQLite; default %1). A newcomer sees the last 100 messages, and a client that comes back gets everything it missed.</translation>
    </message>
    <message>
        <source>$STATE_DIRECTORY/history.db, inače $XDG_STATE_HOME/brelvana/history.db</source>
        <translation>$STATE_DIRECTORY/history.db, otherwise $XDG_STATE_HOME/brelvana/history.db</translation>
    </message>
    <message>
        <source>Razgovor se ne čuva.</source>
        <translation>The conversation is not kept.</translation>
    </message>
    <message>
        <source>Poruke starije od N dana se brišu (podrazumevano %1).</source>
        <translation>Messages older than N days are deleted (default %1).</translation>
    </message>
    <message>
        <source>Najveća veličina datoteke istorije u MB; preko nje se brišu najstarije poruke (podrazumevano %1).</source>
        <translation>The largest size of the history file in MB; past it the oldest messages are deleted (default %1).</translation>
    </message>
    <message>
        <source>Pokreće server bez prozora; dnevnik ide na standardni izlaz.</source>
        <translation>Runs the server without a window; the log goes to standard output.</translation>
    </message>
    <message>
        <source>Otvara prozor servera odmah, bez izbora načina rada.</source>
        <translation>Opens the server window at once, without the mode chooser.</translation>
    </message>
    <message>
        <source>Otvara prozor klijenta odmah, bez izbora načina rada.</source>
        <translation>Opens a client window at once, without the mode chooser.</translation>
    </message>
    <message>
        <source>%1: %2
Sve opcije: %1 --help
</source>
        <translation>%1: %2
All options: %1 --help
</translation>
    </message>
    <message>
        <source>nepoznat argument „%1“.</source>
        <translation>unknown argument “%1”.</translation>
    </message>
    <message>
        <source>nepoznata opcija „%1“.</source>
        <translation>unknown option “%1”.</translation>
    </message>
    <message>
        <source>opcija „--%1“ ne prima vrednost.</source>
        <translation>option “--%1” takes no value.</translation>
    </message>
    <message>
        <source>opcija „--%1“ traži vrednost (--%1 %2).</source>
        <translation>option “--%1” needs a value (--%1 %2).</translation>
    </message>
    <message>
        <source>port „%1“ nije broj od 0 do 65535.</source>
        <translation>port “%1” is not a number from 0 to 65535.</translation>
    </message>
    <message>
        <source>nepoznato kodiranje „%1“ (primer: UTF-8, windows-1250, ISO-8859-2).</source>
        <translation>unknown encoding “%1” (for example: UTF-8, windows-1250, ISO-8859-2).</translation>
    </message>
    <message>
        <source>--headless i --server se isključuju.</source>
        <translation>--headless and --server exclude each other.</translation>
    </message>
    <message>
        <source>--client se isključuje sa --server i --headless.</source>
        <translation>--client excludes --server and --headless.</translation>
    </message>
    <message>
        <source>--log traži ime datoteke.</source>
        <translation>--log needs a file name.</translation>
    </message>
    <message>
        <source>--log važi samo uz --server ili --headless.</source>
        <translation>--log applies only with --server or --headless.</translation>
    </message>
    <message>
        <source>--%1 „%2“ nije broj od 0 do %3.</source>
        <translation>--%1 “%2” is not a number from 0 to %3.</translation>
    </message>
    <message>
        <source>--history i --no-history se isključuju.</source>
        <translation>--history and --no-history exclude each other.</translation>
    </message>
    <message>
        <source>--history traži ime datoteke.</source>
        <translation>--history needs a file name.</translation>
    </message>
    <message>
        <source>--history-days i --history-max-mb moraju biti veći od 0 (--no-history isključuje istoriju).</source>
        <translation>--history-days and --history-max-mb must be greater than 0 (--no-history turns the history off).</translation>
    </message>
    <message>
        <source>Soba traži lozinku, zapisanu u datoteci FILE (prvi red; kraj reda se ne računa): veza koja ne pošalje /lozinka LOZINKA ne vidi ništa i niko je ne čuje.</source>
        <translation>The room asks for a passphrase, written in FILE (the first line; the line end does not count): a connection that does not send /lozinka PASSPHRASE sees nothing and nobody hears it.</translation>
    </message>
    <message>
        <source>--passphrase-file traži ime datoteke.</source>
        <translation>--passphrase-file needs a file name.</translation>
    </message>
    <message>
        <source>Sertifikat za TLS (PEM), uz --key; bez njih server pravi svoj, samopotpisan, u fascikli stanja.</source>
        <translation>The TLS certificate (PEM), with --key; without them the server makes its own, self-signed, in its state folder.</translation>
    </message>
    <message>
        <source>Privatni ključ sertifikata (PEM, bez lozinke).</source>
        <translation>The certificate&apos;s private key (PEM, without a passphrase).</translation>
    </message>
    <message>
        <source>Server prima samo šifrovane veze: nešifrovanoj kaže gde je TLS port i zatvara je.</source>
        <translation>The server takes encrypted connections only: an unencrypted one is told where the TLS port is and closed.</translation>
    </message>
    <message>
        <source>Ispisuje otisak SHA-256 sertifikata za TLS (i pravi ga ako ga nema), pa završava.</source>
        <translation>Prints the SHA-256 fingerprint of the TLS certificate (making it if there is none), then ends.</translation>
    </message>
    <message>
        <source>--cert i --key idu zajedno (sertifikat i njegov ključ).</source>
        <translation>--cert and --key go together (the certificate and its key).</translation>
    </message>
    <message>
        <source>--cert i --key traže ime datoteke.</source>
        <translation>--cert and --key need a file name.</translation>
    </message>
    <message>
        <source>--require-tls traži TLS port (--tls-port N, ne 0).</source>
        <translation>--require-tls needs a TLS port (--tls-port N, not 0).</translation>
    </message>
    <message>
        <source>Port stranice za pregledač (HTTP i WebSocket; podrazumevano 8023; 0 isključuje obe stranice, i šifrovanu; any: bilo koji slobodan, dnevnik kaže koji).</source>
        <translation>The port of the page for browsers (HTTP and WebSocket; default 8023; 0 turns off both pages, the encrypted one too; any: any free one, the log says which).</translation>
    </message>
    <message>
        <source>Port za šifrovane veze (TLS; podrazumevano %1; 0 isključuje; any: bilo koji slobodan).</source>
        <translation>The port for encrypted connections (TLS; default %1; 0 turns it off; any: any free one).</translation>
    </message>
    <message>
        <source>Port šifrovane stranice za pregledač (HTTPS i WSS, uz TLS; podrazumevano %1; 0 isključuje; any: bilo koji slobodan).</source>
        <translation>The port of the encrypted page for browsers (HTTPS and WSS, with TLS; default %1; 0 turns it off; any: any free one).</translation>
    </message>
    <message>
        <source>Svi portovi slušaju samo na adresi ADDRESS (IPv4 ili IPv6, npr. 127.0.0.1); opcija se može ponoviti. Podrazumevano: sve adrese. Podrazumevani port koji ne može da se dobije (zauzet, ili ispod 1024 bez prava) server samo zapiše u dnevnik; zadati završava start.</source>
        <translation>Every port listens on ADDRESS only (IPv4 or IPv6, e.g. 127.0.0.1); the option may be repeated. Default: every address. A default port that cannot be had (taken, or below 1024 without the right) is only written to the log; a port given ends the start.</translation>
    </message>
    <message>
        <source>--%1 „%2“ nije broj od 0 do 65535 (ni any).</source>
        <translation>--%1 “%2” is not a number from 0 to 65535 (nor any).</translation>
    </message>
    <message>
        <source>--listen „%1“ nije adresa IPv4 ni IPv6 (npr. 127.0.0.1, ::1).</source>
        <translation>--listen “%1” is not an IPv4 or IPv6 address (e.g. 127.0.0.1, ::1).</translation>
    </message>
</context>
<context>
    <name>DroppedLinesNote</name>
    <message numerus="yes">
        <source>(izostavljen %1 red dnevnika)</source>
        <translation>
            <numerusform>(%1 log line left out)</numerusform>
            <numerusform>(%1 log lines left out)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>(izostavljena %1 reda dnevnika)</source>
        <translation>
            <numerusform>(%1 log line left out)</numerusform>
            <numerusform>(%1 log lines left out)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>(izostavljeno %1 redova dnevnika)</source>
        <translation>
            <numerusform>(%1 log line left out)</numerusform>
            <numerusform>(%1 log lines left out)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Fire</name>
    <message>
        <source>Nedostajalo je memorije (%1 puta).</source>
        <translation>Memory ran out (%1 times).</translation>
    </message>
</context>
<context>
    <name>HeadlessServer</name>
    <message>
        <source>Konekcija: %1</source>
        <comment>systemd&apos;s status line</comment>
        <translation>Connections: %1</translation>
    </message>
    <message>
        <source>--listen se ne primenjuje: systemd je predao utičnice (adrese su u ListenStream= jedinice .socket).</source>
        <translation>--listen does not apply: systemd handed over the sockets (their addresses are in the .socket unit's ListenStream=).</translation>
    </message>
</context>
<context>
    <name>HistoryStore</name>
    <message>
        <source>istorija: ne mogu da otvorim %1 (%2); radim bez istorije</source>
        <translation>history: cannot open %1 (%2); going on without history</translation>
    </message>
    <message>
        <source>baza je zaključana: koristi je drugi relej</source>
        <translation>the database is locked: another relay uses it</translation>
    </message>
    <message>
        <source>nema dozvole</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>sistem datoteka je samo za čitanje</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>deo putanje nije fascikla</source>
        <translation>part of the path is not a folder</translation>
    </message>
    <message>
        <source>to je fascikla, a ne datoteka</source>
        <translation>it is a folder, not a file</translation>
    </message>
    <message>
        <source>nema dozvole za upis</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>baza je oštećena</source>
        <translation>the database is damaged</translation>
    </message>
    <message>
        <source>disk je pun</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>datoteka ne može da se otvori</source>
        <translation>the file cannot be opened</translation>
    </message>
    <message>
        <source>to nije SQLite baza</source>
        <translation>it is not an SQLite database</translation>
    </message>
    <message>
        <source>fascikla %1 ne postoji</source>
        <translation>folder %1 does not exist</translation>
    </message>
    <message>
        <source>to nije obična datoteka</source>
        <translation>it is not a regular file</translation>
    </message>
    <message>
        <source>to je SQLite baza nečeg drugog, ne istorija releja</source>
        <translation>it is an SQLite database of something else, not a relay’s history</translation>
    </message>
    <message>
        <source>istorija je već otvorena: %1</source>
        <translation>the history is already open: %1</translation>
    </message>
    <message>
        <source>istorija: ne mogu da čitam %1 (%2)</source>
        <translation>history: cannot read %1 (%2)</translation>
    </message>
    <message>
        <source>nema Qt upravljača za SQLite (paket libqt6sql6-sqlite)</source>
        <translation>no Qt driver for SQLite (package libqt6sql6-sqlite)</translation>
    </message>
    <message>
        <source>napravila ju je novija verzija releja</source>
        <translation>a newer version of the relay made it</translation>
    </message>
    <message>
        <source>u njoj nema tabela istorije</source>
        <translation>it has no history tables</translation>
    </message>
    <message>
        <source>istorija: disk ne stiže, %1 redova nije upisano u %2</source>
        <translation>history: the disk cannot keep up, %1 lines were not written to %2</translation>
    </message>
    <message>
        <source>istorija: ne mogu da upišem u %1 (%2); čuvam redove i pokušavam ponovo</source>
        <translation>history: cannot write to %1 (%2); keeping the lines and trying again</translation>
    </message>
    <message>
        <source>istorija: ne mogu da skratim %1 (%2)</source>
        <translation>history: cannot trim %1 (%2)</translation>
    </message>
    <message>
        <source>obrisana</source>
        <translation>deleted</translation>
    </message>
    <message>
        <source>zamenjena drugom datotekom</source>
        <translation>replaced by another file</translation>
    </message>
    <message>
        <source>skraćena (%1 bajtova umesto %2)</source>
        <translation>truncated (%1 bytes instead of %2)</translation>
    </message>
    <message>
        <source>prepisana nečim što nije istorija</source>
        <translation>overwritten with something that is not a history</translation>
    </message>
    <message>
        <source>oštećena (%1)</source>
        <translation>damaged (%1)</translation>
    </message>
    <message>
        <source>(nije bilo šta da se skloni)</source>
        <translation>(there was nothing to move aside)</translation>
    </message>
    <message>
        <source>istorija: %1 je %2 dok je relej radio; loša je sklonjena u %3, ali nova ne može da se napravi: %4; čuvam %5 redova u memoriji i pokušavam ponovo</source>
        <translation>history: %1 was %2 while the relay ran; the bad one is moved aside to %3, but a new one cannot be made: %4; keeping %5 lines in memory and trying again</translation>
    </message>
    <message>
        <source>istorija: %1 je %2 dok je relej radio; loša je sklonjena u %3, a nova datoteka počinje sa %4 redova koje relej ima u memoriji</source>
        <translation>history: %1 was %2 while the relay ran; the bad one is moved aside to %3, and a new file starts with the %4 lines the relay has in memory</translation>
    </message>
    <message>
        <source>istorija: upis u %1 opet radi; upisano je %2 redova koji su čekali</source>
        <translation>history: writing to %1 works again; the %2 lines that waited are written</translation>
    </message>
    <message>
        <source>; %1 redova nije stalo u memoriju i nije upisano</source>
        <translation>; %1 lines did not fit in memory and were not written</translation>
    </message>
</context>
<context>
    <name>LogFile</name>
    <message>
        <source>ne mogu da otvorim dnevnik „%1“: %2</source>
        <translation>cannot open the log “%1”: %2</translation>
    </message>
    <message>
        <source>ne mogu da pokrenem upis dnevnika „%1“: %2</source>
        <translation>cannot start writing the log “%1”: %2</translation>
    </message>
</context>
<context>
    <name>PassphraseDialog</name>
    <message>
        <source>Lozinka servera</source>
        <translation>Server passphrase</translation>
    </message>
    <message>
        <source>Zapamti lozinku</source>
        <translation>Remember the passphrase</translation>
    </message>
    <message>
        <source>U redu</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Odustani</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Server %1 traži lozinku.</source>
        <translation>Server %1 asks for a passphrase.</translation>
    </message>
</context>
<context>
    <name>PassphraseFile</name>
    <message>
        <source>datoteka s lozinkom „%1“ %2</source>
        <translation>the passphrase file “%1” %2</translation>
    </message>
    <message>
        <source>ne može da se pročita: %1.</source>
        <translation>cannot be read: %1.</translation>
    </message>
    <message>
        <source>je preduga (najviše %1 bajtova).</source>
        <translation>is too long (at most %1 bytes).</translation>
    </message>
    <message>
        <source>je prazna.</source>
        <translation>is empty.</translation>
    </message>
    <message>
        <source>ima više od jednog reda: lozinka je jedan red.</source>
        <translation>has more than one line: the passphrase is one line.</translation>
    </message>
</context>
<context>
    <name>PassphraseGate</name>
    <message>
        <source>konekcija %1 čeka lozinku</source>
        <translation>connection %1 waits for the passphrase</translation>
    </message>
    <message>
        <source>konekcija %1 otišla bez lozinke</source>
        <translation>connection %1 left without the passphrase</translation>
    </message>
    <message>
        <source>konekcija %1: lozinka prihvaćena</source>
        <translation>connection %1: passphrase accepted</translation>
    </message>
    <message>
        <source>konekcija %1: pogrešna lozinka</source>
        <translation>connection %1: wrong passphrase</translation>
    </message>
    <message>
        <source>konekcija %1 puštena: lozinka nije stigla za %2 s</source>
        <translation>connection %1 let go: no passphrase within %2 s</translation>
    </message>
    <message>
        <source>konekcija %1: lozinka se proverava za %2 s (previše pokušaja s ove adrese)</source>
        <translation>connection %1: the passphrase is judged in %2 s (too many tries from this address)</translation>
    </message>
    <message>
        <source>konekcija %1: lozinka se proverava za %2 s (previše pokušaja iz ove mreže)</source>
        <translation>connection %1: the passphrase is judged in %2 s (too many tries from this network)</translation>
    </message>
    <message>
        <source>konekcija %1: lozinka se proverava za %2 s (previše pokušaja u celoj sobi)</source>
        <translation>connection %1: the passphrase is judged in %2 s (too many tries across the room)</translation>
    </message>
</context>
<context>
    <name>PassphraseKeyring</name>
    <message>
        <source>ključevi radne površine nisu dostupni (%1)</source>
        <translation>the desktop keyring is not available (%1)</translation>
    </message>
</context>
<context>
    <name>Relay</name>
    <message>
        <source>Stranica za pregledač nije dostupna: port %1 (%2).</source>
        <translation>The page for browsers is not available: port %1 (%2).</translation>
    </message>
    <message>
        <source>Stranica: %1</source>
        <translation>Page: %1</translation>
    </message>
    <message>
        <source>Šifrovana stranica za pregledač nije dostupna: port %1 (%2).</source>
        <translation>The encrypted page for browsers is not available: port %1 (%2).</translation>
    </message>
    <message>
        <source>TLS: port %1, otisak SHA-256 %2</source>
        <translation>TLS: port %1, SHA-256 fingerprint %2</translation>
    </message>
    <message>
        <source>TLS port:%1 SHA-256 %2</source>
        <translation>TLS port:%1 SHA-256 %2</translation>
    </message>
    <message>
        <source>%1 Server radi i bez toga.</source>
        <translation>%1 The server goes on without it.</translation>
    </message>
    <message>
        <source>konekcija %1 puštena: ne prima istoriju koju je tražila (%2 s gotovo ništa)</source>
        <translation>connection %1 let go: it does not take the history it asked for (next to nothing in %2 s)</translation>
    </message>
    <message>
        <source>konekcija %1 puštena: ne stiže istoriju koju je tražila (dok je prima, razgovor koji je čeka prešao je %2 MB)</source>
        <translation>connection %1 let go: it cannot keep up with the history it asked for (while it took it, the conversation waiting for it passed %2 MB)</translation>
    </message>
</context>
<context>
    <name>ServiceAnnouncer</name>
    <message>
        <source>avahi-daemon nije pokrenut</source>
        <translation>avahi-daemon is not running</translation>
    </message>
    <message>
        <source>DNS-SD: server nije objavljen na mreži (%1).</source>
        <translation>DNS-SD: the server is not announced on the network (%1).</translation>
    </message>
</context>
<context>
    <name>SocketMessages</name>
    <message>
        <source>Server ne može da sluša na portu %1: port je zauzet (drugi program ili drugi server već sluša na njemu). Zatvorite taj program ili izaberite drugi port (--port N).</source>
        <translation>The server cannot listen on port %1: the port is taken (another program or another server already listens on it). Close that program or choose another port (--port N).</translation>
    </message>
    <message>
        <source>Server ne može da sluša na portu %1: nemate pravo na taj port. Na Linuksu portovi ispod 1024 traže administratora ili dozvolu cap_net_bind_service (sudo setcap cap_net_bind_service=+ep %2); ili izaberite port iznad 1023 (--port 2323).</source>
        <translation>The server cannot listen on port %1: you have no right to that port. On Linux, ports below 1024 need the administrator or the cap_net_bind_service capability (sudo setcap cap_net_bind_service=+ep %2); or choose a port above 1023 (--port 2323).</translation>
    </message>
    <message>
        <source>Server ne može da sluša na portu %1: %2</source>
        <translation>The server cannot listen on port %1: %2</translation>
    </message>
    <message>
        <source>%1, port %2</source>
        <translation>%1, port %2</translation>
    </message>
    <message>
        <source>Povezivanje na %1 nije uspelo: server odbija vezu (da li je server pokrenut i sluša li na tom portu?).</source>
        <translation>Connecting to %1 failed: the server refuses the connection (is the server running, and listening on that port?).</translation>
    </message>
    <message>
        <source>Povezivanje na %1 nije uspelo: adresa nije pronađena. Upišite IPv4 adresu (npr. 192.168.0.7) ili ime računara.</source>
        <translation>Connecting to %1 failed: the address was not found. Type an IPv4 address (e.g. 192.168.0.7) or a computer’s name.</translation>
    </message>
    <message>
        <source>Povezivanje na %1 nije uspelo: server se ne javlja.</source>
        <translation>Connecting to %1 failed: the server does not answer.</translation>
    </message>
    <message>
        <source>Povezivanje na %1 nije uspelo: mreža nije dostupna.</source>
        <translation>Connecting to %1 failed: the network is unreachable.</translation>
    </message>
    <message>
        <source>Server %1 je zatvorio vezu.</source>
        <translation>The server %1 closed the connection.</translation>
    </message>
    <message>
        <source>Veza sa %1: %2</source>
        <translation>Connection to %1: %2</translation>
    </message>
    <message>
        <source>Poruka nije poslata: niste povezani sa serverom. Pritisnite „Konekcija“.</source>
        <translation>The message was not sent: you are not connected to a server. Press “Connect”.</translation>
    </message>
    <message>
        <source>server je zatvorio vezu</source>
        <translation>the server closed the connection</translation>
    </message>
    <message>
        <source>mreža nije dostupna</source>
        <translation>the network is unreachable</translation>
    </message>
    <message>
        <source>Poruka nije poslata: duža je od %1 MB. Podelite je na manje delove.</source>
        <translation>The message was not sent: it is longer than %1 MB. Split it into smaller parts.</translation>
    </message>
    <message>
        <source>server ne prima poruke (na slanje čeka više od %1 MB)</source>
        <translation>the server takes no messages (more than %1 MB wait to be sent)</translation>
    </message>
    <message>
        <source>Poruka nije poslata: server ne prima poruke, pa se veza prekida. Pošaljite je ponovo kada se veza obnovi.</source>
        <translation>The message was not sent: the server takes no messages, so the connection is closed. Send it again once the connection is back.</translation>
    </message>
</context>
<context>
    <name>SystemdService</name>
    <message>
        <source>Utičnice koje je dao systemd nisu upotrebljive: %1.</source>
        <translation>The sockets systemd handed over cannot be used: %1.</translation>
    </message>
    <message>
        <source>Deskriptor %1 koji je dao systemd nije TCP utičnica koja sluša (ListenStream= u jedinici .socket).</source>
        <translation>Descriptor %1 that systemd handed over is not a listening TCP socket (ListenStream= in the .socket unit).</translation>
    </message>
</context>
<context>
    <name>TBrelvanaForma</name>
    <message>
        <source>Server</source>
        <comment>button: opens the server window</comment>
        <translation>Server</translation>
    </message>
    <message>
        <source>Client</source>
        <comment>button: opens a client window</comment>
        <translation>Client</translation>
    </message>
</context>
<context>
    <name>ClientSession</name>
    <message>
        <source>Ime „%1“ je zauzeto, kao i „%1 (2)“ do „%1 (%2)“; promenite ga sa %3.</source>
        <translation>The name “%1” is taken, and so are “%1 (2)” to “%1 (%2)”; change it with %3.</translation>
    </message>
    <message>
        <source>IME</source>
        <comment>stands for a name in the command that sets it</comment>
        <translation>NAME</translation>
    </message>
    <message>
        <source>Ime „%1“ je zauzeto; pokušavam „%2“.</source>
        <translation>The name “%1” is taken; trying “%2”.</translation>
    </message>
    <message>
        <source>Ovde se zovete „%1“, jer je „%2“ zauzeto.</source>
        <translation>Here you are called “%1”, since “%2” is taken.</translation>
    </message>
    <message>
        <source>Veza sa %1 je prekinuta</source>
        <translation>The connection to %1 has ended</translation>
    </message>
    <message>
        <source>Ponovno povezivanje sa %1…</source>
        <translation>Connecting to %1 again…</translation>
    </message>
    <message>
        <source>Novi pokušaj za %1 s.</source>
        <translation>Trying again in %1 s.</translation>
    </message>
    <message>
        <source>dd.MM.yyyy. HH:mm</source>
        <comment>QDateTime format of a kept line not today&apos;s</comment>
        <translation>yyyy-MM-dd HH:mm</translation>
    </message>
    <message>
        <source>Lozinka nije poslata: server vas ne pušta u sobu.</source>
        <translation>Passphrase not sent: the server does not let you into the room.</translation>
    </message>
    <message>
        <source>Server traži lozinku.</source>
        <translation>The server asks for a passphrase.</translation>
    </message>
    <message>
        <source>Pogrešna lozinka.</source>
        <translation>Wrong passphrase.</translation>
    </message>
    <message>
        <source>Pogrešna lozinka; pokušajte ponovo.</source>
        <translation>Wrong passphrase; try again.</translation>
    </message>
    <message>
        <source>Lozinka se ne može zapamtiti: %1.</source>
        <translation>The passphrase cannot be remembered: %1.</translation>
    </message>
    <message>
        <source>Lozinka je zapamćena u ključevima radne površine.</source>
        <translation>The passphrase is remembered in the desktop keyring.</translation>
    </message>
    <message>
        <source>Lozinka nije zapamćena: %1.</source>
        <translation>The passphrase was not remembered: %1.</translation>
    </message>
    <message>
        <source>Ovaj server je ranije imao šifrovanu vezu (zapamćen je otisak njegovog sertifikata, %1), pa se bez šifrovanja ne povezuje. Ako server zaista više ne nudi šifrovanu vezu, uklonite zapamćeni otisak: u datoteci %2, u odeljku [otisci], obrišite red koji počinje sa „%3“.</source>
        <translation>This server had an encrypted connection before (the fingerprint of its certificate is remembered, %1), so no unencrypted connection is made. If the server really no longer offers an encrypted connection, remove the remembered fingerprint: in the file %2, in the section [otisci], delete the line that begins with “%3”.</translation>
    </message>
    <message>
        <source>Upozorenje: server %1 pokazuje drugi sertifikat nego ranije, pa veza nije uspostavljena. Zapamćeni otisak: %2. Otisak koji server sada pokazuje: %3. Neko možda presreće vezu. Ako je sertifikat servera zaista promenjen (proverite kod onoga ko vodi server), uklonite zapamćeni otisak: u datoteci %4, u odeljku [otisci], obrišite red koji počinje sa „%5“, pa se ponovo povežite.</source>
        <translation>Warning: the server %1 shows a different certificate than before, so the connection was not made. Remembered fingerprint: %2. Fingerprint the server shows now: %3. Someone may be intercepting the connection. If the server&apos;s certificate really has changed (ask whoever runs the server), remove the remembered fingerprint: in the file %4, in the section [otisci], delete the line that begins with “%5”, then connect again.</translation>
    </message>
    <message>
        <source>Upozorenje: server %1 pokazuje sertifikat sa otiskom %2, a na mreži je za njega objavljen otisak %3, pa veza nije uspostavljena. Neko možda presreće vezu ili se predstavlja kao server.</source>
        <translation>Warning: the server %1 shows a certificate with the fingerprint %2, but the network announces the fingerprint %3 for it, so the connection was not made. Someone may be intercepting the connection or posing as the server.</translation>
    </message>
    <message>
        <source>Otisak servera %1 nije prihvaćen; veza nije uspostavljena.</source>
        <translation>The fingerprint of the server %1 was not accepted; the connection was not made.</translation>
    </message>
    <message>
        <source>Povezano sa %1 (šifrovano, otisak %2).</source>
        <translation>Connected to %1 (encrypted, fingerprint %2).</translation>
    </message>
    <message>
        <source>Povezano sa %1 (nešifrovano).</source>
        <translation>Connected to %1 (not encrypted).</translation>
    </message>
</context>
<context>
    <name>TClientF</name>
    <message>
        <source>Chat client</source>
        <comment>window title</comment>
        <translation>Chat client</translation>
    </message>
    <message>
        <source>Adresa servera:</source>
        <translation>Server address:</translation>
    </message>
    <message>
        <source>Konekcija</source>
        <comment>button: connect or disconnect</comment>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Prisutni</source>
        <comment>button: shows the list of who is here</comment>
        <translation>People</translation>
    </message>
    <message>
        <source>(%1) Chat client</source>
        <comment>window title with the count of unread lines</comment>
        <translation>(%1) Chat client</translation>
    </message>
    <message>
        <source>šifrovano</source>
        <translation>encrypted</translation>
    </message>
    <message>
        <source>nešifrovano</source>
        <translation>not encrypted</translation>
    </message>
    <message>
        <source>Veza sa %1 je šifrovana (TLS); otisak sertifikata servera: %2.</source>
        <translation>The connection to %1 is encrypted (TLS); the fingerprint of the server&apos;s certificate: %2.</translation>
    </message>
    <message>
        <source>Veza sa %1 nije šifrovana: server na ovoj adresi ne nudi TLS ili to nije rekao (objavom na mreži, odbijanjem nešifrovanih veza ili sertifikatom zapamćenim za ovu adresu), pa svako na mreži može da čita razgovor.</source>
        <translation>The connection to %1 is not encrypted: the server at this address offers no TLS, or has not said so (in its announcement on the network, by refusing plain connections, or by a certificate remembered for this address), so anyone on the network can read the conversation.</translation>
    </message>
</context>
<context>
    <name>TClientSocket</name>
    <message>
        <source>Adresa servera „%1“ nije ispravna: upišite IPv4 adresu, ime računara ili adresu:port.</source>
        <translation>The server address “%1” is not valid: type an IPv4 address, a computer’s name or address:port.</translation>
    </message>
    <message>
        <source>Povezivanje na %1, port %2 nije uspelo: server nije pokazao sertifikat.</source>
        <translation>Connecting to %1, port %2 failed: the server showed no certificate.</translation>
    </message>
</context>
<context>
    <name>TServerF</name>
    <message>
        <source>Chat server</source>
        <comment>window title</comment>
        <translation>Chat server</translation>
    </message>
    <message>
        <source>Adresa</source>
        <comment>where to connect, before the address is known</comment>
        <translation>Address</translation>
    </message>
</context>
<context>
    <name>TServerSocket</name>
    <message>
        <source>Ne mogu da slušam na utičnici %1: %2</source>
        <translation>Cannot listen on socket %1: %2</translation>
    </message>
</context>
<context>
    <name>TServerWinSocket</name>
    <message>
        <source>Nepostojeća konekcija (indeks %1).</source>
        <translation>No such connection (index %1).</translation>
    </message>
</context>
<context>
    <name>TlsIdentity</name>
    <message>
        <source>nepoznata greška</source>
        <translation>unknown error</translation>
    </message>
    <message>
        <source>ne mogu da pročitam %1 %2: %3</source>
        <translation>cannot read the %1 %2: %3</translation>
    </message>
    <message>
        <source>%1 %2 je prazan</source>
        <translation>the %1 %2 is empty</translation>
    </message>
    <message>
        <source>ne mogu da upišem %1: %2</source>
        <translation>cannot write %1: %2</translation>
    </message>
    <message>
        <source>sertifikat</source>
        <translation>certificate</translation>
    </message>
    <message>
        <source>ključ</source>
        <translation>key</translation>
    </message>
    <message>
        <source>%1 nije sertifikat u obliku PEM</source>
        <translation>%1 is not a certificate in PEM form</translation>
    </message>
    <message>
        <source>%1 nije privatni ključ u obliku PEM (bez lozinke)</source>
        <translation>%1 is not a private key in PEM form (without a passphrase)</translation>
    </message>
    <message>
        <source>sertifikat %1 i ključ %2 ne idu zajedno</source>
        <translation>the certificate %1 and the key %2 do not belong together</translation>
    </message>
    <message>
        <source>sertifikat %1 ili ključ %2 ne može da se upotrebi</source>
        <translation>the certificate %1 or the key %2 cannot be used</translation>
    </message>
    <message>
        <source>ne mogu da napravim fasciklu %1</source>
        <translation>cannot make the folder %1</translation>
    </message>
</context>
<context>
    <name>TlsListener</name>
    <message>
        <source>TLS: %1 (Port za TLS: --tls-port N; 0 isključuje TLS.)</source>
        <translation>TLS: %1 (The TLS port: --tls-port N; 0 turns TLS off.)</translation>
    </message>
    <message>
        <source>Ne mogu da slušam na utičnici %1: %2</source>
        <translation>Cannot listen on socket %1: %2</translation>
    </message>
</context>
<context>
    <name>TrustDialog</name>
    <message>
        <source>Novi server</source>
        <translation>New server</translation>
    </message>
    <message>
        <source>Veruj serveru</source>
        <translation>Trust the server</translation>
    </message>
    <message>
        <source>Odbij</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>Server %1 nudi šifrovanu vezu, a ovde se javlja prvi put.

Otisak njegovog sertifikata (SHA-256):
%2

Uporedite ga sa otiskom koji pokazuje server (u prozoru ili dnevniku servera, ili pitajte onoga ko ga vodi). Ako su isti, verujte serveru: otisak se pamti, i ubuduće se ovaj server ne povezuje ako pokaže drugi. Ako se razlikuju, neko možda presreće vezu: odbijte.</source>
        <translation>The server %1 offers an encrypted connection and is met here for the first time.

The fingerprint of its certificate (SHA-256):
%2

Compare it with the fingerprint the server shows (in the server&apos;s window or log, or ask whoever runs it). If they are the same, trust the server: the fingerprint is remembered, and from then on this server is not connected to if it shows another. If they differ, someone may be intercepting the connection: refuse.</translation>
    </message>
</context>
<context>
    <name>WebServer</name>
    <message>
        <source>Ne mogu da slušam na utičnici %1: %2</source>
        <translation>Cannot listen on socket %1: %2</translation>
    </message>
</context>
</TS>
