#!/usr/bin/python3
"""orvane-web's rows of the one table `make bench` prints (orvane_bench runs this script).

Each figure beside its counterpart, measured in the same run, on loopback only:
  - requests per second and p99 latency of /api/v1/nodes, /metrics and / at 1, 64 and 256
    connections (wrk), beside nginx with a worker on every core serving the same bytes as
    static files;
  - the server's calls on the board's files per second, with no client and with 100;
  - a board change to its event at a client, beside the node simulator at full speed and on an
    idle board;
  - the server's memory with 1,000 idle connections, beside nginx's workers with the same;
  - the CPU of a reading, and beside the node simulator, beside the floor of the server's
    way of reading (bench_reading_floor: its wake-ups, hand-off and file calls, no work);
  - the server's processor use with 10 idle event streams, beside none;
  - the page and /api/v1/nodes while the snapshot is stale, beside the same while it is fresh.

    web_bench.py --web BIN --tools DIR [--floor BIN] [--seconds S] [--rates-only | --readings-only]
                 -- NODE-WRITER...

Prints "row<TAB>measure<TAB>result<TAB>limit<TAB>counterpart" and "note<TAB>text" lines on
standard output, progress on standard error. Every loop is bounded in count and in time, and
every process it starts is stopped before it ends.
"""

import argparse
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

LOOPBACK = "127.0.0.1"
WRK_SECONDS = 3
WARM_SECONDS = 1
CONNECTIONS = (1, 64, 256)
IDLE_CONNECTIONS = 1000
EVENT_STREAMS = 10
CHANGES = 100
# The server's own limits raised above what the bench opens from its one address.
SERVER_LIMITS = ["--max-connections", "4096", "--max-per-address", "4096",
                 "--max-event-streams", "64"]


def progress(text):
    print("  " + text, file=sys.stderr, flush=True)


def row(measure, result, limit="", counterpart=""):
    print("\t".join(("row", measure, result, limit, counterpart)), flush=True)


def note(text):
    print("note\t" + text, flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("%s ended at its start" % process.args[0])
        try:
            socket.create_connection((LOOPBACK, port), 0.5).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("nothing listens on port %d" % port)


class Processes:
    """Every process the bench starts, stopped (SIGTERM, then SIGKILL) at the end."""

    def __init__(self):
        self.started = []

    def start(self, arguments, **options):
        options.setdefault("stdin", subprocess.DEVNULL)
        options.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(arguments, **options)
        self.started.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)


def start_server(processes, web, board, log_path, prefix=()):
    """orvane-web on a free loopback port in the board's directory: (process, base URL)."""
    log = open(log_path, "w+b")
    process = processes.start(list(prefix) + [web, "--listen", LOOPBACK + ":0"] + SERVER_LIMITS,
                              cwd=board, stderr=log)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        log.seek(0)
        found = re.search(rb"orvane-web: listening on (http://\S+)", log.read())
        if found:
            return process, found.group(1).decode()
        if process.poll() is not None:
            break
        time.sleep(0.02)
    log.seek(0)
    raise RuntimeError("orvane-web did not start: %s" % log.read().decode("utf-8", "replace"))


