#!/usr/bin/env python3
"""Abuse benchmark: what hostile peers can make the relay do with its limits on.

1. Chat latency among 1,000 readers, quiet, then while 24 connections send
   empty lines as fast as they can, one renames itself and one reconnects
   as fast as it can: readers dropped, chat p50/p99, bytes out per byte in.
2. Resident memory of the relay under 2,000 connections that never read
   plus about 900 connects and resets a second.

Every peer comes from 127.0.0.1, which the per-address limit leaves alone.
Usage: bench/abuse.py RELAY [seconds]

ABUSE_SCENARIO=tls runs the TLS port under churn, a connect flood and
unfinished handshakes instead; ABUSE_SCENARIO=passphrase, wrong passphrase
tries from 8,000 addresses; ABUSE_SCENARIO=web runs the web ports' attacks instead (web_main below):
WebSocket ping flooders, a Telnet IAC DO flooder, slow request heads and
a churn of TLS handshakes on the HTTPS page, each beside a legit chat
pair and a legit page client from another loopback address
(ABUSE_WEB_PHASES=0,4 picks phases by their index).
"""
import asyncio, multiprocessing, os, resource, socket, struct, subprocess, sys, threading, time

RELAY = sys.argv[1] if len(sys.argv) > 1 else "build/brelvana-relay"
# Where the relay runs and is reached: another network namespace over a
# rate-limited link (bench/shared-link sets these), or loopback.
HOST = os.environ.get("ABUSE_HOST", "127.0.0.1")
PREFIX = os.environ.get("ABUSE_RELAY_PREFIX", "").split()
ARGS = os.environ.get("ABUSE_RELAY_ARGS", "").split()
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
READERS, FLOODERS, CHATTERS = int(os.environ.get("ABUSE_READERS", 1000)), 24, 10


def start_relay():
    probe = socket.socket()
    probe.bind(("", 0))
    port = probe.getsockname()[1]
    probe.close()
    proc = subprocess.Popen(PREFIX + [RELAY, "--no-announce", "--no-history", "--port", str(port)] + ARGS, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    for _ in range(500):
        try:
            socket.create_connection((HOST, port)).close()
            return proc, port
        except OSError:
            time.sleep(0.01)
    raise SystemExit("relay did not start")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Reader:
    def __init__(self):
        self.bytes = 0
        self.closed = False
        self.latencies = []
        # What the attackers sent that was relayed: empty lines (one byte
        # each) and renames ("/ime NAME" LF).
        self.input_relayed = 0

    async def run(self, port, stop, number_set):
        r, w = await asyncio.open_connection(HOST, port)
        self.w = w
        buf = b""
        while not stop.is_set():
            data = await r.read(65536)
            if not data:
                self.closed = True
                return
            self.bytes += len(data)
            buf += data
            *lines, buf = buf.split(b"\r\n")
            for line in lines:
                head, _, text = line.partition(b": ")
                if text.startswith(b"T "):
                    self.latencies.append(time.monotonic() - float(text[2:]))
                elif text == b"" and head.isdigit():
                    self.input_relayed += 1
                elif line.startswith(b"ime: "):
                    self.input_relayed += len(line.split(b" ", 2)[-1]) + 6


async def chat_round(port, seconds, abuse):
    stop = asyncio.Event()
    flooders_numbers = set()
    readers = [Reader() for _ in range(READERS)]
    tasks = []
    for i in range(0, READERS, 100):
        tasks += [asyncio.create_task(r.run(port, stop, flooders_numbers)) for r in readers[i:i + 100]]
        await asyncio.sleep(0.05)
    await asyncio.sleep(1.0)
    # The attackers run in processes of their own, so the readers' clock
    # measures the relay, not this interpreter's lock.
    sent_in = multiprocessing.Value("q", 0)
    floods = []

    def flood(n):
        s = socket.create_connection((HOST, port))
        s.setblocking(False)
        chunk = b"\n" * 65536
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                n = s.send(chunk)
                with sent_in.get_lock():
                    sent_in.value += n
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break  # dropped by the relay
        s.close()

    def rename():
        s = socket.create_connection((HOST, port))
        s.setblocking(False)
        end, i = time.monotonic() + seconds, 0
        while time.monotonic() < end:
            try:
                line = b"/ime x%d\n" % i
                n = s.send(line)
                with sent_in.get_lock():
                    sent_in.value += n
                i += 1
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break
        s.close()

    reconnects = multiprocessing.Value("q", 0)

    def reconnect():
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            s = socket.create_connection((HOST, port))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            with reconnects.get_lock():
                reconnects.value += 1

    if abuse:
        floods = [multiprocessing.Process(target=flood, args=(i,)) for i in range(FLOODERS)]
        floods += [multiprocessing.Process(target=rename), multiprocessing.Process(target=reconnect)]
        for t in floods:
            t.start()
    chatters = [await asyncio.open_connection(HOST, port) for _ in range(CHATTERS)]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for _, w in chatters:
            w.write(b"T %.6f\n" % time.monotonic())
        await asyncio.sleep(0.1)
    await asyncio.sleep(1.0)
    stop.set()
    lat = sorted(l for r in readers for l in r.latencies)
    out = sum(r.bytes for r in readers)
    dropped = sum(r.closed for r in readers)
    for r in readers:
        r.w.close()
    for t in floods:
        t.join()
    for t in tasks:
        t.cancel()
    for _, w in chatters:
        w.close()
    pct = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] * 1000 if lat else float("nan")
    return {"dropped": dropped, "p50_ms": pct(0.5), "p99_ms": pct(0.99), "bytes_out": out,
            "input_relayed": readers[0].input_relayed,
            "bytes_in_flood": sent_in.value, "reconnects": reconnects.value}


