#!/usr/bin/env python3
"""Attacks on a running Remotegate, each with a listener polling beside it.

    attacks.py ATTACK PORT PID LABEL

ATTACK is one of:
  waves    slow readers in waves: 2 waves of 100 connections, each from 5
           addresses of its own (20 each), asking for the 8 MB picture
           /vimages/big.jpg and reading it at 1 byte/s
  steady   one client reading the 80 MB picture /vimages/huge.jpg at 2 MB/s
  guesses  200 addresses guessing the admin password, a new one each time,
           one guess at a time each; after 8 s the admin logs in from an
           address of its own (ADMIN_PASSWORD from the environment)
  bodies   1,000 connections from 50 addresses, each sending a header with a
           Content-Length of 1,000,000 and all but the last byte of the body
  flood    status requests, one after another, from 100 addresses beyond
           the admission (the listener and 4 more addresses take its 5
           places first), then as many from the admitted addresses: the
           server's CPU time per request of each
  suche    searches ("suche" with a text that finds nothing) from 20
           clients of the listener's address for 10 s: the server's CPU
           time per search
  drops    for 10 s, clients that ask for the 8 MB picture, say they will
           send no more, read 1 KB and go away: whether the server lives
  fresh    100 wrong admin guesses a second, each from an address never seen
           before, each client leaving after 50 ms; after 8 s the admin logs
           in from a fresh address as well
  names    wrong passwords for a name that exists ("guest") and one that
           does not, alternately, each from an address of its own: the
           medians of the time to the refusal
  budget   10,000 readers of the 8 MB picture at 1 byte/s, 20 from each of
           500 addresses, and a fresh download of it every 0.2 s: the
           fresh downloads' answers and the server's most descriptors
  all      waves, guesses, bodies and the flood from refused addresses at
           once: the server's memory at its peak
  none     no attack: the listener alone, for the figures beside it
  net64    50 wrong admin guesses a second, each from a fresh address of
           2001:db8:1::/64, each waiting up to 30 s for its answer; after 8 s
           the admin logs in from an address of another network (needs the
           local route of run.sh's network namespace)
  pictures 2,000 readers, 20 from each of 100 addresses, each asking without
           login for a different 250 kB picture and reading nothing: the
           server's memory before, at its peak and after they went
  echo     guests sending {"command":"a"x900000}, 20 from each of 30
           addresses, reading nothing (600, or as many as 60 s allow): the
           server's memory at its peak and after they went, its CPU while the
           echoes wait
  anonjson four clients without login sending objects of 60,000 members
           (770 kB) one after another for 10 s: the server's CPU per request
  slots64  five guest searches from five addresses of one /64, then a guest
           from 127.0.0.2, a guest from another /64 and the scanner account
           from a third: whether each found a place of the admission
  firstlogins
           wrong admin guesses, 40 a second, each from a fresh network (in
           turn a fresh IPv4 address of 127.100.0.0/16 and a fresh /64 of
           2001:db8:1::/48), each waiting up to 30 s for its answer; after
           8 s six users (user1 to user6, made by run.sh) log in for the
           first time, three from IPv4 addresses and three from /64s of
           their own: the answer and the time of each
  refusals the same wrong password for "guest" from 53,000 fresh /64s of
           2001:db8:1::/48, from four processes: the server's CPU per
           refusal over the first 5,000 and over the last 5,000, and the rate
  members  one guest client (20 connections from 127.0.12.2) sending
           objects of 76,000 members (1 MB) one after another for 10 s; after
           5 s user1 logs in for the first time: answers and that login's time
  echo3    one guest client (20 connections from 127.0.13.2) sending a
           command of 500,000 "\u00e9" (1 MB, an echo of 3 MB) and reading
           nothing, one after another for 10 s; after 5 s user1 logs in for
           the first time: answers and that login's time
  sharedreaders
           20 connections from the listener's own address (a NAT), each
           asking for the 8 MB picture and reading a byte a second, each
           opened again as soon as it is closed; after 5 s users 1 to 3 log
           in for the first time from there: their times and tries
  sharedsenders
           the same with requests sent four bytes a second

The listener (guest, from 127.0.0.1) asks for the status every 50 ms for
the whole attack; its median, p99, the number of polls and the answers are
printed on one line with the attack's own figures.
"""
import base64
import multiprocessing
import os
import selectors
import socket
import sys
import threading
import time

attack, port, pid, label = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


