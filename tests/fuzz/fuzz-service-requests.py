#!/usr/bin/env python3
"""Mixed malformed requests over TLS against TarvelCertSrv: which got no answer.

Each request is made from a valid one by a random choice of faults in its
header (method, Content-Length, line ends, sizes, Origin), its body (JSON,
NULs, nesting, length) and in how the client sends it (split over TLS
records, a byte at a time, pipelined bytes after it, the TLS closing alert
or a TCP half-close after it, a client that stops reading, a slow one, a
broken record, TLS 1.2 or 1.3). The request rules decide whether an answer is due: none
when the client sent nothing, or when the body a client announced never
came (it neither sent it within the 5 s deadline nor closed its side);
every other request gets an HTTP answer. The script starts the service of
a build in a folder of its own (TLS credentials made by the openssl
command, a software token), sends the requests, and lists every request
that got no answer although one was due, with what was sent. Exit code 1
when there is any.

Run it in a network namespace of its own (it takes port 12000):

  unshare -rn sh -c 'ip link set lo up &&
    tests/fuzz/fuzz-service-requests.py --build build-test --count 3500'

--seed N repeats a campaign; --jobs N clients at once (default 16);
--show N prints up to N of the unanswered requests (default 20);
--verbose lists the answers where none was due and the connections that
ended otherwise than by the service's close as well; --kill-worker-every S
kills the service's device worker every S seconds, as a provider that
crashes would end it (device requests then start another).
"""

import argparse
import collections
import json
import os
import random
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

PORT = 12000
DEADLINE_S = 5.0  # the service's whole-request deadline, from the accept
MAX_REQUEST = 2097152
CONTENT_LENGTH = b"Content-Length: "
DEVICE = "ZR0000000000001"
ALLOWED = "https://bank.example"

BODIES = [
    {"function": "GetVersion"},
    {"function": "GetDeviceID"},
    {"function": "SignData", "InData": "pay 100", "keyType": "2"},
    {"function": "EXSignDataByID", "InData": "pay 1", "keyType": "1", "DevID": DEVICE},
    {"function": "GetCertInfo", "keyType": "2"},
    {"function": "GetDeviceInfo"},
    {"function": "TmpPubKey"},
    {"function": "ClearCachePin"},
    {"function": "P7DecodeData", "ciphertext": "MIIB"},
]


# ---- The service's rules for reading a request, as the client sees them ----

