#!/usr/bin/env python3
"""The kept conversation under load, on 127.0.0.1 only.

  bench/history.py [RELAY]        (default build/brelvana-relay)
  bench/history.py [RELAY] large-catchup    that scenario alone (below)

1. A newcomer's history: 1,000 readers connected, 10 peers flooding; each of
   20 newcomers measures from its konekcija line to the end of its history.
2. 1,000 clients reconnecting at once, each asking for what came after a
   number of its own: each must get exactly the lines above it, in order.
3. Resident memory of the relay with a 1 GiB history file: while filling it,
   and at rest after a restart on it; how fast it fills (MiB of lines a second).
4. (large-catchup) A catch-up of LARGE_CATCHUP_MB (default 64) of long lines
   read slowly (LARGE_CATCHUP_RATE_MBS, default 4 MB/s): how long it took,
   whether every line came in order, the relay's peak memory meanwhile; and
   how long a reader that stops mid catch-up takes to be let go.
Prints key=value lines.
"""
import os, re, selectors, socket, subprocess, sys, tempfile, threading, time

SCENARIOS = {"large-catchup"}
ARGS = [a for a in sys.argv[1:] if a not in SCENARIOS]
RELAY = ARGS[0] if ARGS else "build/brelvana-relay"
FILL_MB = int(os.environ.get("HISTORY_FILL_MB", "1024"))