def memory_round(port, pid, seconds):
    holders = []
    for _ in range(2000):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, port))
        holders.append(s)
    time.sleep(2)
    before = rss_kib(pid)
    most, churned = before, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        for _ in range(9):
            s = socket.create_connection((HOST, port))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            churned += 1
        most = max(most, rss_kib(pid))
        time.sleep(max(0, 0.01 - (time.monotonic() - t0)))
    newcomer = socket.create_connection((HOST, port))
    t0 = time.monotonic()
    newcomer.settimeout(10)
    greeting = b""
    while b"prisutni:" not in greeting:
        greeting += newcomer.recv(65536)
    greeted_ms = (time.monotonic() - t0) * 1000
    for s in holders:
        s.close()
    return {"rss_before_kib": before, "rss_most_kib": most, "churned": churned, "churn_per_s": churned / seconds,
            "newcomer_greeted_ms": greeted_ms}


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    proc, port = start_relay()
    try:
        quiet = asyncio.run(chat_round(port, SECONDS, False))
        print("quiet:", quiet, flush=True)
        abuse = asyncio.run(chat_round(port, SECONDS, True))
        print("abuse:", abuse, flush=True)
        extra = abuse["bytes_out"] - quiet["bytes_out"]
        print("bytes out per byte of the attackers' relayed: %.0f (%d bytes relayed of %d they sent)"
              % (extra / max(1, abuse["input_relayed"]), abuse["input_relayed"], abuse["bytes_in_flood"]))
        print("attackers' extra output: %.2f MB/s" % (extra / SECONDS / 1e6))
        print("chat p99 under abuse / quiet: %.2f" % (abuse["p99_ms"] / quiet["p99_ms"]))
    finally:
        proc.terminate()
        proc.wait()
    proc, port = start_relay()
    try:
        if not os.environ.get("ABUSE_NO_MEMORY"):
            print("memory:", memory_round(port, proc.pid, 30.0), flush=True)
    finally:
        proc.terminate()
        proc.wait()


# Passphrase guessing (ABUSE_SCENARIO=passphrase): wrong tries from 8,000
# addresses of 127.0.0.0/8 under --limit-loopback, each address a network
# of its own (ABUSE_PASS_LAYOUT=sparse, the worst case for the per-network
# count) or 250 to a /24 (dense). Each attacker sends its next try as soon
# as the last one is answered: judged tries a second, and the relay's peak
# memory; then an honest newcomer's wait during the flood.
PASS_ADDRESSES = int(os.environ.get("ABUSE_PASS_ADDRESSES", 8000))