def declared_total(data):
    """(header length, total) of a request by the reading rules, or None when
    the service refuses its framing (answered 400): the header ends at the
    first blank line and has a line "Content-Length: " whose value reads as
    C's atoi does; a negative value is refused."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    header = data[:end + 2]
    at = header.find(b"\r\n" + CONTENT_LENGTH)
    if at < 0:
        return None
    value = header[at + 2 + len(CONTENT_LENGTH):header.find(b"\r\n", at + 2)]
    value = value.lstrip(b" \t")
    sign = 1
    if value[:1] in (b"+", b"-"):
        sign = -1 if value[:1] == b"-" else 1
        value = value[1:]
    digits = b""
    for c in value:
        if not 48 <= c <= 57:
            break
        digits += bytes([c])
    length = int(digits) if digits else 0
    if sign < 0 and length != 0:
        return None
    return end + 4, end + 4 + length


def origin_refused(header):
    """More than one Origin line, or one naming an origin not allowed."""
    values = []
    for line in header.split(b"\r\n")[1:]:
        name, colon, value = line.partition(b":")
        if colon and name.lower() == b"origin":
            values.append(value.strip(b" \t"))
    return len(values) > 1 or (len(values) == 1 and values[0] != ALLOWED.encode())


def answer_due(case):
    """Whether the rules call for an answer to what the case sends; None when
    the deadline falls too close to a record for the client to tell."""
    # What arrived before the deadline (the records go out `gap` apart; the
    # pipelined bytes with the last one).
    arrived = []
    records = case.records or ([b""] if case.extra else [])
    for i, record in enumerate(records):
        at = i * case.gap
        if abs(at - DEADLINE_S) < 0.5:
            return None
        if at < DEADLINE_S:
            arrived.append(record + (case.extra if i == len(records) - 1 else b""))
    finished = len(arrived) == len(records)
    if not b"".join(arrived):
        return False  # nothing to answer
    # The header comes with the first read (4096 bytes at most), or with the
    # second when the first brought one byte.
    first = arrived[0][:4096]
    head = first + arrived[1][:4095] if len(first) == 1 and len(arrived) > 1 else first
    framing = declared_total(head)
    if framing is None:
        return True  # refused as framing the service does not read (400)
    header_length, total = framing
    if origin_refused(head[:header_length]):
        return True  # refused on its header (403)
    if total > MAX_REQUEST:
        return True  # too large (8009)
    if len(b"".join(arrived)) >= total:
        return True
    # The body is short: what came is the request once the client closes
    # its side in time; never when it waits, or breaks the TLS stream first.
    return finished and case.after in ("close_notify", "tcp_half_close") and not case.broken


# ---- Making the cases ----

class Case:
    def __init__(self):
        self.kind = []        # the faults chosen, for the summary
        self.records = []     # the request's bytes, one TLS record each
        self.after = "wait"   # wait | close_notify | tcp_half_close
        self.extra = b""      # bytes sent after the request (pipelined)
        self.broken = False   # a broken TLS record follows the request's bytes
        self.pause_read = 0.0  # the client reads nothing for this long
        self.gap = 0.0        # seconds between records
        self.tls12 = False    # TLS 1.2 rather than 1.3

    def describe(self):
        sent = b"".join(self.records)
        return ("%s | records %s | after %s%s%s | %r" %
                (",".join(self.kind), [len(r) for r in self.records], self.after,
                 " +%d pipelined" % len(self.extra) if self.extra else "",
                 " +broken record" if self.broken else "", sent[:160]))


def make_body(rng, kind):
    choice = rng.random()
    if choice < 0.45:
        return json.dumps(rng.choice(BODIES)).encode()
    kind.append("body")
    options = [
        lambda: b"",
        lambda: b"{",
        lambda: b"[" * rng.randint(1, 200000),
        lambda: b'{"a":' * rng.randint(1, 50000),
        lambda: json.dumps(rng.choice(BODIES)).encode() + b"\0" + os.urandom(rng.randint(1, 64)),
        lambda: os.urandom(rng.randint(1, 4000)),
        lambda: b'{"function":"GetVersion","x":"' + b"y" * rng.randint(1, 1500000) + b'"}',
        lambda: b'{"function":' + rng.choice([b"1", b"null", b"[]", b'{"a":1}', b'"getversion"']) + b"}",
        lambda: '{"function":"SignData","InData":"\u00e9\u4e2d","keyType":2}'.encode(),
        lambda: b'{"function":"Login","pin":' + rng.choice([b"[1]", b"{}", b"1.5"]) + b"}",
        lambda: b"\xef\xbb\xbf" + json.dumps(BODIES[0]).encode(),
    ]
    return rng.choice(options)()


def pick(rng, choices):
    """One value of (chance, value) pairs, or None for the chance left."""
    r = rng.random()
    for chance, value in choices:
        if r < chance:
            return value
        r -= chance
    return None


def add_lines(rng, kind, lines, choices):
    """Header lines of one of (chance, fault, lines), or none."""
    chosen = pick(rng, [(chance, (fault, new)) for chance, fault, new in choices])
    if chosen is not None:
        if chosen[0]:
            kind.append(chosen[0])
        lines += chosen[1]


def make_request(rng, kind):
    body = make_body(rng, kind)
    method = b"POST"
    if rng.random() < 0.12:
        method = rng.choice([b"GET", b"post", b"OPTIONS", b"PUT", b"POSTX", b"", b" POST", b"\0"])
        kind.append("method")
    target = b"/ HTTP/1.1"
    if rng.random() < 0.06:
        target = rng.choice([b"/ HTTP/1.0", b"/x?y HTTP/1.1", b"", b"/ HTTP/9", b"* HTTP/1.1"])
        kind.append("target")
    lines = [b"Host: 127.0.0.1:12000", b"Content-Type: text/plain;charset=UTF-8"]
    allowed = b"Origin: " + ALLOWED.encode()
    add_lines(rng, kind, lines, [
        (0.05, None, [allowed]),
        (0.03, "origin", [b"Origin: https://evil.example"]),
        (0.02, "two-origins", [allowed, allowed]),
    ])
    length = len(body)
    length_text = str(length).encode()
    if rng.random() >= 0.55:
        kind.append("length")
        length_text = rng.choice([
            str(length + rng.randint(1, 100)).encode(),       # announces more than it sends
            str(max(0, length - rng.randint(1, 10))).encode(),  # less
            b"-1", b"0", b"2097152", b"99999999999999999999", b" 12", b"0x10", b"+5", b"",
            b"abc", str(MAX_REQUEST - 60).encode(),
        ])
    # The length line, anywhere among the others (or another form of it).
    length_lines = pick(rng, [
        (0.05, ("lower-case-length", [b"content-length: " + length_text])),
        (0.03, ("no-length", [])),
        (0.02, ("two-lengths", [CONTENT_LENGTH + length_text, CONTENT_LENGTH + str(length).encode()])),
        (0.02, ("no-blank", [b"Content-Length:" + length_text])),
    ]) or (None, [CONTENT_LENGTH + length_text])
    if length_lines[0]:
        kind.append(length_lines[0])
    for line in length_lines[1]:
        lines.insert(rng.randint(0, len(lines)), line)
    add_lines(rng, kind, lines, [
        (0.05, "chunked", [b"Transfer-Encoding: chunked"]),
        (0.03, "long-header", [b"X-Long: " + b"a" * rng.choice([3000, 5000, 17000, 70000])]),
        (0.02, "expect", [b"Expect: 100-continue"]),
        (0.02, "bad-header", [b"Bad header line without a colon"]),
        (0.01, "nul-header", [b"X-Nul: a\0b"]),
        (0.01, "folded", [b" folded continuation"]),
    ])
    eol = b"\r\n"
    if rng.random() < 0.04:
        eol = rng.choice([b"\n", b"\r"])
        kind.append("line-ends")
    request = method + b" " + target + eol + eol.join(lines) + eol + eol + body
    if rng.random() < 0.03:
        request = request[:rng.randint(0, len(request))]
        kind.append("cut")
    if rng.random() < 0.02:
        request = os.urandom(rng.randint(1, 3000))
        kind.append("random-bytes")
    return request


def split(rng, data, kind):
    """The bytes as TLS records of at most 16 KB."""
    r = rng.random()
    cuts = []
    if r < 0.08 and len(data) > 1:
        cuts = [1]
        kind.append("first-byte-alone")
    elif r < 0.18 and len(data) > 2:
        cuts = sorted(rng.sample(range(1, len(data)), min(len(data) - 1, rng.randint(1, 4))))
        kind.append("split")
    elif r < 0.20 and 2 < len(data) < 300:
        cuts = list(range(1, len(data)))
        kind.append("byte-by-byte")
    records = []
    start = 0
    for c in cuts + [len(data)]:
        piece = data[start:c]
        for i in range(0, len(piece), 16384):
            records.append(piece[i:i + 16384])
        start = c
    return [r for r in records if r] or ([data] if data else [])


def make_case(rng):
    case = Case()
    if rng.random() < 0.3:
        case.tls12 = True
        case.kind.append("tls1.2")
    if rng.random() < 0.01:
        case.kind.append("nothing")
        case.after = rng.choice(["wait", "close_notify", "tcp_half_close"])
        return case
    case.records = split(rng, make_request(rng, case.kind), case.kind)
    r = rng.random()
    if r < 0.12:
        case.after = "close_notify"
        case.kind.append("close-notify")
    elif r < 0.22:
        case.after = "tcp_half_close"
        case.kind.append("tcp-half-close")
    r = rng.random()
    if r < 0.08:
        case.extra = rng.choice([b"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
                                 os.urandom(rng.randint(1, 100000)), b"x" * 300000])
        case.kind.append("pipelined")
    elif r < 0.10:
        case.broken = True
        case.kind.append("broken-record")
    if rng.random() < 0.05:
        case.pause_read = rng.choice([0.5, 2.0, 6.0])
        case.kind.append("stops-reading")
    if rng.random() < 0.01 and 1 < len(case.records) < 40:
        case.gap = rng.choice([1.3, 2.2, 3.1])
        case.kind.append("slow")
    elif len(case.records) > 1 and rng.random() < 0.1:
        case.gap = 0.01
    return case


# ---- One client ----

class Outcome:
    def __init__(self):
        self.answer = b""
        self.end = "eof"  # eof | reset | timeout | connect-failed | tls-failed
        self.error = ""


def run_case(case, contexts, wait_s):
    ctx = contexts[case.tls12]
    out = Outcome()
    try:
        sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    except OSError as e:
        out.end, out.error = "connect-failed", str(e)
        return out
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_side=False)
    deadline = time.monotonic() + wait_s

    def flush():
        data = outgoing.read()
        if data:
            sock.sendall(data)

    def feed():
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        data = sock.recv(65536)
        if data:
            incoming.write(data)
        else:
            incoming.write_eof()
        return bool(data)

    try:
        while True:
            try:
                tls.do_handshake()
                flush()
                break
            except ssl.SSLWantReadError:
                flush()
                if not feed():
                    raise ConnectionError("closed in the handshake")
    except (OSError, ssl.SSLError, ConnectionError) as e:
        out.end, out.error = "tls-failed", str(e)
        sock.close()
        return out
    try:
        # A client that cannot send any more (the service closed) still
        # reads what came.
        for i, record in enumerate(case.records):
            if i and case.gap:
                time.sleep(case.gap)
            tls.write(record)
            flush()
        if case.extra:
            for i in range(0, len(case.extra), 16384):
                tls.write(case.extra[i:i + 16384])
            flush()
        if case.broken:
            sock.sendall(b"\x17\x03\x03\x00\x20" + os.urandom(32))
        if case.after == "close_notify":
            try:
                tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            flush()
        elif case.after == "tcp_half_close":
            sock.shutdown(socket.SHUT_WR)
    except (OSError, ssl.SSLError) as e:
        out.error = "sending: " + str(e)
    try:
        if case.pause_read:
            time.sleep(case.pause_read)
        while True:
            try:
                data = tls.read(65536)
                if not data:
                    break
                out.answer += data
            except ssl.SSLWantReadError:
                if not feed():
                    # An end without the closing alert.
                    try:
                        out.answer += tls.read(65536)
                    except (ssl.SSLError, ssl.SSLZeroReturnError):
                        pass
                    break
            except ssl.SSLZeroReturnError:
                break
    except socket.timeout:
        out.end = "timeout"
    except ConnectionResetError as e:
        out.end, out.error = "reset", str(e)
    except (OSError, ssl.SSLError) as e:
        out.end, out.error = "error", str(e)
    finally:
        sock.close()
    return out


def whole_answer(answer):
    """An HTTP answer to its end: the header through its blank line, and for
    a success a JSON body (the service's failures have none, but a log-in's
    tries)."""
    head, blank, body = answer.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 ") or not blank:
        return False
    if not body:
        return True
    try:
        json.loads(body)
        return True
    except ValueError:
        return False


# ---- The service under test ----

class Service:
    def __init__(self, build):
        self.bin = os.path.join(os.path.abspath(build), "bin")
        self.dir = tempfile.mkdtemp(prefix="fuzz-service-")
        d = self.dir
        run = lambda *argv: subprocess.run(argv, check=True, cwd=d, capture_output=True)
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", "server.key", "-out", "server.crt", "-days", "2",
            "-subj", "/CN=127.0.0.1")
        with open(os.path.join(d, "server.pem"), "w") as f:
            f.write(open(os.path.join(d, "server.crt")).read() +
                    open(os.path.join(d, "server.key")).read())
        shutil.copy(os.path.join(d, "server.crt"), os.path.join(d, "ca.pem"))
        with open(os.path.join(d, "TarvelCertSrv.conf"), "w") as f:
            f.write("DeviceAuthKey = 5092716038459162\nAdminPin = 30517942\n"
                    "AllowedOrigins = %s\nDispatchTimeLimitMs = 20000\n" % ALLOWED)
        os.mkdir(os.path.join(d, "softtoken"))
        self.state = os.path.join(d, "softtoken", "token.json")
        run(os.path.join(self.bin, "zr-softtoken"), "--state", self.state, "create", "--device",
            DEVICE, "--auth-key", "5092716038459162", "--app", "VornaAppNetBankV2",
            "--admin-pin", "30517942", "--user-pin", "12345678", "--pin-cost", "16,1,1",
            "--container", "Sm2", "--key", "sm2", "--certs",
            "--container", "Rsa", "--key", "rsa2048", "--certs")
        env = dict(os.environ, TARVEL_CERTSRV_DIR=d, ZR_SOFTTOKEN_STATE=self.state)
        self.process = subprocess.Popen([os.path.join(self.bin, "TarvelCertSrv")], cwd="/",
                                        env=env, stdout=open(os.path.join(d, "stdout"), "w"),
                                        stderr=open(os.path.join(d, "stderr"), "w"))
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.025)
        raise SystemExit("the service did not start: " +
                         open(os.path.join(d, "stderr")).read())

    def worker(self):
        """The service's device worker (its one child process), or None."""
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                stat = open("/proc/%s/stat" % name).read()
            except OSError:
                continue
            fields = stat[stat.rfind(")") + 2:].split()
            if len(fields) > 1 and fields[1] == str(self.process.pid) and fields[0] != "Z":
                return int(name)
        return None

    def stop(self):
        if self.process.poll() is not None:
            print("the service ended by itself (exit %s); its folder is kept: %s\n%s" %
                  (self.process.returncode, self.dir,
                   open(os.path.join(self.dir, "stderr")).read()[-3000:]))
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-test", help="the build folder (its bin/)")
    parser.add_argument("--count", type=int, default=3500)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=16)
    parser.add_argument("--show", type=int, default=20)
    parser.add_argument("--kill-worker-every", type=float, default=0, metavar="S",
                        help="kill the device worker every S seconds (a provider that crashes)")
    parser.add_argument("--verbose", action="store_true",
                        help="also list answers where none was due, and odd ends")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    cases = [make_case(rng) for _ in range(args.count)]

    contexts = []
    for tls12 in (False, True):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.options |= getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
        if tls12:
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        contexts.append(ctx)

    service = Service(args.build)
    results = [None] * len(cases)
    next_case = iter(range(len(cases)))
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                i = next(next_case, None)
            if i is None:
                return
            c = cases[i]
            wait = 15 + c.pause_read + c.gap * len(c.records)
            results[i] = run_case(c, contexts, wait)

    # A provider that crashes now and then: its worker ends, and the next
    # device request starts another while connections come and go.
    done = threading.Event()

    def kill_workers():
        while not done.wait(args.kill_worker_every):
            pid = service.worker()
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    killer = threading.Thread(target=kill_workers)
    if args.kill_worker_every > 0:
        killer.start()
    started = time.monotonic()
    try:
        threads = [threading.Thread(target=worker) for _ in range(args.jobs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        done.set()
        if killer.is_alive():
            killer.join()
        service.stop()

    due = answered = 0
    missing = []
    ends = collections.Counter()
    for c, o in zip(cases, results):
        got = whole_answer(o.answer)
        ends[(o.end, "answered" if got else "no answer")] += 1
        expected = answer_due(c)
        if expected is None:
            continue
        if expected:
            due += 1
            if got:
                answered += 1
            else:
                missing.append((c, o))
    print("seed %d: %d requests in %.0f s; %d due an answer, %d of them answered, %d not"
          % (seed, len(cases), time.monotonic() - started, due, answered, len(missing)))
    for (end, what), n in sorted(ends.items()):
        print("  %-15s %-10s %5d" % (end, what, n))
    kinds = collections.Counter(k for c, _ in missing for k in (c.kind or ["plain"]))
    if missing:
        print("faults among the unanswered: " +
              ", ".join("%s %d" % kv for kv in kinds.most_common()))
    for c, o in missing[:args.show]:
        print("no answer (%s%s): %s" % (o.end, ": " + o.error if o.error else "", c.describe()))
    if args.verbose:
        for c, o in zip(cases, results):
            got = whole_answer(o.answer)
            if got != bool(answer_due(c)) or o.end != "eof":
                print("%s, %s%s: %s" % ("answered" if got else "no answer", o.end,
                                        ": " + o.error if o.error else "", c.describe()))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