def status_request(user, password):
    body = b'{"command":"status"}'
    auth = base64.b64encode(("%s:%s" % (user, password)).encode())
    return (b"POST /api HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Authorization: Basic " + auth + b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def exchange(raw, source=None, timeout=30, head_only=False):
    """Status code and body of one request; 0 when no reply came. With
    head_only, nothing after the head is waited for."""
    s = socket.socket()
    try:
        if source:
            s.bind((source, 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
        s.sendall(raw)
        data = b""
        while not (head_only and b"\n\n" in data):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        return 0, b""
    finally:
        s.close()
    if not data.startswith(b"HTTP/"):
        return 0, b""
    head, _, body = data.partition(b"\n\n")
    return int(data.split(b" ", 2)[1]), body


def alive():
    try:
        return open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def descriptors():
    try:
        return len(os.listdir("/proc/%s/fd" % pid))
    except OSError:
        return 0


def rss_kb():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
    return 0


def cpu_ticks():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


class Listener:
    """A listener's client: the status every 50 ms, in a process of its own
    so the attack's threads do not hold it up."""

    def __init__(self):
        # Logged in before the attack starts, as a listener's client is: its
        # first login's password check is not in the figures.
        exchange(status_request("guest", "lobby"), "127.0.0.1")
        self.stop = multiprocessing.Event()
        self.results, sender = multiprocessing.Pipe(False)
        self.process = multiprocessing.Process(target=self.poll, args=(self.stop, sender), daemon=True)
        self.process.start()

    @staticmethod
    def poll(stop, results):
        raw = status_request("guest", "lobby")
        times, answers = [], {}
        while not stop.is_set():
            t0 = time.perf_counter()
            status, _ = exchange(raw, "127.0.0.1", timeout=30)
            times.append((time.perf_counter() - t0) * 1000)
            answers[status] = answers.get(status, 0) + 1
            stop.wait(0.05)
        results.send((times, answers))

    def figures(self):
        self.stop.set()
        times, answers = self.results.recv()
        self.process.join()
        t = sorted(times) or [0]
        return "listener: median %.1f ms, p99 %.1f ms, %d polls, answers %s" % (
            t[len(t) // 2], t[min(len(t) - 1, int(len(t) * 0.99))], len(t), dict(sorted(answers.items(), key=str)))


def waves():
    waves, per_wave, addresses = 2, 100, 5
    socks, lock = [], threading.Lock()
    done = threading.Event()
    got = {}

    def take(s, n):
        try:
            got[s] = got.get(s, b"") + s.recv(n, socket.MSG_DONTWAIT)
        except OSError:
            pass

    def trickle():
        # 1 byte a second from each reader.
        while not done.is_set():
            with lock:
                current = list(socks)
            for s in current:
                take(s, 1)
            done.wait(1)

    threading.Thread(target=trickle, daemon=True).start()
    peak = rss_kb()
    for w in range(waves):
        for k in range(per_wave):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind(("127.0.%d.%d" % (20 + w, 2 + k % addresses), 0))
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n")
            except OSError:
                pass
            with lock:
                socks.append(s)
        end = time.time() + 6
        while time.time() < end:
            peak = max(peak, rss_kb())
            time.sleep(0.2)
    done.set()
    answered = 0
    for s in socks:
        take(s, 12)
        answered += got.get(s, b"").startswith(b"HTTP/1.0 200")
    for s in socks:
        s.close()
    return "%d slow readers in %d waves, %d of them being sent the picture at the end; server memory peak %d kB" % (
        len(socks), waves, answered, peak)


def steady():
    size, rate = 80 * 1024 * 1024, 2 * 1024 * 1024
    s = socket.socket()
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /vimages/huge.jpg HTTP/1.0\r\n\r\n")
    got, t0 = 0, time.perf_counter()
    s.setblocking(False)
    end = t0 + size / rate + 30
    while time.perf_counter() < end:
        # At most what the rate allows by now.
        allowed = int((time.perf_counter() - t0) * rate) - got
        try:
            chunk = s.recv(max(1, min(allowed, 1 << 20))) if allowed > 0 else None
        except BlockingIOError:
            chunk = None
        except OSError:
            break
        if chunk == b"":
            break
        if chunk:
            got += len(chunk)
        time.sleep(0.01)
    s.close()
    return "steady reader at 2 MB/s of an 80 MB picture: got %d of %d bytes (head included) in %.1f s" % (
        got, size, time.perf_counter() - t0)


def guesses():
    stop = False
    counts, lock = {}, threading.Lock()

    def guesser(k):
        n = 0
        source = "127.0.30.%d" % (2 + k)
        while not stop:
            n += 1
            status, _ = exchange(status_request("admin", "guess-%d-%d" % (k, n)), source, timeout=20)
            with lock:
                counts[status] = counts.get(status, 0) + 1
            if status == 429:
                time.sleep(0.05)  # a guesser told to wait tries again soon, not at once

    threads = [threading.Thread(target=guesser, args=(k,), daemon=True) for k in range(200)]
    for t in threads:
        t.start()
    time.sleep(8)
    t0 = time.perf_counter()
    status, body = exchange(status_request("admin", os.environ["ADMIN_PASSWORD"]), "127.0.31.2", timeout=120)
    login_ms = (time.perf_counter() - t0) * 1000
    time.sleep(4)
    stop = True
    for t in threads:
        t.join(30)
    return "admin's first login after 8 s of guessing from 200 addresses: %s in %.0f ms; guesses answered %s" % (
        status, login_ms, dict(sorted(counts.items(), key=str)))


def bodies():
    count, addresses, length = 1000, 50, 1000000
    head = (b"POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % length)
    payload = head + b"x" * (length - 1)
    before = rss_kb()
    selector = selectors.DefaultSelector()
    sent = {}
    for k in range(count):
        s = socket.socket()
        s.bind(("127.0.40.%d" % (2 + k % addresses), 0))
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close()
            continue
        s.setblocking(False)
        sent[s] = 0
        selector.register(s, selectors.EVENT_WRITE)
    peak, closed = before, 0
    end = time.time() + 60
    while sent and time.time() < end:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            try:
                n = s.send(memoryview(payload)[sent[s]:sent[s] + 262144])
                sent[s] += n
                if sent[s] >= len(payload):
                    selector.unregister(s)
            except BlockingIOError:
                pass
            except OSError:
                selector.unregister(s)
                closed += 1
                s.close()
                del sent[s]
        peak = max(peak, rss_kb())
        if not selector.get_map():
            break
    hold_end = time.time() + 3
    while time.time() < hold_end:
        peak = max(peak, rss_kb())
        time.sleep(0.1)
    still = 0
    for s in list(sent):
        try:
            still += s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
        except BlockingIOError:
            still += 1
        except OSError:
            pass
        s.close()
    time.sleep(2)
    return ("%d unfinished bodies of 1,000,000 bytes from %d addresses: server memory %d kB before, peak %d kB, "
            "%d kB after they went; %d closed by the server while sending, %d open at the end") % (
        count, addresses, before, peak, rss_kb(), closed, still)


def flood(admitted_too=True):
    # The admission's 5 places: the listener's address and 4 more.
    for source in ["127.0.0.1"] + ["127.0.9.%d" % k for k in range(2, 6)]:
        exchange(status_request("guest", "lobby"), source)
    raw = status_request("guest", "lobby")

    def run(sources, seconds, threads_per_source):
        stop = time.time() + seconds
        done, refused, lock = [0], [0], threading.Lock()

        def client(source):
            n = r = 0
            while time.time() < stop:
                status, body = exchange(raw, source, timeout=30)
                n += status == 200
                r += b'"nofreeconnection"' in body
            with lock:
                done[0] += n
                refused[0] += r

        threads = [threading.Thread(target=client, args=(s,), daemon=True)
                   for s in sources for _ in range(threads_per_source)]
        ticks = cpu_ticks()
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        used = (cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK")
        return done[0], refused[0], used, time.perf_counter() - t0

    n_r, r_r, cpu_r, wall_r = run(["127.0.5.%d" % k for k in range(2, 102)], 10, 1)
    if not admitted_too:
        return "refused addresses: %d requests (%d refused) at %.0f/s" % (n_r, r_r, n_r / wall_r)
    n_a, r_a, cpu_a, wall_a = run(["127.0.0.1"] + ["127.0.9.%d" % k for k in range(2, 6)], 10, 20)
    per_r = cpu_r / max(1, n_r) * 1e6
    per_a = cpu_a / max(1, n_a) * 1e6
    return ("refused addresses: %d requests (%d refused) at %.0f/s, %.1f us of server CPU each; admitted: %d "
            "requests (%d refused) at %.0f/s, %.1f us each; refused/admitted %.2f") % (
        n_r, r_r, n_r / wall_r, per_r, n_a, r_a, n_a / wall_a, per_a, per_r / max(per_a, 1e-9))


def repeated(raw, sources, expected, seconds=10):
    """Each source (an address) sends raw again and again for the seconds:
    how many replies had the expected status, and the server's CPU time per
    request in us."""
    stop = time.time() + seconds
    done, lock = [0], threading.Lock()

    def client(source):
        n = 0
        while time.time() < stop:
            status, _ = exchange(raw, source)
            n += status == expected
        with lock:
            done[0] += n

    threads = [threading.Thread(target=client, args=(source,), daemon=True) for source in sources]
    ticks = cpu_ticks()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    used = (cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK")
    return done[0], used / max(1, done[0]) * 1e6


def suche():
    body = b'{"command":"suche","param":"no such title"}'
    auth = base64.b64encode(b"guest:lobby")
    raw = (b"POST /api HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           b"Authorization: Basic " + auth + b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    done, us = repeated(raw, ["127.0.0.1"] * 20, 200)
    return "%d searches in 10 s, %.1f us of server CPU each" % (done, us)


def drops():
    n, end = 0, time.time() + 10
    while time.time() < end and alive():
        s = socket.socket()
        try:
            s.settimeout(5)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            got = b""
            while len(got) < 1024:
                chunk = s.recv(1024 - len(got))
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        finally:
            s.close()
        n += 1
        time.sleep(0.02)
    time.sleep(0.5)
    return "%d dropped downloads of the 8 MB picture; server %s" % (n, "running" if alive() else "ENDED")


def fresh_address(i):
    """The i-th of many loopback addresses no other attack uses."""
    i += 1000
    return "127.%d.%d.%d" % (100 + (i // 62500) % 100, (i // 250) % 250 + 1, i % 250 + 2)


def connected(source, timeout):
    """A socket from the source address (IPv4, or IPv6 from a routed
    network), connected to the server."""
    v6 = ":" in source
    s = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET)
    try:
        if v6:
            s.setsockopt(socket.SOL_IP, 15, 1)  # IP_FREEBIND: any address of the routed network
        s.bind((source, 0))
        s.settimeout(timeout)
        s.connect(("::1" if v6 else "127.0.0.1", port))
    except OSError:
        s.close()
        raise
    return s


def admin_login(source):
    """The admin's login from the source address: its answer and its time in
    ms."""
    t0 = time.perf_counter()
    status, data = 0, b""
    try:
        s = connected(source, 60)
        try:
            s.sendall(status_request("admin", os.environ["ADMIN_PASSWORD"]))
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        finally:
            s.close()
        status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") and len(data) > 12 else 0
    except (OSError, ValueError):
        pass
    return status, (time.perf_counter() - t0) * 1000


def guesses_while_admin_logs_in(source_of, guesser_interval, guess_timeout, admin_source):
    """Ten guessers, each a wrong admin guess every guesser_interval seconds
    from the address source_of(i) gives, waiting guess_timeout for the
    answer; after 8 s the admin logs in from admin_source. The admin's
    answer, its time in ms, the guesses sent and their outcomes."""
    stop = threading.Event()
    counts, lock, sent = {}, threading.Lock(), [0]

    def guesser(k):
        n = 0
        next_at = time.perf_counter()
        while not stop.is_set():
            i = k + 10 * n
            n += 1
            status = "left"
            try:
                s = connected(source_of(i), guess_timeout)
                try:
                    s.sendall(status_request("admin", "guess-%d" % i))
                    data = s.recv(64)
                finally:
                    s.close()
                if data.startswith(b"HTTP/1.0 ") and len(data) > 12:
                    status = int(data.split(b" ", 2)[1])
            except (OSError, ValueError):
                pass
            with lock:
                counts[status] = counts.get(status, 0) + 1
                sent[0] += 1
            next_at += guesser_interval
            stop.wait(max(0, next_at - time.perf_counter()))

    threads = [threading.Thread(target=guesser, args=(k,), daemon=True) for k in range(10)]
    for t in threads:
        t.start()
    time.sleep(8)
    status, login_ms = admin_login(admin_source)
    time.sleep(2)
    stop.set()
    for t in threads:
        t.join(10)
    return status, login_ms, sent[0], dict(sorted(counts.items(), key=str))


def fresh():
    # Ten a second from each guesser, each leaving after 50 ms.
    figures = guesses_while_admin_logs_in(fresh_address, 0.1, 0.05, fresh_address(10 ** 6))
    return "admin's login from a fresh address after 8 s of guesses: %s in %.0f ms; %d guesses, outcomes %s" % figures


def names():
    times = {"guest": [], "nosuchname": []}
    for i in range(16):
        user = "guest" if i % 2 == 0 else "nosuchname"
        t0 = time.perf_counter()
        status, _ = exchange(status_request(user, "wrong-%d" % i), "127.0.50.%d" % (2 + i), timeout=60)
        times[user].append((time.perf_counter() - t0) * 1000)
    med = {u: sorted(t)[len(t) // 2] for u, t in times.items()}
    return ("wrong password, existing name: median %.1f ms (%.1f to %.1f); missing name: median %.1f ms "
            "(%.1f to %.1f), 8 each") % (med["guest"], min(times["guest"]), max(times["guest"]),
                                         med["nosuchname"], min(times["nosuchname"]), max(times["nosuchname"]))


def budget():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    readers, lock, stop = [], threading.Lock(), threading.Event()

    def trickle():
        while not stop.is_set():
            with lock:
                current = list(readers)
            for s in current:
                try:
                    s.recv(1, socket.MSG_DONTWAIT)
                except OSError:
                    pass
            stop.wait(1)

    threading.Thread(target=trickle, daemon=True).start()
    most, refused = descriptors(), 0
    for k in range(10000):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.1.%d.%d" % (2 + k // 20 // 250, 2 + (k // 20) % 250), 0))
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n")
        except OSError:
            refused += 1
        s.setblocking(False)
        with lock:
            readers.append(s)
        if k % 500 == 0:
            most = max(most, descriptors())
    answers, end = {}, time.time() + 20
    while time.time() < end:
        status, _ = exchange(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n", "127.0.60.2", 10, head_only=True)
        answers[status] = answers.get(status, 0) + 1
        most = max(most, descriptors())
        time.sleep(0.2)
    stop.set()
    with lock:
        for s in readers:
            s.close()
    return ("10,000 readers at 1 byte/s (%d not connected); fresh downloads: %s; server descriptors at most %d, "
            "server %s") % (refused, dict(sorted(answers.items(), key=str)), most, "running" if alive() else "ENDED")


def all_at_once():
    results, peak, done = {}, [rss_kb()], threading.Event()

    def run(name, attack):
        results[name] = attack()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb())
            done.wait(0.2)

    threading.Thread(target=sample, daemon=True).start()
    threads = [threading.Thread(target=run, args=(name, f)) for name, f in
               [("waves", waves), ("guesses", guesses), ("bodies", bodies),
                ("flood", lambda: flood(admitted_too=False))]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    done.set()
    return "server memory peak %d kB; %s" % (peak[0], "; ".join("%s: %s" % (k, results[k]) for k in sorted(results)))


def none():
    time.sleep(10)
    return "no attack for 10 s"


def net64():
    # 50 guesses a second, each from a fresh address of one /64, each
    # waiting up to 30 s for its answer (connections kept open meanwhile).
    stop = threading.Event()
    counts, lock, open_guesses = {}, threading.Lock(), []

    def sender():
        i, next_at = 0, time.perf_counter()
        while not stop.is_set():
            i += 1
            try:
                s = connected("2001:db8:1::%x:%x" % (i // 65536 + 1, i % 65536), 30)
                s.sendall(status_request("admin", "guess-%d" % i))
                s.setblocking(False)
                with lock:
                    open_guesses.append((s, time.time() + 30))
            except OSError:
                with lock:
                    counts["refused"] = counts.get("refused", 0) + 1
            next_at += 0.02
            stop.wait(max(0, next_at - time.perf_counter()))

    def collector():
        while not stop.is_set() or open_guesses:
            with lock:
                current = list(open_guesses)
            for s, until in current:
                status = None
                try:
                    data = s.recv(64, socket.MSG_PEEK)
                    if data.startswith(b"HTTP/1.0 ") and len(data) > 12:
                        status = int(data.split(b" ", 2)[1])
                    elif not data:
                        status = "cut"  # closed without a status
                    elif time.time() > until or stop.is_set():
                        status = "no answer"  # the start of a reply, and no more
                except BlockingIOError:
                    if time.time() > until or stop.is_set():
                        status = "no answer"
                except (OSError, ValueError):
                    status = "cut"
                if status is not None:
                    s.close()
                    with lock:
                        open_guesses.remove((s, until))
                        counts[status] = counts.get(status, 0) + 1
            time.sleep(0.05)

    threads = [threading.Thread(target=sender, daemon=True), threading.Thread(target=collector, daemon=True)]
    for t in threads:
        t.start()
    time.sleep(8)
    status, login_ms = admin_login("2001:db8:2::77")
    time.sleep(2)
    stop.set()
    for t in threads:
        t.join(40)
    return "admin's login from another network after 8 s of 50 guesses a second from one /64, each waiting: " \
           "%s in %.0f ms; guesses' outcomes %s" % (status, login_ms, dict(sorted(counts.items(), key=str)))


def unread_reader(source):
    """A connection that reads nothing: small buffers and segments, so its
    reply waits in the server rather than in the kernel."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1024)
    s.bind((source, 0))
    s.settimeout(10)
    return s


def status_seen(s):
    """The status of the reply the server began on s, read without taking it;
    "none" when there is none."""
    try:
        head = s.recv(12, socket.MSG_PEEK)
        return int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else "none"
    except (OSError, ValueError, IndexError):
        return "none"


def pictures():
    folder = os.environ["IMAGE_FOLDER"]
    picture = os.urandom(250 * 1024)
    for k in range(2000):
        with open(os.path.join(folder, "p%d.jpg" % k), "wb") as f:
            f.write(picture)
    time.sleep(1.5)  # settled: small files are kept once a second has passed
    before = peak = rss_kb()
    socks = []
    for k in range(2000):
        s = unread_reader("127.0.%d.%d" % (70 + k // 20 // 250, 2 + (k // 20) % 250))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /vimages/p%d.jpg HTTP/1.0\r\n\r\n" % k)
        except OSError:
            pass
        socks.append(s)
        if k % 100 == 0:
            peak = max(peak, rss_kb())
    end = time.time() + 8
    while time.time() < end:
        peak = max(peak, rss_kb())
        time.sleep(0.2)
    answers = {}
    for s in socks:
        s.setblocking(False)
        key = status_seen(s)
        answers[key] = answers.get(key, 0) + 1
        s.close()
    time.sleep(3)
    return "2,000 unread readers of different 250 kB pictures: answers %s; server memory %d kB before, peak %d kB, " \
           "%d kB after they went" % (dict(sorted(answers.items(), key=str)), before, peak, rss_kb())


def echo():
    body = b'{"command":"' + b"a" * 900000 + b'"}'
    auth = base64.b64encode(b"guest:lobby")
    raw = (b"POST /api HTTP/1.0\r\nContent-Type: application/json\r\nAuthorization: Basic " + auth +
           b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    before = peak = rss_kb()
    socks, answers = [], {}
    deadline = time.time() + 60  # a server that takes long for each is not waited for
    for k in range(600):
        if time.time() > deadline:
            break
        s = unread_reader("127.0.80.%d" % (2 + k // 20))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(raw)
        except OSError:
            pass  # refused while it was still sending: what came is looked at
        key = status_seen(s)
        answers[key] = answers.get(key, 0) + 1
        socks.append(s)
        if k % 20 == 0:
            peak = max(peak, rss_kb())
    peak = max(peak, rss_kb())
    ticks = cpu_ticks()
    time.sleep(5)
    cores = (cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK") / 5
    for s in socks:
        s.close()
    time.sleep(3)
    return "%d unread echoes of 900 kB (at most 600 in 60 s): answers %s; server CPU while they wait %.2f cores; " \
           "memory %d kB before, peak %d kB, %d kB after they went" % (
               len(socks), dict(sorted(answers.items(), key=str)), cores, before, peak, rss_kb())


def anonjson():
    members = b",".join(b'"k%05d":"v"' % i for i in range(60000))
    body = b"{" + members + b"}"
    raw = (b"POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) +
           body)
    done, us = repeated(raw, ["127.0.90.%d" % (2 + k) for k in range(4)], 401)
    return "%d anonymous 770 kB objects refused in 10 s, %.0f us of server CPU each" % (done, us)


def user_password(n):
    return "pw-user%d" % n


def login(user, password, source, timeout=60):
    """The answer and time in ms of a status request of the user from the
    source address (IPv4, or IPv6 of the routed network)."""
    t0 = time.perf_counter()
    status, data = 0, b""
    try:
        s = connected(source, timeout)
        try:
            s.sendall(status_request(user, password))
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        finally:
            s.close()
        if data.startswith(b"HTTP/") and len(data) > 12:
            status = int(data.split(b" ", 2)[1])
    except (OSError, ValueError):
        pass
    return status, (time.perf_counter() - t0) * 1000, data


def slots64():
    search = b'{"command":"suche","param":"x"}'
    auth = base64.b64encode(b"guest:lobby")

    def ask(source, auth=auth):
        raw = (b"POST /api HTTP/1.0\r\nContent-Type: application/json\r\nAuthorization: Basic " + auth +
               b"\r\nContent-Length: %d\r\n\r\n" % len(search) + search)
        try:
            s = connected(source, 30)
            s.sendall(raw)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            s.close()
        except OSError:
            return "none"
        if not data.startswith(b"HTTP/1.0 200"):
            return data[9:12].decode() if data.startswith(b"HTTP/") else "none"
        return "refused" if b'"nofreeconnection"' in data else "admitted"

    first = [ask("2001:db8:1::%d" % k) for k in range(1, 6)]
    others = {"guest from 127.0.0.2": ask("127.0.0.2"),
              "guest from 2001:db8:2::1": ask("2001:db8:2::1"),
              "scanner from 2001:db8:3::1": ask("2001:db8:3::1", base64.b64encode(b"tavolierscan:pevrilonxuhab9k"))}
    return "five guest searches from one /64: %s; then %s" % (
        first, ", ".join("%s: %s" % kv for kv in others.items()))


def firstlogins():
    stop = threading.Event()
    counts, lock, open_guesses = {}, threading.Lock(), []

    def source(i):
        if i % 2:
            return "127.100.%d.%d" % (i // 2 // 250 % 250, 2 + i // 2 % 250)
        return "2001:db8:1:%x::1" % (i // 2 % 65536)

    def sender():
        i, next_at = 0, time.perf_counter()
        while not stop.is_set():
            i += 1
            try:
                s = connected(source(i), 30)
                s.sendall(status_request("admin", "guess-%d" % i))
                s.setblocking(False)
                with lock:
                    open_guesses.append((s, time.time() + 30))
            except OSError:
                with lock:
                    counts["refused"] = counts.get("refused", 0) + 1
            next_at += 0.025
            stop.wait(max(0, next_at - time.perf_counter()))

    def collector():
        while not stop.is_set() or open_guesses:
            with lock:
                current = list(open_guesses)
            for s, until in current:
                status = None
                try:
                    data = s.recv(64, socket.MSG_PEEK)
                    if data.startswith(b"HTTP/1.0 ") and len(data) > 12:
                        status = int(data.split(b" ", 2)[1])
                    elif not data:
                        status = "cut"
                    elif time.time() > until or stop.is_set():
                        status = "no answer"
                except BlockingIOError:
                    if time.time() > until or stop.is_set():
                        status = "no answer"
                except (OSError, ValueError):
                    status = "cut"
                if status is not None:
                    s.close()
                    with lock:
                        open_guesses.remove((s, until))
                        counts[status] = counts.get(status, 0) + 1
            time.sleep(0.05)

    threads = [threading.Thread(target=sender, daemon=True), threading.Thread(target=collector, daemon=True)]
    for t in threads:
        t.start()
    time.sleep(8)
    results = [None] * 6

    def user(n, where):
        status, ms, _ = login("user%d" % n, user_password(n), where)
        results[n - 1] = "%s %s in %.0f ms" % (where, status, ms)

    sources = ["127.0.31.2", "127.0.32.2", "127.0.33.2", "2001:db8:2::77", "2001:db8:3::77", "2001:db8:4::77"]
    users = [threading.Thread(target=user, args=(n, sources[n - 1])) for n in range(1, 7)]
    for t in users:
        t.start()
    for t in users:
        t.join()
    time.sleep(1)
    stop.set()
    for t in threads:
        t.join(40)
    return "first logins after 8 s of 40 guesses a second from fresh networks: %s; guesses' outcomes %s" % (
        "; ".join(results), dict(sorted(counts.items(), key=str)))


def refusals():
    total, procs = 53000, 4
    raw = status_request("guest", "not-lobby")
    # The first refusal is a full check; the rest are known.
    exchange(raw, "127.0.15.2")
    done = multiprocessing.Value("i", 0)

    results = multiprocessing.Queue()

    def worker(k, done):
        answers = {}
        for i in range(k, total, procs):
            try:
                s = connected("2001:db8:1:%x::1" % i, 30)
                s.sendall(raw)
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                s.close()
                status = data[9:12].decode() if data.startswith(b"HTTP/") else "none"
            except OSError:
                status = "none"
            with done.get_lock():
                done.value += 1
            answers[status] = answers.get(status, 0) + 1
        results.put(answers)

    workers = [multiprocessing.Process(target=worker, args=(k, done)) for k in range(procs)]
    marks = {}
    t0 = time.perf_counter()
    for w in workers:
        w.start()
    while any(w.is_alive() for w in workers):
        n = done.value
        for mark in (0, 5000, total - 5000, total):
            if mark not in marks and n >= mark:
                marks[mark] = (cpu_ticks(), time.perf_counter(), n)
        time.sleep(0.01)
    marks.setdefault(total, (cpu_ticks(), time.perf_counter(), done.value))
    answers = {}
    for _ in workers:
        for status, n in results.get().items():
            answers[status] = answers.get(status, 0) + n
    hz = os.sysconf("SC_CLK_TCK")

    def per(a, b):
        (ca, ta, na), (cb, tb, nb) = marks[a], marks[b]
        return (cb - ca) / hz / max(1, nb - na) * 1e3, (nb - na) / max(1e-9, tb - ta)

    first_ms, first_rate = per(0, 5000)
    last_ms, last_rate = per(total - 5000, total)
    return ("%d wrong passwords from fresh /64s in %.1f s, answers %s: first 5,000 %.3f ms of server CPU each "
            "at %.0f/s, last 5,000 %.3f ms each at %.0f/s (%.2fx)") % (
        total, time.perf_counter() - t0, dict(sorted(answers.items())), first_ms, first_rate, last_ms, last_rate,
        last_ms / max(first_ms, 1e-9))


def one_client_sending(body, source, read):
    """20 connections from one address, each sending the guest's body again
    and again for 10 s (reading the answer, or only its first bytes); after
    5 s user1 logs in for the first time. The answers and that login."""
    auth = base64.b64encode(b"guest:lobby")
    raw = (b"POST /api HTTP/1.0\r\nContent-Type: application/json\r\nAuthorization: Basic " + auth +
           b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    stop = time.time() + 10
    answers, lock = {}, threading.Lock()

    def client():
        while time.time() < stop:
            s = unread_reader(source) if not read else socket.socket()
            if read:
                s.bind((source, 0))
                s.settimeout(30)
            status = "none"
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(raw)
                if read:
                    data = b""
                    while True:
                        chunk = s.recv(1 << 20)
                        if not chunk:
                            break
                        data += chunk
                    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else "none"
                else:
                    deadline = time.time() + 30
                    while status == "none" and time.time() < deadline:
                        status = status_seen(s)
                        if status == "none":
                            time.sleep(0.01)
            except (OSError, ValueError):
                pass
            s.close()
            with lock:
                answers[status] = answers.get(status, 0) + 1

    ticks = cpu_ticks()
    threads = [threading.Thread(target=client, daemon=True) for _ in range(20)]
    for t in threads:
        t.start()
    time.sleep(5)
    status, ms, _ = login("user1", user_password(1), "127.0.14.2")
    for t in threads:
        t.join(60)
    cores = (cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK") / 10
    return "answers %s, server CPU %.2f cores; user1's first login meanwhile: %s in %.0f ms" % (
        dict(sorted(answers.items(), key=str)), cores, status, ms)


def shared(readers):
    """20 connections from the listener's own address (127.0.0.1, what one
    address may hold), each opened again as soon as the server closes it:
    readers of the 8 MB picture that take a byte a second each, or requests
    sent four bytes a second each. After 5 s users 1 to 3 log in for the
    first time from that address, one after another, each trying again
    until it is answered 200. The holders' reconnections and each login's
    time and tries."""
    import select
    held, stop = {}, threading.Event()
    reopened = [0]

    def open_one():
        s = socket.socket()
        if readers:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind(("127.0.0.1", 0))
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n" if readers else b"GET /index.html HTTP/1.0\r\n")
        except OSError:
            pass
        s.setblocking(False)
        held[s.fileno()] = s
        poller.register(s, select.POLLRDHUP)

    def hold():
        next_trickle = time.time() + 1
        while not stop.is_set():
            for fd, _ in poller.poll(50):
                s = held.pop(fd)
                poller.unregister(fd)
                s.close()
                reopened[0] += 1
                open_one()
            if time.time() >= next_trickle:
                next_trickle += 1
                for s in list(held.values()):
                    try:
                        if readers:
                            s.recv(1)
                        else:
                            s.send(b"X:a\n")
                    except OSError:
                        pass

    poller = select.poll()
    for _ in range(20):
        open_one()
    holder = threading.Thread(target=hold, daemon=True)
    holder.start()
    time.sleep(5)
    logins = []
    for n in range(1, 4):
        t0, tries, status = time.perf_counter(), 0, 0
        while status != 200 and time.perf_counter() - t0 < 30:
            tries += 1
            status, _, _ = login("user%d" % n, user_password(n), "127.0.0.1", 30)
        logins.append("user%d %s in %.0f ms (%d tries)" % (n, status, (time.perf_counter() - t0) * 1000, tries))
    time.sleep(5)
    stop.set()
    holder.join(5)
    for s in held.values():
        s.close()
    return "20 %s from the listener's address, opened again %d times; first logins from there: %s" % (
        "slow readers of the 8 MB picture" if readers else "slowly sent requests", reopened[0], "; ".join(logins))


def members():
    body = b"{" + b",".join(b'"k%05d":"v"' % i for i in range(76000)) + b"}"
    return "objects of 76,000 members (%d bytes) from one guest: %s" % (
        len(body), one_client_sending(body, "127.0.12.2", True))


def echo3():
    body = b'{"command":"' + "\u00e9".encode() * 500000 + b'"}'
    return "commands of 500,000 e-acute (%d bytes) from one guest reading nothing: %s" % (
        len(body), one_client_sending(body, "127.0.13.2", False))


listener = Listener()
figures = {"waves": waves, "steady": steady, "guesses": guesses, "bodies": bodies, "flood": flood,
           "suche": suche, "drops": drops, "fresh": fresh, "names": names, "budget": budget,
           "all": all_at_once, "none": none, "net64": net64, "pictures": pictures, "echo": echo,
           "anonjson": anonjson, "slots64": slots64, "firstlogins": firstlogins, "refusals": refusals,
           "members": members, "echo3": echo3, "sharedreaders": lambda: shared(True),
           "sharedsenders": lambda: shared(False)}[attack]()
print("%-6s %-7s %s; %s" % (label, attack, figures, listener.figures()), flush=True)