def start(path, extra=(), log=None):
    proc = subprocess.Popen([RELAY, "--no-announce", "--port", "0", "--history", path,
                             "--lines-per-second", "0", "--send-budget", "0", "--max-per-address", "0",
                             "--history-max-mb", str(FILL_MB * 2), *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        m = re.search(r"port:(\d+)", line)
        if m:
            keep = log.append if log is not None else (lambda _: None)
            threading.Thread(target=lambda: [keep(l) for l in proc.stdout], daemon=True).start()
            return proc, int(m.group(1))
    raise SystemExit("relay did not start")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def drain(s):
    try:
        while s.recv(1 << 16):
            pass
    except OSError:
        pass


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class Readers:
    """Many connections read to the end by one thread; what a few of them got is kept."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.data = {}
        self.running = True
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def add(self, s, keep=False):
        s.setblocking(False)
        with self.lock:
            self.data[s] = bytearray() if keep else None
            self.sel.register(s, selectors.EVENT_READ)

    def run(self):
        while self.running:
            with self.lock:
                events = self.sel.select(timeout=0.01) if self.data else []
            for key, _ in events:
                try:
                    b = key.fileobj.recv(1 << 16)
                except BlockingIOError:
                    continue
                if not b:
                    with self.lock:
                        self.sel.unregister(key.fileobj)
                    continue
                buf = self.data.get(key.fileobj)
                if buf is not None:
                    buf += b
            if not events:
                time.sleep(0.001)


def flood(port, stop, senders=10):
    line = b"poplava: " + b"x" * 90 + b"\r\n"
    chunk = line * 600
    def one():
        s = connect(port)
        s.settimeout(None)
        threading.Thread(target=drain, args=(s,), daemon=True).start()
        while not stop.is_set():
            s.sendall(chunk)
        s.close()
    for _ in range(senders):
        threading.Thread(target=one, daemon=True).start()


def newcomer_latency(port, count=20):
    out = []
    for _ in range(count):
        s = connect(port)
        buf = b""
        t_join = None
        deadline = time.time() + 10
        while time.time() < deadline:
            b = s.recv(1 << 16)
            if not b:
                break
            buf += b
            now = time.perf_counter()
            if t_join is None and b"\r\n" in buf:
                t_join = now
            if b"kraj istorije: " in buf and buf.find(b"\r\n", buf.find(b"kraj istorije: ")) >= 0:
                out.append((now - t_join) * 1000)
                break
        s.close()
        time.sleep(0.05)
    return out


def main():
    work = tempfile.mkdtemp()
    path = os.path.join(work, "history.db")
    proc, port = start(path)
    speaker = connect(port)
    speaker.sendall(b"".join(b"istorija za nove %d\r\n" % i for i in range(300)))
    time.sleep(0.5)

    readers = Readers()
    conns = [connect(port) for _ in range(1000)]
    for c in conns:
        readers.add(c)
    time.sleep(1)
    stop = threading.Event()
    flood(port, stop)
    time.sleep(1)
    lat = sorted(newcomer_latency(port))
    stop.set()
    time.sleep(1)
    print(f"newcomer_history_ms_median={lat[len(lat) // 2]:.1f} newcomer_history_ms_max={lat[-1]:.1f} "
          f"newcomers={len(lat)} readers=1000 flooders=10")
    for c in conns:
        c.close()
    time.sleep(1)

    # 1,000 reconnect at once, each after a number of its own.
    last = None
    s = connect(port)
    s.sendall(b"/posle 999999999\r\n")
    buf = b""
    while not re.search(rb"kraj istorije: \d+\r\n", buf):
        buf += s.recv(1 << 16)
    last = int(re.search(rb"kraj istorije: (\d+)", buf).group(1))
    s.close()
    back = []
    t0 = time.perf_counter()
    for i in range(1000):
        c = connect(port)
        after = last - 1 - (i % 2000)
        c.sendall(b"/posle %d\r\n" % after)
        back.append((c, after))
    bad = 0
    readers2 = Readers()
    for c, _ in back:
        readers2.add(c, keep=True)
    deadline = time.time() + 120
    while time.time() < deadline:
        done = sum(1 for c, _ in back if b"kraj istorije" in readers2.data[c])
        if done == len(back):
            break
        time.sleep(0.05)
    took = time.perf_counter() - t0
    for c, after in back:
        got = readers2.data[c]
        nums = [int(n) for n in re.findall(rb"istorija: #(\d+) ", bytes(got))]
        if nums != list(range(after + 1, last + 1)):
            bad += 1
    print(f"reconnects=1000 catchup_all_s={took:.2f} catchup_wrong={bad} last_number={last}")
    for c, _ in back:
        c.close()

    # The file to 1 GiB, in lines of 60 KiB, and the relay's memory meanwhile.
    rss_start = rss_kib(proc.pid)
    most = rss_start
    filler = b"y" * (60 * 1024)
    sender = connect(port)
    threading.Thread(target=drain, args=(sender,), daemon=True).start()
    n = 0
    t_fill = time.perf_counter()
    while os.path.getsize(path) + (os.path.getsize(path + "-wal") if os.path.exists(path + "-wal") else 0) < FILL_MB << 20:
        sender.sendall(b"".join(filler + b" %d\r\n" % (n + i) for i in range(16)))
        n += 16
        if n % 512 == 0:
            most = max(most, rss_kib(proc.pid))
    most = max(most, rss_kib(proc.pid))
    fill_s = time.perf_counter() - t_fill
    sender.close()
    proc.terminate()
    proc.wait()
    size = os.path.getsize(path)
    proc, port = start(path)
    time.sleep(1.5)
    rest = rss_kib(proc.pid)
    s = connect(port)
    buf = b""
    while b"kraj istorije" not in buf:
        buf += s.recv(1 << 16)
    time.sleep(0.5)
    after_newcomer = rss_kib(proc.pid)
    proc.terminate()
    proc.wait()
    print(f"file_mib={size / 1048576:.0f} rss_kib_before_fill={rss_start} rss_kib_max_while_filling={most} "
          f"rss_kib_at_rest_on_it={rest} rss_kib_after_a_newcomer={after_newcomer} "
          f"fill_mib_per_s={n * 60 / 1024 / fill_s:.0f}")
    subprocess.run(["rm", "-rf", work])


def fill_paced(port, path, megabytes, line_bytes=60000):
    """Long lines through the relay, never more at once than the disk takes."""
    s = connect(port)
    buf = b""
    while b"kraj istorije" not in buf:
        buf += s.recv(1 << 16)
    # Until a peer has ended a line, the end of a read ends one.
    s.sendall(b"L0L\r\n")
    while not buf.endswith(b"L0L\r\n"):
        buf += s.recv(1 << 16)
    filler = b"x" * line_bytes
    said = 0
    n = 0

    def written(mark):
        for name in (path, path + "-wal"):
            try:
                # Read, not mapped: SQLite may shorten the file meanwhile.
                with open(name, "rb") as f:
                    if f.read().find(mark) >= 0:
                        return True
            except OSError:
                pass
        return False
    while said < megabytes << 20:
        n += 1
        line = b"L%dL %s" % (n, filler)
        s.sendall(line + b"\r\n")
        buf = b""
        while not buf.endswith(line + b"\r\n"):
            buf = (buf + s.recv(1 << 17))[-(2 * len(line)):]
        said += len(line)
        # The last line in the file before the next ones: never more waits
        # for the disk than a batch of the store takes.
        if n % 40 == 0:
            deadline = time.time() + 60
            while not written(b"L%dL" % n) and time.time() < deadline:
                time.sleep(0.01)
    s.close()
    return n


def large_catchup():
    for name in ("BRELVANA_TLS_PORT", "BRELVANA_WEB_PORT", "BRELVANA_WEB_TLS_PORT"):
        os.environ.setdefault(name, "0")
    megabytes = int(os.environ.get("LARGE_CATCHUP_MB", "64"))
    rate = float(os.environ.get("LARGE_CATCHUP_RATE_MBS", "4")) * 1e6
    work = tempfile.mkdtemp()
    path = os.path.join(work, "history.db")
    log = []
    proc, port = start(path, log=log)
    lines = fill_paced(port, path, megabytes)
    time.sleep(1)
    rss_before = rss_kib(proc.pid)
    peak = [rss_before]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            peak[0] = max(peak[0], rss_kib(proc.pid))
            time.sleep(0.02)
    threading.Thread(target=sample, daemon=True).start()

    # A slow reader: 64 KiB at a time, at the rate given.
    r = connect(port)
    r.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    r.sendall(b"/posle 0\r\n")
    got = bytearray()
    t0 = time.perf_counter()
    closed = False
    while not re.search(rb"kraj istorije: \d+\r\n", bytes(got[-200:])):
        b = r.recv(1 << 16)
        if not b:
            closed = True
            break
        got += b
        wait = t0 + len(got) / rate - time.perf_counter()
        if wait > 0:
            time.sleep(wait)
    took = time.perf_counter() - t0
    r.close()
    nums = [int(x) for x in re.findall(rb"istorija: #(\d+) ", bytes(got))]
    in_order = nums == list(range(1, lines + 2))
    missing = sorted(set(range(1, lines + 2)) - set(nums))[:5]
    # A reader that stops after a MiB: how long until it is let go (the
    # relay says so), and whether what it is left to read ends with why.
    s = connect(port)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    s.sendall(b"/posle 0\r\n")
    taken = 0
    gone = False
    while taken < 1 << 20 and not gone:
        b = s.recv(1 << 16)
        taken += len(b)
        gone = not b
    t1 = time.perf_counter()
    while not gone and not any("ne prima istoriju" in l for l in log) and time.perf_counter() - t1 < 120:
        time.sleep(0.05)
    dropped_after = time.perf_counter() - t1
    peek = b""
    s.settimeout(30)
    try:
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            peek = (peek + b)[-300:]
    except OSError:
        pass
    s.close()
    sampling.set()
    told = b"gre\xc5\xa1ka: istorija prekinuta" in peek
    proc.terminate()
    proc.wait()
    print(f"large_catchup_mib={len(got) / 1048576:.1f} lines={lines} read_rate_mbs={rate / 1e6:.1f} "
          f"took_s={took:.1f} complete_in_order={in_order} missing={missing} cut_off={closed} "
          f"rss_kib_before={rss_before} rss_kib_peak={peak[0]} "
          f"stopped_reader_cut_before_a_mib={gone} stopped_reader_let_go_s={dropped_after:.1f} "
          f"stopped_reader_told={told}")
    subprocess.run(["rm", "-rf", work])


if "large-catchup" in sys.argv[1:]:
    large_catchup()
else:
    main()