def pass_address(i, dense):
    if dense:
        return "127.%d.%d.%d" % (10 + i // 62500, (i // 250) % 250, 1 + i % 250)
    return "127.%d.%d.1" % (10 + i // 250, i % 250)


def pass_start_relay(passfile):
    env = dict(os.environ, BRELVANA_TLS_PORT="0", BRELVANA_WEB_PORT="0", BRELVANA_WEB_TLS_PORT="0")
    proc = subprocess.Popen(PREFIX + [RELAY, "--no-announce", "--no-history", "--port", "0", "--limit-loopback",
                                      "--passphrase-file", passfile] + ARGS,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    port = None
    for line in proc.stdout:
        if line.startswith(b"Adresa: ") and b" port:" in line:
            port = int(line.rsplit(b"port:", 1)[1])
            break
    if not port:
        raise SystemExit("relay did not start")
    # The log goes on: read it away (into ABUSE_PASS_LOG, if set) so that
    # the relay never blocks on it.
    keep = open(os.environ["ABUSE_PASS_LOG"], "wb") if os.environ.get("ABUSE_PASS_LOG") else None
    threading.Thread(target=lambda: [keep and keep.write(line) for line in proc.stdout], daemon=True).start()
    return proc, port


async def pass_guesser(address, port, stop, answered):
    try:
        r, w = await asyncio.open_connection(HOST, port, local_addr=(address, 0))
    except OSError:
        return
    n = 0
    try:
        await r.readuntil(b"\n")  # told that a passphrase is needed
        while not stop.is_set():
            n += 1
            w.write(b"/lozinka pogresna%d\n" % n)
            line = await r.readuntil(b"\n")
            if b"pogre" in line:
                answered.append(time.monotonic())
    except (OSError, asyncio.IncompleteReadError, asyncio.CancelledError):
        pass
    w.close()


async def pass_honest(address, port, passphrase):
    t0 = time.monotonic()
    r, w = await asyncio.open_connection(HOST, port, local_addr=(address, 0))
    w.write(b"/lozinka " + passphrase + b"\n")
    got = b""
    while b"prisutni:" not in got:
        data = await r.read(65536)
        if not data:
            break
        got += data
    w.close()
    return (time.monotonic() - t0) * 1000


async def pass_round(pid, port, seconds, dense, passphrase):
    stop, answered, tasks = asyncio.Event(), [], []
    most = rss_kib(pid)
    t0 = time.monotonic()
    for i in range(PASS_ADDRESSES):
        tasks.append(asyncio.create_task(pass_guesser(pass_address(i, dense), port, stop, answered)))
        if i % 500 == 499:
            await asyncio.sleep(0.05)
    honest_ms = None
    while time.monotonic() - t0 < seconds:
        await asyncio.sleep(0.2)
        most = max(most, rss_kib(pid))
        if honest_ms is None and time.monotonic() - t0 > seconds / 2:
            honest = asyncio.create_task(pass_honest("127.250.0.1", port, passphrase))
            honest_ms = -1
    stop.set()
    elapsed = time.monotonic() - t0
    honest_ms = await honest if honest_ms is not None else float("nan")
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    first10 = sum(1 for t in answered if t - t0 < 10)
    last10 = sum(1 for t in answered if t0 + elapsed - t < 10)
    return {"addresses": PASS_ADDRESSES, "layout": "dense" if dense else "sparse", "seconds": round(elapsed, 1),
            "tries": len(answered), "tries_per_s": round(len(answered) / elapsed, 1),
            "tries_per_s_first_10s": first10 / 10, "tries_per_s_last_10s": last10 / 10,
            "honest_admitted_ms": round(honest_ms), "rss_most_kib": most}


def pass_main():
    import tempfile
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    passphrase = b"bench tajna"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    layouts = os.environ.get("ABUSE_PASS_LAYOUT", "sparse,dense").split(",")
    with tempfile.NamedTemporaryFile(suffix=".lozinka") as f:
        f.write(passphrase + b"\n")
        f.flush()
        for layout in layouts:
            proc, port = pass_start_relay(f.name)
            try:
                before = rss_kib(proc.pid)
                result = asyncio.run(pass_round(proc.pid, port, seconds, layout == "dense", passphrase))
                result["rss_before_kib"] = before
                print("passphrase:", result, flush=True)
            finally:
                proc.terminate()
                proc.wait()


# --- ABUSE_SCENARIO=web: the web ports' and Telnet's attacks -------------

def free_port():
    # Below the ephemeral range: a busy machine's outgoing connections
    # take ports there, and the relay's listen would find them taken.
    low, _ = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
    while True:
        port = 10000 + random_byte() * 256 % max(1, low - 10000) + random_byte()
        probe = socket.socket()
        try:
            probe.bind(("", port))
            return port
        except OSError:
            pass
        finally:
            probe.close()


def start_web_relay(state):
    # Ports taken and let go: another process may take one meanwhile, so
    # a relay that could not have them is started again on others.
    for _ in range(5):
        chat, web, tls, page = free_port(), free_port(), free_port(), free_port()
        env = dict(os.environ, XDG_STATE_HOME=state)
        proc = subprocess.Popen(PREFIX + [RELAY, "--no-announce", "--no-history", "--port", str(chat), "--web-port", str(web),
                                          "--tls-port", str(tls), "--web-tls-port", str(page)] + ARGS,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        for _ in range(1000):
            if proc.poll() is not None:
                break
            try:
                for p in (chat, web, page):
                    socket.create_connection(("127.0.0.1", p)).close()
                return proc, chat, web, page
            except OSError:
                time.sleep(0.01)
        proc.kill()
        proc.wait()
    raise SystemExit("relay did not start")


def ws_upgrade(port, source="127.0.0.1"):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        more = s.recv(4096)
        if not more:
            raise OSError("no upgrade")
        head += more
    return s


def ws_ping(payload=b"p" * 125):
    key = b"\x01\x02\x03\x04"
    return bytes([0x89, 0x80 | len(payload)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def ping_flooder(port, seconds, reads, payload=b""):
    try:
        s = ws_upgrade(port)
    except OSError:
        return
    if not reads:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    # Empty pings: the most answers for the bytes sent.
    blast(s, ws_ping(payload) * (65536 // (6 + len(payload))), seconds, reads)


def blast(s, chunk, seconds, reads=False):
    # Sends chunk on the non-blocking socket for seconds, reading what comes
    # back (reads) or leaving it unread; then closes it.
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            s.send(chunk)
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            break
        if reads:
            try:
                while s.recv(65536):
                    pass
            except BlockingIOError:
                pass
            except OSError:
                break
    s.close()


def iac_flooder(port, seconds):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    blast(s, b"".join(b"\xff\xfd" + bytes([o]) + b"\xff\xfb" + bytes([o]) for o in range(256)) * 40, seconds)


def slow_heads(port, seconds, count=500, source="127.0.0.2"):
    # Each writes the start of a head, then a byte now and then; one that
    # is shed comes back at once.
    socks = []

    def opened():
        s = socket.socket()
        s.bind((source, 0))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        return s
    socks = [opened() for _ in range(count)]
    time.sleep(0.2)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for i, s in enumerate(socks):
            try:
                s.send(b"GET / HTTP/1.1\r\nX-A: " if i % 2 else b"a")
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                s.close()
                socks[i] = opened()
        time.sleep(0.05)
    for s in socks:
        s.close()


def tls_churn(port, seconds, idle=40, source="127.0.0.2"):
    held = []
    for _ in range(idle):
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        held.append(s)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s = socket.socket()
        # Reset, not closed: closed ones would use up the source ports
        # in TIME_WAIT within a minute.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            s.bind((source, 0))
            s.connect(("127.0.0.1", port))
        except OSError:
            pass
        s.close()
    for s in held:
        s.close()


def random_byte():
    return os.urandom(1)[0]


def page_fetch(port, secure, source="127.0.0.3", timeout=5.0):
    import ssl
    t0 = time.monotonic()
    try:
        s = socket.socket()
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        if secure:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            s = context.wrap_socket(s)
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        got = b""
        while True:
            more = s.recv(65536)
            if not more:
                break
            got += more
        s.close()
        return (time.monotonic() - t0) if got.startswith(b"HTTP/1.1 200 ") else None
    except OSError:
        return None


def web_phase(name, relay_pid, chat, web, page, attackers, seconds, fetch=None):
    """The legit chat pair's latencies and the page client's during the attack, and the relay's peak RSS."""
    procs = [multiprocessing.Process(target=f, args=a) for f, a in attackers]
    for p in procs:
        p.start()
    peak = [rss_kib(relay_pid)]
    stop = threading.Event()
    guard = int(os.environ.get("ABUSE_RSS_GUARD_KIB", 2 * 1024 * 1024))

    def sample():
        while not stop.is_set():
            try:
                peak[0] = max(peak[0], rss_kib(relay_pid))
            except OSError:
                return
            if peak[0] > guard:
                os.kill(relay_pid, 9)  # the relay this benchmark started, past the guard
                return
            time.sleep(0.02)
    sampler = threading.Thread(target=sample)
    sampler.start()
    fetches, failures = [], 0
    lat = []
    try:
        a = socket.create_connection(("127.0.0.1", chat))
        b = socket.create_connection(("127.0.0.1", chat))
        b.settimeout(0.05)
        end = time.monotonic() + seconds
        buf = b""
        next_fetch = time.monotonic()
        while time.monotonic() < end:
            a.sendall(b"T %.6f\n" % time.monotonic())
            until = time.monotonic() + 0.1
            while time.monotonic() < until:
                try:
                    data = b.recv(65536)
                    if not data:
                        raise OSError("legit reader dropped")
                    buf += data
                except socket.timeout:
                    pass
                *lines, buf = buf.split(b"\r\n")
                for line in lines:
                    _, _, text = line.partition(b": ")
                    if text.startswith(b"T "):
                        lat.append(time.monotonic() - float(text[2:]))
            if fetch is not None and time.monotonic() >= next_fetch:
                took = page_fetch(*fetch)
                if took is None:
                    failures += 1
                else:
                    fetches.append(took)
                next_fetch = time.monotonic() + 0.2
        a.close()
        b.close()
    except OSError as e:
        print("  %s: legit chat failed: %s" % (name, e))
    for p in procs:
        p.join()
    stop.set()
    sampler.join()
    pct = lambda v, p: sorted(v)[min(len(v) - 1, int(p * len(v)))] * 1000 if v else float("nan")
    result = {"chat_p99_ms": round(pct(lat, 0.99), 1), "chat_lines": len(lat), "relay_peak_rss_mib": round(peak[0] / 1024, 1)}
    if fetch is not None:
        result.update({"page_p99_ms": round(pct(fetches, 0.99), 1), "pages": len(fetches), "page_failures": failures})
    print("%s:" % name, result, flush=True)
    return result


def web_main():
    import tempfile
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with tempfile.TemporaryDirectory() as state:
        phases = [
            ("quiet", lambda c, w, p: [], "web"),
            ("ping flood (3 never read, 1 reads)", lambda c, w, p: [(ping_flooder, (w, SECONDS, False))] * 3
             + [(ping_flooder, (w, SECONDS, True))], None),
            ("IAC DO flood (never reads)", lambda c, w, p: [(iac_flooder, (c, SECONDS))], None),
            ("500 slow heads from 127.0.0.2, page from 127.0.0.3", lambda c, w, p: [(slow_heads, (w, SECONDS))], "web"),
            ("HTTPS handshake churn from 127.0.0.2, page from 127.0.0.3",
             lambda c, w, p: [(tls_churn, (p, SECONDS))] * 3, "page"),
        ]
        chosen = os.environ.get("ABUSE_WEB_PHASES")
        if chosen:
            phases = [phases[int(i)] for i in chosen.split(",")]
        for name, attackers, fetch in phases:
            proc, chat, web, page = start_web_relay(state)
            try:
                target = None if fetch is None else ((web, False) if fetch == "web" else (page, True))
                web_phase(name, proc.pid, chat, web, page, attackers(chat, web, page), SECONDS, target)
            finally:
                proc.terminate()
                proc.wait()


# The TLS port under attack: churn (one address, 127.0.0.2, opening and
# closing idle connections) and flood (connects and resets from
# 127.0.0.2..127.0.0.201, as fast as the attackers go), while a real TLS
# client from 127.0.0.1 connects again and again and waits for its
# greeting; and hello (from the same 200 addresses, each connection says
# a handshake's first bytes and never the rest, reset once 100 newer ones
# of its process are open). ABUSE_SCENARIO=tls runs only
# this; ABUSE_TLS_ATTACKS names the attacks, ABUSE_TLS_ATTACKERS how many
# processes attack (3).

def start_tls_relay(state):
    probes = [socket.socket() for _ in range(2)]
    for probe in probes:
        probe.bind(("", 0))
    ports = [probe.getsockname()[1] for probe in probes]
    for probe in probes:
        probe.close()
    env = dict(os.environ, XDG_STATE_HOME=state)
    env.pop("STATE_DIRECTORY", None)
    proc = subprocess.Popen(PREFIX + [RELAY, "--no-announce", "--no-history", "--web-port", "0", "--web-tls-port", "0", "--port", str(ports[0]),
                                      "--tls-port", str(ports[1])] + ARGS,
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(state, "errors"), "w"), env=env)
    for _ in range(1000):
        try:
            socket.create_connection(("127.0.0.1", ports[1])).close()
            return proc, ports[1]
        except OSError:
            time.sleep(0.01)
    proc.kill()
    raise SystemExit("relay did not start: " + open(os.path.join(state, "errors")).read())


def tls_attacker(kind, index, port, seconds, count):
    end = time.monotonic() + seconds
    n = 0
    held = []
    while time.monotonic() < end:
        source = "127.0.0.2" if kind == "churn" else "127.0.0.%d" % (2 + (n + index * 37) % 200)
        if kind == "hello":
            # A handshake's first bytes, the rest never: a QSslSocket each,
            # held until 100 newer ones are, then reset.
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))
                s.send(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                held.append(s)
                if len(held) > 100:
                    held.pop(0).close()
                n += 1
            except OSError:
                time.sleep(0.001)
            continue
        s = socket.socket()
        try:
            # The port at connect, not at bind: the attacker's own TIME_WAITs
            # would stop it first.
            s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
            s.bind((source, 0))
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            if kind == "flood":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            n += 1
        except OSError:
            time.sleep(0.001)
        s.close()
    with count.get_lock():
        count.value += n


def tls_client_once(port, limit=10.0):
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    t0 = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as raw:
            with context.wrap_socket(raw) as s:
                got = b""
                while b"prisutni:" not in got:
                    data = s.recv(65536)
                    if not data:
                        return None
                    got += data
                    if time.monotonic() - t0 > limit:
                        return None
        return time.monotonic() - t0
    except OSError:
        return None


def tls_round(kind, seconds):
    import tempfile
    with tempfile.TemporaryDirectory() as state:
        proc, port = start_tls_relay(state)
        try:
            for _ in range(5):
                tls_client_once(port)
            time.sleep(1)
            before = rss_kib(proc.pid)
            peak = [before]
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    peak[0] = max(peak[0], rss_kib(proc.pid))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample)
            sampler.start()
            count = multiprocessing.Value("q", 0)
            attackers = [multiprocessing.Process(target=tls_attacker, args=(kind, i, port, seconds, count))
                         for i in range(int(os.environ.get("ABUSE_TLS_ATTACKERS", 3)))]
            for a in attackers:
                a.start()
            time.sleep(0.5)
            times, failed = [], 0
            end = time.monotonic() + seconds - 1
            while time.monotonic() < end:
                took = tls_client_once(port)
                if took is None:
                    failed += 1
                else:
                    times.append(took)
                time.sleep(0.1)
            for a in attackers:
                a.join()
            stop.set()
            sampler.join()
            after = {}
            started = time.monotonic()
            for mark in (2, 20):
                time.sleep(max(0, started + mark - time.monotonic()))
                after[mark] = rss_kib(proc.pid)
            times.sort()
            pct = lambda p: times[min(len(times) - 1, int(p * len(times)))] * 1000 if times else float("nan")
            return {"attack": kind, "connects_per_s": round(count.value / seconds), "clients_in": len(times),
                    "clients_failed": failed, "client_p50_ms": round(pct(0.5), 1), "client_p99_ms": round(pct(0.99), 1),
                    "client_max_ms": round(times[-1] * 1000, 1) if times else float("nan"),
                    "rss_before_mib": round(before / 1024, 1), "rss_peak_mib": round(peak[0] / 1024, 1),
                    "rss_after_2s_mib": round(after[2] / 1024, 1), "rss_after_20s_mib": round(after[20] / 1024, 1)}
        finally:
            proc.terminate()
            proc.wait()


def tls_main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for kind in os.environ.get("ABUSE_TLS_ATTACKS", "churn flood hello").split():
        print("tls:", tls_round(kind, SECONDS), flush=True)


# ABUSE_SCENARIO picks one attack; without it, the two rounds above.
SCENARIOS = {"passphrase": pass_main, "tls": tls_main, "web": web_main}
SCENARIOS.get(os.environ.get("ABUSE_SCENARIO", ""), main)()