def start_nginx(processes, scratch, files, workers="1"):
    """nginx with `workers` workers ("auto": one a core) serving `files` ({path: (bytes,
    type)}) on a loopback port."""
    root = os.path.join(scratch, "nginx")
    www = os.path.join(root, "www")
    locations = []
    for path, (body, content_type) in files.items():
        # A directory's bytes are its index.html, which nginx answers for it.
        name = path + "index.html" if path.endswith("/") else path
        target = os.path.join(www, name.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(body)
        for location in sorted({path, name}):
            locations.append('location = %s { default_type "%s"; }' % (location, content_type))
    # nginx's worker runs as nobody when started as root: the files must be readable to all.
    for directory, _, names in os.walk(root):
        os.chmod(directory, 0o755)
        for name in names:
            os.chmod(os.path.join(directory, name), 0o644)
    os.chmod(scratch, 0o755)
    port = free_port()
    temp = "".join("%s_temp_path %s/%s;\n" % (kind, root, kind)
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    config = os.path.join(root, "nginx.conf")
    with open(config, "w") as out:
        out.write("""worker_processes %(workers)s;
daemon off;
pid %(root)s/nginx.pid;
error_log %(root)s/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  %(temp)s
  server {
    listen %(host)s:%(port)d;
    root %(www)s;
    %(locations)s
  }
}
""" % {"root": root, "temp": temp, "host": LOOPBACK, "port": port, "www": www,
       "locations": "\n    ".join(locations), "workers": workers})
    process = processes.start(["nginx", "-e", os.path.join(root, "error.log"), "-p", root,
                               "-c", config], stderr=subprocess.DEVNULL)
    wait_for_port(port, process)
    return process, "http://%s:%d" % (LOOPBACK, port)


def nginx_workers(master):
    """The process ids of nginx's workers."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open("/proc/%d/task/%d/children" % (master.pid, master.pid)) as children:
            found = children.read().split()
        if found:
            return [int(pid) for pid in found]
        time.sleep(0.02)
    raise RuntimeError("nginx has no worker")


def parse_duration(text):
    value, unit = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(value) * {"us": 1e-3, "ms": 1, "s": 1e3, "m": 6e4}[unit]


def wrk(url, connections, seconds=WRK_SECONDS, threads=None):
    """(requests per second, p99 in ms, errors) of wrk on one URL."""
    if threads is None:
        threads = 1 if connections == 1 else 2
    threads = min(threads, connections)
    result = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                             "--timeout", "2s", "--latency", url],
                            capture_output=True, text=True, timeout=seconds + 30)
    output = result.stdout
    rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
    p99 = re.search(r"^\s+99%\s+(\S+)", output, re.M)
    if result.returncode != 0 or not rate or not p99:
        raise RuntimeError("wrk on %s: %s %s" % (url, output, result.stderr))
    errors = 0
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
    if bad:
        errors += int(bad.group(1))
    sockets = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                        output)
    if sockets:
        errors += sum(int(n) for n in sockets.groups())
    total = re.search(r"(\d+) requests in", output)
    return float(rate.group(1)), parse_duration(p99.group(1)), errors, int(total.group(1))


def fetch(url):
    with urllib.request.urlopen(url, timeout=5) as answer:
        body = answer.read()
        if int(answer.headers.get("Content-Length", -1)) != len(body):
            raise RuntimeError("%s: Content-Length %s for %d bytes"
                               % (url, answer.headers.get("Content-Length"), len(body)))
        return body, answer.headers.get("Content-Type")


def content_length(url):
    with urllib.request.urlopen(url, timeout=5) as answer:
        answer.read()
        return int(answer.headers.get("Content-Length", -1))


def rss_kib(pids):
    """VmRSS of a process, or the sum of several."""
    total = 0
    for pid in pids if isinstance(pids, list) else [pids]:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def cpu_seconds(pid):
    """The processor time of the process's threads (schedstat, in nanoseconds), that of the
    children it has waited for (in clock ticks) and that of those it keeps (its reader)."""
    own = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
                own += int(schedstat.read().split()[0])
        except FileNotFoundError:
            pass
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    children = (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")
    return own / 1e9 + children + live_children_cpu(pid)


def process_cpu(pid):
    """The processor time of a process's threads so far (schedstat, in nanoseconds), in
    seconds: clock ticks are too coarse for the viewer's fraction of a millisecond."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
                    total += int(schedstat.read().split()[0])
            except FileNotFoundError:
                pass
    except FileNotFoundError:
        pass
    return total / 1e9


def live_children_cpu(pid):
    """The processor time of the children the process keeps running (its reader)."""
    total = 0.0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as children:
                total += sum(process_cpu(int(child)) for child in children.read().split())
        except FileNotFoundError:
            pass
    return total


def start_viewer(processes, viewer, board):
    """The viewer in a pseudo-terminal of its own in the board's directory, its output read
    and thrown away as a terminal would take it."""
    import pty
    import threading
    master, slave = pty.openpty()
    environment = dict(os.environ, TERM="xterm", COLUMNS="80", LINES="25")
    process = processes.start([viewer], cwd=board, stdin=slave, stdout=slave, stderr=slave,
                              env=environment, start_new_session=True)
    os.close(slave)

    def drain():
        try:
            while os.read(master, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()
    return process


def sample_board(tools, board, *options):
    subprocess.run([os.path.join(tools, "orvane-sample-bbs"), board, "--nodes", "19"]
                   + list(options), check=True, stdout=subprocess.DEVNULL, timeout=30)


def reading_calls(reader, board, scratch):
    """One reading's system calls on the board's files, as strace sees the server's reader make
    them for one request, in the form bench_reading_floor replays; and the reply's size."""
    log_path = os.path.join(scratch, "one-reading.strace")
    ours, theirs = socket.socketpair()
    process = subprocess.Popen(
        ["strace", "-qq", "-o", log_path, "-e",
         "trace=chdir,newfstatat,stat,fstat,statx,geteuid,open,openat,fcntl,pread64,read,lseek,"
         "close,write", reader], stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL)
    theirs.close()
    directory = board.encode()
    ours.sendall(struct.pack("<I", len(directory)) + directory)
    head = b""
    while len(head) < 4:
        head += ours.recv(4 - len(head))
    length = struct.unpack("<I", head)[0]
    got = 0
    while got < length:
        got += len(ours.recv(min(65536, length - got)))
    ours.close()
    process.wait(timeout=30)
    calls, started = [], False
    for line in open(log_path, errors="replace"):
        line = line.strip()
        if not started:
            started = line.startswith("read(0,")
            continue
        if line.startswith("write(1,"):
            break
        result = re.search(r"\)\s+= (-?\d+)", line)
        value = int(result.group(1)) if result else -1
        path = re.match(r'\w+\((?:AT_FDCWD, )?"([^"]*)"', line)
        if line.startswith("chdir("):
            calls.append("chdir " + path.group(1))
        elif line.startswith(("newfstatat(AT_FDCWD", "stat(", "statx(AT_FDCWD")):
            calls.append("stat " + path.group(1))
        elif line.startswith(("newfstatat(", "fstat(", "statx(")):
            calls.append("fstat " + line.split("(", 1)[1].split(",", 1)[0])
        elif line.startswith("geteuid("):
            calls.append("geteuid")
        elif line.startswith(("openat(", "open(")):
            calls.append("open %d %s" % (value, path.group(1)))
        elif line.startswith("fcntl(") and "GETLK" in line:
            fd = line[len("fcntl("):].split(",", 1)[0]
            start = re.search(r"l_start=(\d+)", line).group(1)
            size = re.search(r"l_len=(\d+)", line).group(1)
            calls.append("getlk %s %s %s" % (fd, start, size))
        elif line.startswith("pread64("):
            found = re.match(r"pread64\((\d+), .*, (\d+), (\d+)\)\s+=", line)
            calls.append("pread %s %s %s" % found.groups())
        elif line.startswith("read("):
            found = re.match(r"read\((\d+), .*, (\d+)\)\s+=", line)
            calls.append("read %s %s" % found.groups())
        elif line.startswith("lseek("):
            found = re.match(r"lseek\((\d+), (-?\d+),", line)
            calls.append("lseek %s %s" % found.groups())
        elif line.startswith("close("):
            calls.append("close " + line[len("close("):].split(")", 1)[0])
    calls_path = os.path.join(scratch, "one-reading.calls")
    with open(calls_path, "w") as out:
        out.write("\n".join(calls) + "\n")
    return calls_path, len(calls), 4 + length


def reading_floor(floor, calls_path, reply_bytes, board, seconds, settle):
    """bench_reading_floor's CPU a reading (ms) beside the same changes as the real server
    had: NODES.SL2's times every 20 ms."""
    wanted = max(10, int(seconds * 40))
    process = subprocess.Popen([floor, calls_path, os.path.join(board, "NODES.SL2"),
                                str(reply_bytes), str(wanted)] + ([] if settle else ["--no-settle"]),
                               stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)
    deadline = time.monotonic() + seconds * 3 + 5
    while process.poll() is None and time.monotonic() < deadline:
        os.utime(os.path.join(board, "NODES.SL2"))
        time.sleep(0.02)
    if process.poll() is None:
        process.kill()
        return None
    board_thread, reader, count = process.stdout.read().split()
    return (float(board_thread) + float(reader)) / int(count) * 1000


def measure_reading_cost(processes, web, tools, floor, scratch, seconds):
    """CPU per reading (the server's threads and its reader), beside the viewer's CPU at
    Refresh=1 on the same board, which is one redraw a second, and beside the floor: the
    server's wake-ups and hand-off and the reader's file calls, with no work between them.
    The floor a reading is returned, for the rows after it."""
    board = os.path.join(scratch, "reading-cost")
    sample_board(tools, board, "--refresh", "1")
    server, base = start_server(processes, web, board, board + "-web.log")
    viewer = start_viewer(processes, os.path.join(tools, "orvane"), board)
    time.sleep(1)
    nodes = os.path.join(board, "NODES.SL2")
    before, viewer_before, readings_before = cpu_seconds(server.pid), process_cpu(viewer.pid), \
        readings(base)
    reader_before = live_children_cpu(server.pid)
    started = time.monotonic()
    # A reading for each change of NODES.SL2's times, some fifty a second.
    while time.monotonic() - started < seconds:
        os.utime(nodes)
        time.sleep(0.02)
    elapsed = time.monotonic() - started
    used, viewer_used = cpu_seconds(server.pid) - before, process_cpu(viewer.pid) - viewer_before
    reader_used = live_children_cpu(server.pid) - reader_before
    count = readings(base) - readings_before
    processes.stop(viewer)
    processes.stop(server)
    if count <= 0:
        row("CPU per reading", "not measured: no reading", "at most 0.5 ms")
        return None
    floor_text, floor_ms = "", None
    if floor and shutil.which("strace"):
        calls_path, calls, reply_bytes = reading_calls(
            os.path.join(os.path.dirname(web), "orvane-web-reader"), board, scratch)
        floor_ms = reading_floor(floor, calls_path, reply_bytes, board, seconds, True)
        unsettled = reading_floor(floor, calls_path, reply_bytes, board, seconds, False)
        if floor_ms is not None and unsettled is not None:
            floor_text = ("; the floor (%d file calls, wake-ups, hand-off, no work): %.3f ms, "
                          "%.3f ms with no settling" % (calls, floor_ms, unsettled))
    row("CPU per reading, three screens handed to the server (%d readings)" % count,
        "%.3f ms: the reader %.3f ms, the server's side %.3f ms (decoding, documents)"
        % (used / count * 1000, reader_used / count * 1000, (used - reader_used) / count * 1000),
        "at most 0.5 ms" + floor_text,
        "viewer at Refresh=1, one redraw a second: %.3f ms a second" % (viewer_used / elapsed * 1000))
    note("- CPU per reading: the server's threads and its kept reader over the readings made")
    note("  (one per change of NODES.SL2's times, ~50 a second); the viewer in a pty beside it.")
    note("  The drawing of the three screens alone: the \"time to draw ... from files\" rows.")
    note("  The floor: bench_reading_floor beside the same changes, a thread that waits for them")
    note("  as the server's board thread does (poll, the inotify read, the 5 ms settling) and a")
    note("  kept child that makes one real reading's file calls (strace of the reader, replayed)")
    note("  and answers with as many bytes: what the server's way of reading costs with nothing")
    note("  drawn, decoded or published. With no settling: the same without the 5 ms wait.")
    return floor_ms


def measure_cpu_beside_simulator(processes, web, tools, scratch, seconds, rate, floor_ms=None):
    """orvane-web's CPU (threads and reader) beside the node simulator at `rate` and the viewer
    at Refresh=1, the three on one 19-node board; each as a share of one core. With the floor
    of one reading, the floor of as many readings beside the limit."""
    board = os.path.join(scratch, "beside-rate-%s" % rate)
    sample_board(tools, board, "--refresh", "1")
    server, base = start_server(processes, web, board, board + "-web.log")
    viewer = start_viewer(processes, os.path.join(tools, "orvane"), board)
    simulator = processes.start([os.path.join(tools, "orvane-node-simulator"), board,
                                 "--nodes", "18", "--rate", str(rate), "--parent",
                                 str(os.getpid())], stderr=subprocess.DEVNULL)
    time.sleep(1)
    pids = (server.pid, simulator.pid, viewer.pid)
    before = (cpu_seconds(server.pid), process_cpu(simulator.pid), process_cpu(viewer.pid))
    readings_before, started = readings(base), time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    after = (cpu_seconds(pids[0]), process_cpu(pids[1]), process_cpu(pids[2]))
    count = readings(base) - readings_before
    for process in (simulator, viewer, server):
        processes.stop(process)
    ours, theirs, viewers = ((b - a) / elapsed * 100 for a, b in zip(before, after))
    limit = "at most 1 % of a core" if rate else "at most a tenth of the simulator's"
    if floor_ms is not None:
        limit += "; the floor of %d readings: %.2f %%" % (count, floor_ms * count / elapsed / 10)
    row("orvane-web CPU beside orvane-node-simulator --rate %s (%d s)" % (rate, seconds),
        "%.2f %% of a core, %d readings" % (ours, count), limit,
        "simulator %.2f %%, viewer at Refresh=1 %.3f %%" % (theirs, viewers))


def combined(one, other):
    """Two runs of wrk as one: the mean rate, the higher p99, the errors and requests of both."""
    return ((one[0] + other[0]) / 2, max(one[1], other[1]), one[2] + other[2], one[3] + other[3])


def rate_text(rate, p99, errors):
    text = "%s req/s, p99 %.2f ms" % (format(round(rate), ","), p99)
    return text + (", %d errors" % errors if errors else "")


def measure_throughput(processes, web, board, scratch):
    """Rates and p99 on three routes, beside nginx with a worker on every core serving the same
    bytes, with the same wrk settings; then the memory of idle connections."""
    server, base = start_server(processes, web, board, os.path.join(scratch, "web-rate.log"))
    routes = ("/api/v1/nodes", "/metrics", "/")
    files = {}
    for route in routes:
        body, content_type = fetch(base.rstrip("/") + route)
        files[route] = (body, content_type)
    # nginx serves / as a file of that name.
    nginx, nginx_base = start_nginx(processes, scratch, files, "auto")
    # The same bodies, by both servers' own word; the metrics' grow by their counts' digits.
    for route in routes:
        theirs = content_length(nginx_base + route)
        if theirs != len(files[route][0]):
            raise RuntimeError("%s: Content-Length %s from nginx for %d bytes"
                               % (route, theirs, len(files[route][0])))
    # wrk's own threads are what loads both; a quarter of the cores, so as not to starve them.
    threads = max(2, (os.cpu_count() or 4) // 4)
    for route in routes:
        # Both warmed on the route before either is measured.
        for url in (base.rstrip("/") + route, nginx_base + route):
            wrk(url, 64, WARM_SECONDS, threads=threads)
        for connections in CONNECTIONS:
            progress("wrk %s, %d connections, orvane-web and nginx" % (route, connections))
            # Each twice, in the order ours, nginx, nginx, ours: a load on the machine that
            # rises or falls through the four weighs on both alike.
            first = wrk(base.rstrip("/") + route, connections, threads=threads)
            theirs = combined(wrk(nginx_base + route, connections, threads=threads),
                              wrk(nginx_base + route, connections, threads=threads))
            ours = combined(first, wrk(base.rstrip("/") + route, connections, threads=threads))
            limit = "at least nginx's rate, p99 no worse" if connections > 1 else ""
            row("GET %s, %d connection%s (wrk, 2 x %d s)"
                % (route, connections, "" if connections == 1 else "s", WRK_SECONDS),
                rate_text(ours[0], ours[1], ours[2]) + " (%.2f of nginx)" % (ours[0] / theirs[0]),
                limit, "nginx auto, same bytes: " + rate_text(theirs[0], theirs[1], theirs[2]))
    note("- Rates: wrk on loopback, %d threads (1 for 1 connection), the same for both, each"
         % threads)
    note("  warmed for %d s on the route; each measured twice (ours, nginx, nginx, ours): the"
         % WARM_SECONDS)
    note("  mean rate and the higher p99 of the two. nginx with worker_processes auto (%d"
         % (os.cpu_count() or 0))
    note("  cores; access log off, keep-alive unlimited)")
    note("  serving the bytes orvane-web gave for the route as static files (%s B, each"
         % ", ".join(str(len(files[route][0])) for route in routes))
    note("  server's Content-Length checked against them).")
    # Memory: the same idle connections held open to each, after one request on each.
    progress("%d idle connections to orvane-web and to nginx" % IDLE_CONNECTIONS)
    ours = idle_connections_memory(base, server.pid)
    theirs = idle_connections_memory(nginx_base, nginx_workers(nginx))
    row("memory with %s idle connections (VmRSS)" % format(IDLE_CONNECTIONS, ","),
        "%.1f MiB (%.1f MiB with none)" % (ours[1] / 1024, ours[0] / 1024), "< 32 MB",
        "nginx's workers: %.1f MiB (%.1f MiB with none)" % (theirs[1] / 1024, theirs[0] / 1024))
    note("- Memory: VmRSS of the server's process (nginx: of all its workers) before and after")
    note("  %s connections from one address, each left open after one request to /healthz."
         % format(IDLE_CONNECTIONS, ","))
    processes.stop(nginx)
    processes.stop(server)


def idle_connections_memory(base, pid):
    before = rss_kib(pid)
    address = base.split("//")[1].split("/")[0]
    host, port = address.rsplit(":", 1)
    connections = []
    try:
        for _ in range(IDLE_CONNECTIONS):
            connection = socket.create_connection((host, int(port)), 2)
            connection.sendall(b"GET /healthz HTTP/1.1\r\nHost: %s\r\n\r\n" % address.encode())
            connections.append(connection)
        for connection in connections:
            connection.recv(4096)
        time.sleep(0.2)
        return before, rss_kib(pid)
    finally:
        for connection in connections:
            connection.close()


def read_events(stream, buffer, until, wanted=None):
    """Reads the event stream until `until` (monotonic); with `wanted`, until an event holds
    it: the time it came in, or None. `buffer` keeps what is left of a part-read event."""
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([stream], [], [], left)
        if not ready:
            return None
        data = stream.recv(1 << 20)
        got_at = time.monotonic()
        if not data:
            raise RuntimeError("the event stream ended")
        buffer.extend(data)
        if wanted is None:
            continue
        end = buffer.rfind(b"\n\n")
        if end < 0:
            continue
        events = bytes(buffer[:end])
        del buffer[:end + 2]
        if wanted in events:
            return got_at


def open_stream(base):
    address = base.split("//")[1].split("/")[0]
    host, port = address.rsplit(":", 1)
    stream = socket.create_connection((host, int(port)), 2)
    stream.sendall(b"GET /api/v1/events HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\n\r\n"
                   % address.encode())
    return stream


def measure_event_latency(processes, web, tools, node_writer, scratch, busy):
    board = os.path.join(scratch, "latency-busy" if busy else "latency-idle")
    subprocess.run([os.path.join(tools, "orvane-sample-bbs"), board, "--nodes", "19"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)
    server, base = start_server(processes, web, board, board + "-web.log")
    simulator = None
    if busy:
        # Nodes 1 to 18 at full speed; node 19 is the bench's own.
        simulator = processes.start([os.path.join(tools, "orvane-node-simulator"), board,
                                     "--nodes", "18", "--rate", "0", "--parent", str(os.getpid())],
                                    stderr=subprocess.DEVNULL)
    writer = processes.start(node_writer + [board, "19"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    stream = open_stream(base)
    buffer = bytearray()
    latencies, lost = [], 0
    try:
        read_events(stream, buffer, time.monotonic() + 0.5)
        buffer.clear()
        for change in range(CHANGES):
            name = "Bench %04d" % change
            writer.stdin.write(name + "\n")
            writer.stdin.flush()
            written = writer.stdout.readline()
            if not written:
                raise RuntimeError("the node writer ended (%s)" % " ".join(node_writer))
            written_at = float(written) / 1e9
            got_at = read_events(stream, buffer, time.monotonic() + 2, name.encode())
            if got_at is None:
                lost += 1
            else:
                latencies.append((got_at - written_at) * 1000)
            # The next change after the stream has been read up, so each is seen on its own.
            read_events(stream, buffer, time.monotonic() + 0.03)
            buffer.clear()
    finally:
        stream.close()
        processes.stop(writer)
        if simulator:
            processes.stop(simulator)
        processes.stop(server)
    latencies.sort()
    if not latencies:
        return "none of %d changes arrived" % CHANGES
    p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
    text = "median %.1f ms, p99 %.1f ms" % (latencies[len(latencies) // 2], p99)
    return text + (", %d of %d lost" % (lost, CHANGES) if lost else "")


AT_FDCWD = re.compile(r"AT_FDCWD<[^>]*>")


def readings(base):
    """The board readings the server has made so far, by its own metrics."""
    body = fetch(base.rstrip("/") + "/metrics")[0].decode()
    return sum(int(float(found)) for found in
               re.findall(r"^orvane_snapshot_readings_total\{[^}]*\} (\S+)$", body, re.M))


def strace_board_calls(log_path, board, start, end):
    """Calls naming a board file in an strace -ttt log between two times."""
    count = 0
    with open(log_path, errors="replace") as log:
        for line in log:
            parts = line.split(None, 2)
            if len(parts) < 3:
                continue
            try:
                at = float(parts[1])
            except ValueError:
                continue
            # -y names the working directory of every relative open (AT_FDCWD</board>):
            # that alone is no call on a board file.
            if start <= at < end and board in AT_FDCWD.sub("", parts[2]):
                count += 1
    return count


def measure_file_calls(processes, web, tools, scratch, seconds):
    if not shutil.which("strace"):
        row("board file calls per second, 0 and 100 clients", "not measured: no strace", "equal")
        return
    board = os.path.join(scratch, "calls")
    subprocess.run([os.path.join(tools, "orvane-sample-bbs"), board, "--nodes", "19",
                    "--refresh", "1"], check=True, stdout=subprocess.DEVNULL, timeout=30)
    log_path = os.path.join(scratch, "calls.strace")
    strace = ["strace", "-f", "-qq", "-ttt", "-y", "-o", log_path, "-e",
              "trace=open,openat,stat,newfstatat,statx,fstat,lstat,access,read,pread64,readv,"
              "lseek,fcntl,flock,close"]
    server, base = start_server(processes, web, board, board + "-web.log", strace)
    time.sleep(1)
    start_idle, readings_before = time.time(), readings(base)
    time.sleep(seconds)
    end_idle, readings_idle = time.time(), readings(base)
    clients = wrk(base.rstrip("/") + "/api/v1/nodes", 100, seconds)
    end_busy, readings_busy = time.time(), readings(base)
    # A SIGTERM to strace only detaches it and leaves the server running: the server under it
    # is ended first, by its own id, and strace then ends with it.
    for task in os.listdir("/proc/%d/task" % server.pid):
        with open("/proc/%d/task/%s/children" % (server.pid, task)) as children:
            for child in children.read().split():
                os.kill(int(child), signal.SIGTERM)
    processes.stop(server)
    idle = strace_board_calls(log_path, board, start_idle, end_idle)
    busy = strace_board_calls(log_path, board, end_idle, end_busy)
    row("calls on the board's files, 100 clients (%d s)" % seconds,
        "%.1f a second, %d readings (%s requests served)"
        % (busy / (end_busy - end_idle), readings_busy - readings_idle, format(clients[3], ",")),
        "equal to none", "no client: %.1f a second, %d readings"
        % (idle / (end_idle - start_idle), readings_idle - readings_before))
    note("- Board file calls: strace -f -y on the server and its reading processes, the calls")
    note("  that name a file of the board (open, stat, read, seek, lock, close), at Refresh=1")
    note("  with no node at work; 100 clients: wrk -c100 on /api/v1/nodes the whole time.")


def measure_idle_streams(processes, web, tools, scratch, seconds):
    board = os.path.join(scratch, "streams")
    subprocess.run([os.path.join(tools, "orvane-sample-bbs"), board], check=True,
                   stdout=subprocess.DEVNULL, timeout=30)
    server, base = start_server(processes, web, board, board + "-web.log")
    time.sleep(0.5)
    results = []
    for streams in (0, EVENT_STREAMS):
        opened = [open_stream(base) for _ in range(streams)]
        try:
            time.sleep(0.3)
            before, started = cpu_seconds(server.pid), time.monotonic()
            # Read what comes (keep-alives, a snapshot at each Refresh) as a browser would.
            until = started + seconds
            while opened and time.monotonic() < until:
                ready, _, _ = select.select(opened, [], [], max(0, until - time.monotonic()))
                for stream in ready:
                    stream.recv(1 << 20)
            time.sleep(max(0, until - time.monotonic()))
            used = cpu_seconds(server.pid) - before
            results.append(used / (time.monotonic() - started) * 100)
        finally:
            for stream in opened:
                stream.close()
    processes.stop(server)
    row("CPU with %d idle event streams (%d s)" % (EVENT_STREAMS, seconds),
        "%.4f %% of a core" % results[1], "near 0", "no stream: %.4f %%" % results[0])
    note("- CPU: the server's threads (/proc/PID/task/*/schedstat) and its reader's over the")
    note("  wall time, idle board, Refresh of 10 s.")


def measure_stale_answers(processes, web, board, scratch):
    """Rates of the page and a document while the snapshot is stale (a node's lock holds the
    reading up), beside the same while it is fresh: stale answers are made once a second."""
    server, base = start_server(processes, web, board, os.path.join(scratch, "web-stale.log"))
    routes = ("/", "/api/v1/nodes")
    # Warmed first, as the stale answers that follow will be by the fresh ones.
    for route in routes:
        wrk(base.rstrip("/") + route, 64, WARM_SECONDS)
    fresh = {route: wrk(base.rstrip("/") + route, 64) for route in routes}
    # Node 1's record locked as a node locks it while it writes; the lock is all the bench
    # does to the board (its closing starts the reading that clears the staleness).
    with open(os.path.join(board, "NODES.SL2"), "r+b") as nodes:
        fcntl.lockf(nodes, fcntl.LOCK_EX, 128, 128)
        try:
            server.send_signal(signal.SIGHUP)  # a reading now, which meets the lock
            deadline = time.monotonic() + 10
            while b"orvane_snapshot_stale 1" not in fetch(base + "metrics")[0]:
                if time.monotonic() > deadline:
                    raise RuntimeError("the snapshot did not go stale behind a node's lock")
                time.sleep(0.05)
            stale = {route: wrk(base.rstrip("/") + route, 64) for route in routes}
        finally:
            fcntl.lockf(nodes, fcntl.LOCK_UN, 128, 128)
    # Fresh again after it, so that a load on the machine rising or falling meanwhile weighs
    # on both sides alike: the fresh rate is the mean of before and after.
    deadline = time.monotonic() + 10
    while b"orvane_snapshot_stale 0" not in fetch(base + "metrics")[0]:
        if time.monotonic() > deadline:
            raise RuntimeError("the snapshot stayed stale after the node's lock was let go")
        time.sleep(0.05)
    for route in routes:
        fresh[route] = combined(fresh[route], wrk(base.rstrip("/") + route, 64))
    processes.stop(server)
    for route in routes:
        row("GET %s while the snapshot is stale, 64 connections (wrk, %d s)" % (route, WRK_SECONDS),
            rate_text(*stale[route][:3]) + " (%.2f of fresh)" % (stale[route][0] / fresh[route][0]),
            "at least 0.9 of the fresh rate", "fresh: " + rate_text(*fresh[route][:3]))
    note("- Stale answers: node 1's record of NODES.SL2 held under a write lock (as a node holds")
    note("  it), then SIGHUP; wrk once /metrics says stale; the same routes fresh, warmed, before")
    note("  it and after it (the mean rate, the higher p99).")


STATUS_CHANGES = 20
EVENT_BYTES_LIMIT = 2000


def stream_bytes_until(stream, wanted, until):
    """Bytes read from the event stream until one holds `wanted` and the stream is quiet for
    50 ms after it (what else the change sent), or None when it never came."""
    received = bytearray()
    while time.monotonic() < until:
        ready, _, _ = select.select([stream], [], [], until - time.monotonic())
        if not ready:
            break
        data = stream.recv(1 << 20)
        if not data:
            raise RuntimeError("the event stream ended")
        received.extend(data)
        if wanted in received:
            while select.select([stream], [], [], 0.05)[0]:
                data = stream.recv(1 << 20)
                if not data:
                    break
                received.extend(data)
            return len(received)
    return None


def read_with_reader(web, board):
    """One reading of the board by the server's own reader program (beside the server), as
    the server asks for it: the directory's length and path in, the reading's length and
    bytes out."""
    reader = os.path.join(os.path.dirname(web), "orvane-web-reader")
    request = os.fsencode(os.path.abspath(board))
    answer = subprocess.run([reader], input=struct.pack("<I", len(request)) + request,
                            capture_output=True, timeout=30, check=True).stdout
    (length,) = struct.unpack("<I", answer[:4])
    if len(answer) != 4 + length:
        raise RuntimeError("the reader sent %d bytes for a reading of %d" % (len(answer), length))
    return answer[4:]


def event_feed(web):
    """The event log fed by hand (the tests' web_event_feed, beside the server's build)."""
    path = os.path.join(os.path.dirname(web), "tests", "web_event_feed")
    return path if os.access(path, os.X_OK) else None


def feed_change_bytes(web, board, feed, node_writer, processes):
    """Bytes of the event log's events for each of STATUS_CHANGES node writes: each reading
    from the server's reading mode offered to the log, as the server offers it."""
    log = processes.start([feed], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    writer = processes.start(node_writer + [board, "19"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)

    def offer():
        reading = read_with_reader(web, board)
        log.stdin.write(b"offer %d\n" % len(reading) + reading)
        log.stdin.flush()
        log.stdout.readline()

    def since(last_id):
        log.stdin.write(b"since %d\n" % last_id)
        log.stdin.flush()
        head = log.stdout.readline().split()
        return int(head[0]), log.stdout.read(int(head[1]))

    try:
        offer()
        last_id, whole = since(0)
        sizes = []
        for change in range(STATUS_CHANGES):
            writer.stdin.write("Feed %04d\n" % change)
            writer.stdin.flush()
            writer.stdout.readline()
            offer()
            last_id, data = since(last_id)
            sizes.append(len(data))
        return len(whole), sorted(sizes)
    finally:
        log.stdin.close()
        processes.stop(log)
        processes.stop(writer)


def measure_event_bytes(processes, web, tools, node_writer, scratch):
    """Bytes on the stream for one node's change of status, beside the whole snapshot's."""
    board = os.path.join(scratch, "event-bytes")
    subprocess.run([os.path.join(tools, "orvane-sample-bbs"), board, "--nodes", "19"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)
    server, base = start_server(processes, web, board, board + "-web.log")
    writer = processes.start(node_writer + [board, "19"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    stream = open_stream(base)
    sizes = []
    try:
        # The head of the answer, then the first event: the whole snapshot.
        first = stream_bytes_until(stream, b"\n\n", time.monotonic() + 5)
        for change in range(STATUS_CHANGES):
            name = "Size %04d" % change
            writer.stdin.write(name + "\n")
            writer.stdin.flush()
            writer.stdout.readline()
            got = stream_bytes_until(stream, name.encode(), time.monotonic() + 3)
            if got is not None:
                sizes.append(got)
    finally:
        stream.close()
        processes.stop(writer)
        processes.stop(server)
    sizes.sort()
    served = ("median %s, largest %s bytes (%d of %d changes seen)"
              % (format(sizes[len(sizes) // 2], ","), format(sizes[-1], ","), len(sizes),
                 STATUS_CHANGES) if sizes else "none of %d changes seen" % STATUS_CHANGES)
    row("bytes on the event stream for one node's change of status", served,
        "at most %s bytes" % format(EVENT_BYTES_LIMIT, ","),
        "the stream's first event (head and whole snapshot): %s bytes" % format(first or 0, ","))
    feed = event_feed(web)
    if feed:
        whole, changes = feed_change_bytes(web, board, feed, node_writer, processes)
        row("bytes of the event log's event for one node's change of status",
            "median %s, largest %s bytes" % (format(changes[len(changes) // 2], ","),
                                             format(changes[-1], ",")),
            "at most %s bytes" % format(EVENT_BYTES_LIMIT, ","),
            "its whole snapshot: %s bytes" % format(whole, ","))
    note("- Event bytes: node 19's user and status written %d times on an idle 19-node board;"
         % STATUS_CHANGES)
    note("  the bytes a client reads from the write until the event with the new name and 50")
    note("  ms of quiet after it (HTTP/1.1, chunked). The event log's row: the same writes, each")
    note("  reading of the server's reading mode offered to the log (web_event_feed), its event.")


def measure_change_to_event(processes, arguments, scratch):
    progress("board change to event: %d changes, busy and idle board" % CHANGES)
    busy = measure_event_latency(processes, arguments.web, arguments.tools,
                                 arguments.node_writer, scratch, True)
    idle = measure_event_latency(processes, arguments.web, arguments.tools,
                                 arguments.node_writer, scratch, False)
    row("board change to event at the client, busy board (%d changes)" % CHANGES, busy,
        "p99 < 50 ms", "idle board: " + idle)
    note("- Change to event: a node record written (node 19, a name of its own each time),")
    note("  until an event on /api/v1/events holds the name; busy: the node simulator at full")
    note("  speed (--rate 0) on nodes 1 to 18 the whole time.")


def measure_reading_rows(processes, arguments, scratch, seconds):
    progress("CPU per reading, and beside the node simulator at --rate 20 and 0")
    floor_ms = measure_reading_cost(processes, arguments.web, arguments.tools, arguments.floor,
                                    scratch, seconds)
    for rate in (20, 0):
        measure_cpu_beside_simulator(processes, arguments.web, arguments.tools, scratch,
                                     seconds, rate, floor_ms)


def measure_readings(processes, arguments, scratch, seconds):
    """The reading rows and the latency they must keep, without the rates."""
    measure_change_to_event(processes, arguments, scratch)
    measure_reading_rows(processes, arguments, scratch, seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--web", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--seconds", type=int, default=10)
    # bench_reading_floor: the floor of a reading's cost, beside the reading rows.
    parser.add_argument("--floor")
    parser.add_argument("--rates-only", action="store_true")
    # The reading rows alone (and the change-to-event latency they must keep): no wrk or nginx.
    parser.add_argument("--readings-only", action="store_true")
    parser.add_argument("node_writer", nargs="+")
    arguments = parser.parse_args()
    seconds = max(1, min(arguments.seconds, 60))
    # The processes work in the boards' directories.
    arguments.web = os.path.abspath(arguments.web)
    arguments.tools = os.path.abspath(arguments.tools)
    arguments.node_writer[0] = os.path.abspath(arguments.node_writer[0])
    # A thousand connections need as many descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    for tool in () if arguments.readings_only else ("wrk", "nginx"):
        if not shutil.which(tool):
            row("orvane-web rates beside nginx", "not measured: no %s" % tool,
                "scripts/setup.sh installs it")
            return 0
    scratch = tempfile.mkdtemp(prefix="orvane-web-bench-")
    processes = Processes()
    try:
        board = os.path.join(scratch, "board")
        subprocess.run([os.path.join(arguments.tools, "orvane-sample-bbs"), board, "--nodes",
                        "19"], check=True, stdout=subprocess.DEVNULL, timeout=30)
        if arguments.readings_only:
            measure_readings(processes, arguments, scratch, seconds)
            return 0
        measure_throughput(processes, arguments.web, board, scratch)
        if arguments.rates_only:
            return 0
        progress("stale answers beside fresh ones, behind a node's lock")
        measure_stale_answers(processes, arguments.web, board, scratch)
        progress("board file calls with no client and with 100 (strace), %d s each" % seconds)
        measure_file_calls(processes, arguments.web, arguments.tools, scratch, seconds)
        measure_change_to_event(processes, arguments, scratch)
        progress("event bytes for a node's change of status: %d changes" % STATUS_CHANGES)
        measure_event_bytes(processes, arguments.web, arguments.tools, arguments.node_writer,
                            scratch)
        measure_reading_rows(processes, arguments, scratch, seconds)
        progress("processor use with %d idle event streams and with none, %d s each"
                 % (EVENT_STREAMS, seconds))
        measure_idle_streams(processes, arguments.web, arguments.tools, scratch, seconds)
        return 0
    finally:
        processes.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
