'use strict';
// The chat page: speaks the relay's own lines over a WebSocket, one line a
// frame. Everything a peer says is put in as text, never as markup.
(function () {
  const NAME_KEY = 'brelvana.ime';
  const MAX_WAIT = 30;          // seconds between attempts, at most (as the client window)
  const MAX_LINES = 5000;       // lines kept on the page

  const log = document.getElementById('log');
  const stateText = document.getElementById('stanje');
  const presentList = document.getElementById('prisutni');
  const presentCount = document.getElementById('broj-prisutnih');
  const input = document.getElementById('unos');
  const form = document.getElementById('unos-forma');
  const nameDialog = document.getElementById('ime-dijalog');
  const nameForm = document.getElementById('ime-forma');
  const nameInput = document.getElementById('ime');
  const nameError = document.getElementById('ime-greska');
  const nameButton = document.getElementById('ime-dugme');
  const noticeButton = document.getElementById('obavestenja');
  const passDialog = document.getElementById('lozinka-dijalog');
  const passForm = document.getElementById('lozinka-forma');
  const passInput = document.getElementById('lozinka');
  const passError = document.getElementById('lozinka-greska');
  // What the server asks a newcomer for, and says of a wrong passphrase.
  const PASS_NEEDED = 'ovaj server traži lozinku: pošaljite /lozinka LOZINKA';
  const PASS_WRONG = 'pogrešna lozinka';

  let socket = null;
  let attempt = 0;
  let retry = null;
  let own = 0;                  // this connection's number
  let last = 0;                 // the highest message number shown
  let caughtUp = false;         // a history has been closed on this page
  // The number this connection asked after, until its history ends, and the
  // kept lines sent at or below it: seen before, unless the history ends
  // below that number, when the relay numbers anew (a new file) and they are
  // what was said there since.
  let asked = -1;
  let belowAsked = [];
  let unread = 0;
  let greeting = false;         // between its own join and who is present
  // The room's passphrase, for coming back while this page is open; kept
  // in memory only, never stored.
  let passphrase = '';
  const names = new Map();      // number -> name
  const present = new Set();

  function time(date) {
    return date.toLocaleTimeString('sr-Latn', { hour: '2-digit', minute: '2-digit' });
  }

  function who(number) {
    const name = names.get(number);
    return name ? name : String(number);
  }

  function add(text, kind, when, sender) {
    const item = document.createElement('li');
    item.className = kind;
    const stamp = document.createElement('time');
    stamp.dateTime = when.toISOString();
    stamp.textContent = time(when);
    item.appendChild(stamp);
    if (sender !== undefined) {
      const from = document.createElement('span');
      from.className = 'ko';
      from.textContent = sender;
      item.appendChild(from);
    }
    const body = document.createElement('span');
    body.className = 'tekst';
    body.textContent = text;
    item.appendChild(body);
    const atEnd = log.parentElement.scrollTop + log.parentElement.clientHeight >= log.parentElement.scrollHeight - 40;
    log.appendChild(item);
    while (log.childElementCount > MAX_LINES)
      log.firstElementChild.remove();
    if (atEnd)
      item.scrollIntoView({ block: 'end' });
  }

  function showPresent() {
    presentList.replaceChildren();
    const numbers = Array.from(present).sort((a, b) => a - b);
    for (const number of numbers) {
      const item = document.createElement('li');
      item.textContent = who(number);
      if (names.has(number))
        item.title = String(number);
      if (number === own)
        item.className = 'ja';
      // A click on someone starts a private line to them.
      item.addEventListener('click', function () {
        const name = names.get(number) || String(number);
        // A name of several words goes in quotes, as the window does.
        input.value = '/msg ' + (name.includes(' ') && !name.includes('"') ? '"' + name + '"' : name) + ' ';
        input.focus();
      });
      presentList.appendChild(item);
    }
    presentCount.textContent = String(numbers.length);
  }

  function setState(text) {
    stateText.textContent = text;
  }

  function attention(text) {
    if (!document.hidden)
      return;
    unread += 1;
    document.title = '(' + unread + ') Brelvana';
    if ('Notification' in window && Notification.permission === 'granted') {
      try {
        new Notification('Brelvana', { body: text, tag: 'brelvana' });
      } catch (e) {
        // Some browsers allow notices only from a service worker.
      }
    }
  }

  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) {
      unread = 0;
      document.title = 'Brelvana';
    }
  });

  // "N: text", or a history's "N (Name): text".
  const textLine = /^(\d+)(?: \(([^)]*)\))?: ([\s\S]*)$/;
  const keptLine = /^istorija: #(\d+) (\S+) ([\s\S]*)$/;
  const numberedLine = /^#(\d+) ([\s\S]*)$/;

  function chat(line, when, history) {
    const said = textLine.exec(line);
    if (said) {
      const number = Number(said[1]);
      const sender = said[2] !== undefined ? (said[2] || said[1]) : who(number);
      const mine = number === own;
      add(said[3], (history ? 'istorija ' : '') + (mine ? 'moje' : 'poruka'), when, sender);
      if (!history && !mine)
        attention(sender + ': ' + said[3]);
      return;
    }
    let m = /^ime: (\d+) ([\s\S]*)$/.exec(line);
    if (m) {
      const number = Number(m[1]);
      const before = names.get(number);
      if (!history) {
        names.set(number, m[2]);
        showPresent();
        // The greeting's names are who is there, not news.
        if (greeting)
          return;
      }
      add((before ? before + ' se sada zove ' : number + ' je sada ') + m[2] + '.',
          (history ? 'istorija ' : '') + 'obavestenje', when);
      return;
    }
    if ((m = /^konekcija: (\d+)$/.exec(line))) {
      const number = Number(m[1]);
      // The first line of a connection is its own join.
      if (own === 0)
        own = number;
      present.add(number);
      showPresent();
      add((number === own ? 'Vi ste ' : 'Došao je ') + number + '.', 'obavestenje', when);
      return;
    }
    if ((m = /^dekonekcija: (\d+)$/.exec(line))) {
      const number = Number(m[1]);
      add('Otišao je ' + who(number) + '.', 'obavestenje', when);
      present.delete(number);
      names.delete(number);
      showPresent();
      return;
    }
    if ((m = /^prisutni: ([\d ]*)$/.exec(line))) {
      greeting = false;
      present.clear();
      for (const n of m[1].split(' '))
        if (n)
          present.add(Number(n));
      showPresent();
      return;
    }
    // "privatno: FROM TO: text", to its two ends alone; never kept.
    if ((m = /^privatno: (\d+) (\d+): ([\s\S]*)$/.exec(line))) {
      const from = Number(m[1]);
      add(m[3], 'privatno', when, who(from) + ' → ' + who(Number(m[2])));
      if (from !== own)
        attention(who(from) + ' (privatno): ' + m[3]);
      return;
    }
    if ((m = /^greška: ([\s\S]*)$/.exec(line))) {
      if (m[1] === PASS_NEEDED || m[1] === PASS_WRONG) {
        askPassphrase(m[1]);
        return;
      }
      add(m[1], 'greska', when);
      if (!nameDialog.open && /ime/i.test(m[1]))
        askName(m[1]);
      return;
    }
    add(line, 'obavestenje', when);
  }

  function received(line) {
    const now = new Date();
    let m = keptLine.exec(line);
    if (m) {
      const number = Number(m[1]);
      if (asked >= 0 && number <= asked) {
        if (belowAsked.length < 1000)
          belowAsked.push(m);
        return;
      }
      // Shown before, or sent again by a catch-up that crossed a newcomer's history.
      if (number <= last)
        return;
      last = number;
      const when = new Date(m[2]);
      chat(m[3], isNaN(when) ? now : when, true);
      return;
    }
    if ((m = /^kraj istorije: (\d+)$/.exec(line))) {
      const end = Number(m[1]);
      const startedOver = asked >= 0 && end < asked;
      if (startedOver)
        for (const kept of belowAsked) {
          const when = new Date(kept[2]);
          chat(kept[3], isNaN(when) ? now : when, true);
        }
      asked = -1;
      belowAsked = [];
      if ((!caughtUp || startedOver) && log.querySelector('.istorija'))
        add('kraj istorije', 'kraj', now);
      caughtUp = true;
      last = startedOver ? end : Math.max(last, end);
      return;
    }
    if ((m = numberedLine.exec(line))) {
      const number = Number(m[1]);
      if (number <= last)
        return;
      last = number;
      chat(m[2], now, false);
      return;
    }
    chat(line, now, false);
  }

  function connect() {
    retry = null;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    setState(attempt ? 'Ponovno povezivanje…' : 'Povezivanje…');
    socket = new WebSocket(scheme + location.host + '/ws');
    socket.addEventListener('open', function () {
      attempt = 0;
      own = 0;
      greeting = true;
      present.clear();
      names.clear();
      setState('Povezano');
      hello();
    });
    socket.addEventListener('message', function (event) {
      // A frame holds one line or several, CR LF between them.
      if (typeof event.data === 'string')
        for (const line of event.data.split('\r\n'))
          received(line);
    });
    socket.addEventListener('close', function () {
      socket = null;
      present.clear();
      showPresent();
      const seconds = Math.min(MAX_WAIT, 1 << Math.min(attempt, 5));
      attempt += 1;
      setState('Veza je prekinuta. Novi pokušaj za ' + seconds + ' s.');
      retry = setTimeout(connect, seconds * 1000);
    });
  }

  // What a connection says first; again once a passphrase let it in (what
  // it said before that reached nobody).
  function hello() {
    // First: what this page has not shown yet, and numbers from now on.
    asked = caughtUp ? last : -1;
    belowAsked = [];
    socket.send(caughtUp ? '/posle ' + last : '/posle');
    const name = localStorage.getItem(NAME_KEY);
    if (name)
      socket.send('/ime ' + name);
    else
      askName('');
  }

  function givePassphrase(text) {
    passphrase = text;
    if (!socket || socket.readyState !== WebSocket.OPEN)
      return;
    socket.send('/lozinka ' + text);
    hello();
  }

  function askPassphrase(why) {
    // Given once already on this page: used again, unless it was wrong.
    if (why === PASS_NEEDED && passphrase) {
      givePassphrase(passphrase);
      return;
    }
    setState(why === PASS_WRONG ? 'Pogrešna lozinka.' : 'Server traži lozinku.');
    passError.textContent = why === PASS_WRONG ? 'Pogrešna lozinka, pokušajte ponovo.' : '';
    passInput.value = '';
    if (!passDialog.open)
      passDialog.showModal();
    passInput.focus();
  }

  passForm.addEventListener('submit', function () {
    const text = passInput.value;
    passInput.value = '';
    if (text)
      givePassphrase(text);
    input.focus();
  });

  function askName(why) {
    nameInput.value = localStorage.getItem(NAME_KEY) || '';
    nameError.textContent = why;
    if (!nameDialog.open)
      nameDialog.showModal();
    nameInput.focus();
  }

  nameForm.addEventListener('submit', function () {
    const name = nameInput.value.trim();
    if (!name)
      return;
    localStorage.setItem(NAME_KEY, name);
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send('/ime ' + name);
    input.focus();
  });

  nameButton.addEventListener('click', function () { askName(''); });

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    const text = input.value;
    if (!text)
      return;
    // What cannot go now stays where it was typed.
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      setState('Nije povezano: poruka čeka u polju.');
      return;
    }
    input.value = '';
    // Typed by hand: taken as the dialog's would be.
    const given = /^\/lozinka ([\s\S]*)$/i.exec(text);
    if (given) {
      givePassphrase(given[1]);
      return;
    }
    socket.send(text);
  });

  // Browsers offer notices only to pages of a secure context (localhost, https).
  if ('Notification' in window && window.isSecureContext && Notification.permission === 'default') {
    noticeButton.hidden = false;
    noticeButton.addEventListener('click', function () {
      Notification.requestPermission().then(function () { noticeButton.hidden = true; });
    });
  }

  if (!localStorage.getItem(NAME_KEY))
    askName('');
  connect();
  input.focus();
}());
