#!/usr/bin/python3
"""orvane-web's page in a real browser: headless Chromium through Selenium.

On a board with hostile names, beside the node simulator:
  - the text of #screen is the viewer's text output, row for row, for each screen (the board
    still: no simulator yet);
  - F2 and F3 switch screens on the page itself, without a reload;
  - a node's write shows up on the page without a reload;
  - "<script>alert(1)</script>" and control bytes show as glyphs and run nothing;
  - with scripts off, each screen still shows, as the address selects it;
  - a picture of the page (the main screen) for the README goes to --screenshot.

Through a stand-in for nginx (`location /status/ { proxy_pass http://127.0.0.1:PORT/; }`):
  - the page, its assets, its links and its stream work under the path prefix;
  - a restart of the server, during which the proxy answers 502, and a stream refused by the
    cap (the 17th from one address, 503) are said on the page, and the page follows the board
    again by itself once the server is back;
  - a run of changes through the event log (fed by web_event_feed from the server's reading
    mode) keeps the page equal, cell for cell, to the whole snapshot's page and to the viewer,
    and a stream cut in the middle takes up again with the changes since, not the snapshot;
    after it each screen is the terminal's (the viewer in tmux) cell for cell, colours and
    blinking included, and a failed screen shows the viewer's message in its place.
In a phone's viewport (390 px wide) the 80 columns fit the width, and grow in a wide window;
a picture of the phone's page goes to --phone-screenshot.

    page_test.py --build DIR --helpers DIR [--screenshot PNG] [--phone-screenshot PNG]

Exit 77 (skipped) when Chromium, its driver or Selenium is not there.
"""

import argparse
import http.server
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
HOSTILE = "<script>alert(1)</script>"
# ESC, BEL and SOH as the screens draw them (code page 437 glyphs).
HOSTILE_GLYPHS = HOSTILE + "\u2190\u2022\u263a"

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("SKIPPED: python3-selenium is not installed (scripts/setup.sh installs it)")
    sys.exit(SKIP)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def find_program(setting, *names):
    """A program named by an environment setting, or the first of names on PATH."""
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def viewer_text(build, board, screen):
    """The viewer's text output of a screen: its rows, trailing blanks cut."""
    result = subprocess.run([os.path.join(build, "orvane"), "/" + screen], cwd=board,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                            env=dict(os.environ, LC_ALL="C.UTF-8"), check=True)
    return result.stdout.decode("utf-8").splitlines()


def page_rows(driver):
    """The rows of #screen as the page shows them, trailing blanks cut, blank rows at the
    bottom left out as the text output leaves them out."""
    rows = [row.rstrip(" ") for row in
            driver.execute_script("return document.getElementById('screen').textContent")
            .split("\n")]
    while rows and rows[-1] == "":
        rows.pop()
    return rows


def wait_for(driver, what, condition, seconds=5):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.02).until(lambda _: condition())
    except TimeoutException:
        raise Failure("no %s within %g s" % (what, seconds))


class Server:
    """orvane-web on a free loopback port in the board's directory."""

    def __init__(self, build, board, log_path, listen="127.0.0.1:0"):
        self.log = open(log_path, "w+b")
        self.process = subprocess.Popen(
            [os.path.join(build, "orvane-web"), "--listen", listen],
            cwd=board, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 10
        self.url = None
        while self.url is None and time.monotonic() < deadline:
            expect(self.process.poll() is None, "orvane-web ended: %s" % self.stderr())
            found = re.search(r"^orvane-web: listening on (http://\S+)$", self.stderr(), re.M)
            if found:
                self.url = found.group(1)
            else:
                time.sleep(0.02)
        expect(self.url, "orvane-web did not say where it listens: %s" % self.stderr())

    def address(self):
        found = re.match(r"http://([^:/]+):(\d+)/", self.url)
        return found.group(1), int(found.group(2))

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def start_browser(profile, scripts=True, phone=False, size="1000,720"):
    chromium = find_program("ORVANE_CHROMIUM", "chromium", "chromium-browser", "google-chrome")
    driver_program = find_program("ORVANE_CHROMEDRIVER", "chromedriver")
    if not chromium or not driver_program:
        print("SKIPPED: Chromium or its driver is not installed "
              "(chromium and chromium-driver; scripts/setup.sh installs them)")
        sys.exit(SKIP)
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    # The machine's network is closed: nothing in the background may try to reach out.
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=" + size):
        options.add_argument(flag)
    if phone:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True}})
    if not scripts:
        options.add_experimental_option(
            "prefs", {"profile.managed_default_content_settings.javascript": 2})
    # Chromium will not start as root inside its sandbox; users are never root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(driver_program), options=options)


def no_alert(driver):
    try:
        WebDriverWait(driver, 0.3).until(expected_conditions.alert_is_present())
    except TimeoutException:
        return True
    driver.switch_to.alert.accept()
    return False


def check_page(driver, server, build, board, simulator_command, screenshot):
    titles = {"main": " Main Screen ", "call": " Call Log ", "node": " Node Status "}
    driver.get(server.url)
    wait_for(driver, "screen", lambda: driver.find_elements(By.ID, "screen"))
    # The board is still: each screen is the viewer's text output, row for row, reached first
    # through the address and then by the keys on the page.
    for screen in ("main", "call", "node"):
        driver.get(server.url + "?screen=" + screen)
        expected = viewer_text(build, board, screen)
        got = page_rows(driver)
        expect(got == expected, "/?screen=%s is not `orvane /%s`:\n%s\n---\n%s"
               % (screen, screen.upper(), "\n".join(got), "\n".join(expected)))
    driver.get(server.url)
    expect(titles["main"] in page_rows(driver)[2], "the page does not start on the main screen")
    # A mark in the page's own scripts' world: a reload would lose it.
    driver.execute_script("window.orvaneTestMark = 'kept';")
    body = driver.find_element(By.TAG_NAME, "body")
    for key, screen in ((Keys.F2, "call"), (Keys.F3, "node"), (Keys.F1, "main"), (Keys.F2, "call")):
        body.send_keys(key)
        wait_for(driver, "switch to %s" % screen,
                 lambda: len(page_rows(driver)) > 2 and titles[screen] in page_rows(driver)[2])
        expect(page_rows(driver) == viewer_text(build, board, screen),
               "after the key, the %s screen is not `orvane /%s`" % (screen, screen.upper()))
        expect(driver.title == "Orvane:" + titles[screen].rstrip(),
               "after the key, the title is %r" % driver.title)
    expect(driver.execute_script("return window.orvaneTestMark") == "kept",
           "a key reloaded the page")

    # The hostile names: shown as text, glyphs for the control bytes, nothing run.
    expect(any(HOSTILE in row for row in page_rows(driver)), "the hostile caller is not shown")
    body.send_keys(Keys.F3)
    wait_for(driver, "node screen", lambda: any(HOSTILE_GLYPHS in row for row in page_rows(driver)))
    expect(no_alert(driver), "a board text ran a script")
    expect(driver.execute_script("return document.querySelectorAll('#screen *:not(span)').length")
           == 0, "board text became markup")

    if screenshot:
        body.send_keys(Keys.F1)
        wait_for(driver, "main screen", lambda: titles["main"] in page_rows(driver)[2])
        body.screenshot(screenshot)

    # A node's write shows up by itself: the simulator changes the node screen, the page
    # follows without a reload.
    body.send_keys(Keys.F3)
    wait_for(driver, "node screen", lambda: titles["node"] in page_rows(driver)[2])
    before = page_rows(driver)
    simulator = subprocess.Popen(simulator_command, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(driver, "change of the node screen", lambda: page_rows(driver) != before, 10)
    finally:
        simulator.send_signal(signal.SIGTERM)
        simulator.wait(5)
    expect(driver.execute_script("return window.orvaneTestMark") == "kept",
           "the page was reloaded to show the change")
    expect(no_alert(driver), "a board text ran a script")


def check_page_without_scripts(driver, server, build, board):
    """With scripts off the page still shows each screen, as the address selects it."""
    for screen in ("call", "node", "main"):
        driver.get(server.url + "?screen=" + screen)
        got = page_rows(driver)
        expect(got == viewer_text(build, board, screen),
               "with scripts off, %s?screen=%s is not `orvane /%s`"
               % (server.url, screen, screen.upper()))
        expect(driver.execute_script(
            "return getComputedStyle(document.getElementById('screen')).whiteSpace") == "pre",
            "with scripts off, the stylesheet of %s did not load" % server.url)
    # The proof that the page's script is off: F2, which switches screens with it, does nothing.
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.F2)
    time.sleep(0.5)
    expect(" Main Screen " in page_rows(driver)[2], "F2 worked: scripts were not off")


def read_with_reader(build, board):
    """One reading of the board by the server's own reader program, as the server asks for it:
    the directory's length and path in, the reading's length and bytes out."""
    request = os.fsencode(os.path.abspath(board))
    answer = subprocess.run([os.path.join(build, "orvane-web-reader")],
                            input=struct.pack("<I", len(request)) + request,
                            capture_output=True, timeout=10, check=True).stdout
    (length,) = struct.unpack("<I", answer[:4])
    expect(len(answer) == 4 + length, "the reader sent a whole reading")
    return answer[4:]


class Feed:
    """The server's event log driven by hand (web_event_feed): readings from the server's
    reader go in, a stream's bytes come out."""

    def __init__(self, helpers, build, board):
        self.build, self.board = build, board
        self.process = subprocess.Popen([os.path.join(helpers, "web_event_feed")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.offered = threading.Condition()
        self.events = 0

    def command(self, line, payload=b"", answer_bytes=False):
        with self.lock:
            self.process.stdin.write(line.encode() + b"\n" + payload)
            self.process.stdin.flush()
            head = self.process.stdout.readline().decode().split()
            expect(head, "web_event_feed ended")
            data = self.process.stdout.read(int(head[-1])) if answer_bytes else b""
            return head, data

    def read_board(self):
        """One reading of the board, offered; True when it made an event."""
        reading = read_with_reader(self.build, self.board)
        made = self.command("offer %d" % len(reading), reading)[0] == ["1"]
        if made:
            with self.offered:
                self.events += 1
                self.offered.notify_all()
        return made

    def since(self, last_id):
        head, data = self.command("since %d" % last_id, answer_bytes=True)
        return int(head[0]), data

    def last_event_id(self, header):
        if not header or not re.fullmatch(r"[0-9a-f]+-\d+", header):
            return 0
        return int(self.command("parse " + header)[0][0])

    def page(self, screen):
        return self.command("page " + screen, answer_bytes=True)[1].decode("utf-8")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(5)


class Proxy:
    """A stand-in for nginx with `location /status/ { proxy_pass http://UPSTREAM/; }`: the
    prefix taken off, every answer passed on as it comes. `down` makes it answer 502, as nginx
    does while the server restarts; `cut()` ends the streams under way. With a feed, the
    stream comes from the feed instead of the server, and its events are counted by name."""

    PREFIX = "/status/"

    def __init__(self, upstream):
        self.upstream = upstream
        self.down = False
        self.feed = None
        self.generation = 0
        self.sent = {"snapshot": 0, "change": 0}
        self.last_event_ids = []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def do_GET(self):
                if not self.path.startswith(Proxy.PREFIX):
                    self.send_error(404)
                    return
                path = "/" + self.path[len(Proxy.PREFIX):]
                if proxy.down:
                    self.send_error(502, "Bad Gateway")
                elif proxy.feed and path == "/api/v1/events":
                    proxy.serve_feed(self)
                else:
                    proxy.forward(self, path)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1] + self.PREFIX
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def cut(self):
        self.generation += 1
        if self.feed:
            with self.feed.offered:
                self.feed.offered.notify_all()

    def forward(self, handler, path):
        generation = self.generation
        try:
            upstream = socket.create_connection(self.upstream, timeout=2)
        except OSError:
            handler.send_error(502, "Bad Gateway")
            return
        with upstream:
            head = "GET %s HTTP/1.0\r\nHost: %s:%d\r\n" % ((path,) + self.upstream)
            for name in ("Accept", "Last-Event-ID"):
                if handler.headers.get(name):
                    head += "%s: %s\r\n" % (name, handler.headers[name])
            upstream.sendall((head + "\r\n").encode())
            # HTTP/1.0 both ways: the answer is its bytes up to the end of the connection.
            while generation == self.generation and not self.down:
                ready = select.select([upstream, handler.connection], [], [], 0.1)[0]
                if handler.connection in ready:
                    try:
                        if not handler.connection.recv(4096, socket.MSG_PEEK):
                            break  # the browser went: so does the upstream request, as in nginx
                    except OSError:
                        break
                if upstream not in ready:
                    continue
                try:
                    data = upstream.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                try:
                    handler.wfile.write(data)
                    handler.wfile.flush()
                except OSError:
                    break

    def serve_feed(self, handler):
        generation, feed = self.generation, self.feed
        header = handler.headers.get("Last-Event-ID")
        self.last_event_ids.append(header)
        last_id = feed.last_event_id(header)
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        try:
            handler.wfile.write(b"retry: 500\n\n")
            while generation == self.generation and not self.down:
                with feed.offered:
                    seen = feed.events
                last_id, data = feed.since(last_id)
                if data:
                    for name in re.findall(rb"^event: (\w+)$", data, re.M):
                        self.sent[name.decode()] += 1
                    handler.wfile.write(data)
                    handler.wfile.flush()
                with feed.offered:
                    if feed.events == seen and generation == self.generation:
                        feed.offered.wait(0.5)
        except OSError:
            pass

    def stop(self):
        self.cut()
        self.server.shutdown()
        self.server.server_close()


# The cells of a <pre id="screen">, row by row: each character with its colour classes.
CELLS_SCRIPT = """
function cells(pre) {
  const rows = [[]];
  pre.childNodes.forEach(function (node) {
    if (node.nodeType === Node.TEXT_NODE) {
      for (const c of node.textContent) { if (c === "\\n") rows.push([]); else rows[rows.length - 1].push([c, ""]); }
    } else {
      for (const c of node.textContent) rows[rows.length - 1].push([c, node.className]);
    }
  });
  return rows;
}
"""


def page_cells(driver):
    return driver.execute_script(CELLS_SCRIPT + "return cells(document.getElementById('screen'));")


def html_cells(driver, html):
    return driver.execute_script(
        CELLS_SCRIPT + "return cells(new DOMParser().parseFromString(arguments[0], 'text/html')"
        ".getElementById('screen'));", html)


def status_text(driver):
    return driver.execute_script("return document.getElementById('status').textContent")


def wait_for_status(driver, what, pattern, seconds=8):
    wait_for(driver, "%s (the status line says %r)" % (what, status_text(driver)),
             lambda: re.search(pattern, status_text(driver)), seconds)


def switch_to(driver, screen):
    key = {"main": Keys.F1, "call": Keys.F2, "node": Keys.F3}[screen]
    driver.find_element(By.TAG_NAME, "body").send_keys(key)
    wait_for(driver, "the %s screen" % screen,
             lambda: driver.execute_script(
                 "return document.getElementById('screen').dataset.screen") == screen)


def run_simulator(command, seconds, while_running=None):
    simulator = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end and simulator.poll() is None:
            if while_running:
                while_running()
            time.sleep(0.03)
    finally:
        simulator.send_signal(signal.SIGTERM)
        simulator.wait(5)


def expect_follows_the_board(driver, build, board, simulator_command):
    """A node's write shows up on the node screen, and the page ends equal to the viewer."""
    switch_to(driver, "node")
    before = page_rows(driver)
    run_simulator(simulator_command, 1.5)
    wait_for(driver, "the simulator's changes", lambda: page_rows(driver) != before, 10)
    wait_for(driver, "the node screen as `orvane /NODE` shows it",
             lambda: page_rows(driver) == viewer_text(build, board, "node"), 10)


def check_under_prefix(driver, proxy, server_factory, build, board, simulator_command):
    """The page behind a path prefix, a restart during which the proxy answers 502, and a
    stream refused by the cap."""
    driver.get(proxy.url)
    wait_for(driver, "the page under the prefix", lambda: driver.find_elements(By.ID, "screen"))
    expect(driver.execute_script(
        "return getComputedStyle(document.getElementById('screen')).whiteSpace") == "pre",
        "the stylesheet did not load under the prefix")
    wait_for_status(driver, "the stream through the prefix", r"live$")
    expect(page_rows(driver) == viewer_text(build, board, "main"),
           "under the prefix, the page is not `orvane /MAIN`")
    links = driver.execute_script(
        "return Array.from(document.querySelectorAll('nav a')).map(a => a.href)")
    expect(links == [proxy.url + "?screen=" + name for name in ("main", "call", "node")],
           "the links leave the prefix: %s" % links)
    switch_to(driver, "call")
    expect(driver.current_url == proxy.url + "?screen=call",
           "switching screens left the prefix: %s" % driver.current_url)
    expect_follows_the_board(driver, build, board, simulator_command)

    # A restart: the server goes, nginx answers 502 meanwhile, and a new server comes on
    # another port.
    proxy.down = True
    server_factory.stop()
    wait_for_status(driver, "word of the lost stream", r"not following the board since", 5)
    lost_at = time.monotonic()
    time.sleep(4)  # several tries, each answered 502
    expect("not following the board" in status_text(driver), "the page claims to be live")
    print("the proxy answering 502; the page said: %s" % status_text(driver))
    server = server_factory.restart()
    proxy.upstream = server.address()
    proxy.down = False
    back = time.monotonic()
    wait_for_status(driver, "the page following the restarted server", r"live$", 8)
    print("after a restart: lost said on the page, live again %.1f s after the server came "
          "back (%.0f s down)" % (time.monotonic() - back, back - lost_at))
    expect_follows_the_board(driver, build, board, simulator_command)

    # The cap: 16 streams from the proxy's address already, so the page's is the 17th and is
    # answered 503; once one goes, the page follows the board again by itself.
    driver.get("about:blank")  # the page's own stream goes; its slot is free within a second
    held = []

    def hold_stream():
        stream = socket.create_connection(proxy.upstream, timeout=2)
        stream.sendall(b"GET /api/v1/events HTTP/1.0\r\nHost: %s:%d\r\n\r\n" % (
            proxy.upstream[0].encode(), proxy.upstream[1]))
        head = b""
        while b"\r\n\r\n" not in head:
            data = stream.recv(4096)
            if not data:
                break
            head += data
        if b" 200 " in head.split(b"\r\n")[0]:
            held.append(stream)
        else:
            stream.close()

    deadline = time.monotonic() + 3
    while len(held) < 16 and time.monotonic() < deadline:
        hold_stream()
    expect(len(held) == 16, "only %d streams from one address were let in" % len(held))
    try:
        time.sleep(0.3)
        driver.get(proxy.url + "?screen=node")
        wait_for_status(driver, "word of the refused stream", r"the stream was refused", 5)
        time.sleep(2)
        expect("was refused" in status_text(driver), "the refused stream is said no more")
        print("the 17th stream refused; the page said: %s" % status_text(driver))
    finally:
        for stream in held:
            stream.close()
    wait_for_status(driver, "the page following the board after the cap let it in", r"live$", 8)
    expect_follows_the_board(driver, build, board, simulator_command)


def recolour(board):
    """Colours of the board's own: frame, text and background each other, the text blinking."""
    path = os.path.join(board, "orvane.ini")
    with open(path, "rb") as settings:
        text = settings.read()
    for name, value in ((b"Background", b"4"), (b"Lines", b"10"), (b"Text", b"30")):
        text = re.sub(rb"^%s=\d+\r$" % name, b"%s=%s\r" % (name, value), text, flags=re.M)
    with open(path, "wb") as settings:
        settings.write(text)


def check_direct_restart(driver, build, board, scratch, simulator_command):
    """No proxy: the server restarts on its port. The browser's own tries meet a refused
    connection; the page says so, and follows the new run's board (an id of the old run's
    names none of its events: it gets the whole snapshot)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = Restartable(build, board, scratch, "127.0.0.1:%d" % port)
    try:
        driver.get(server.server.url + "?screen=node")
        wait_for_status(driver, "the stream", r"live$")
        server.stop()
        wait_for_status(driver, "word of the dropped stream", r"not following the board since", 5)
        time.sleep(2)
        expect("not following the board" in status_text(driver), "the page claims to be live")
        print("the server restarted on its port; the page said: %s" % status_text(driver))
        server.restart()
        wait_for_status(driver, "the page following the restarted server", r"live$", 8)
        expect_follows_the_board(driver, build, board, simulator_command)
    finally:
        server.stop()


def check_run_of_changes(driver, proxy, feed, build, board, simulator_command):
    """The event log's changes, applied by the page, keep it equal to the whole snapshot and
    to the terminal, cell for cell, in colours of the board's own."""
    recolour(board)
    proxy.feed = feed
    feed.read_board()
    driver.get(proxy.url + "?screen=node")
    wait_for_status(driver, "the fed stream", r"live$")
    expect(proxy.sent == {"snapshot": 1, "change": 0}, "the stream began with %s" % proxy.sent)

    def read():
        feed.read_board()
    # Half way, the proxy cuts the stream: the browser comes back with its last event's id,
    # and so needs nothing more (the changes since, when there are some; the snapshot when they
    # would be longer).
    run_simulator(simulator_command, 2, read)
    proxy.cut()
    wait_for(driver, "the browser's new stream", lambda: len(proxy.last_event_ids) == 2)
    expect(proxy.last_event_ids[1], "the browser came back without its last event's id")
    run_simulator(simulator_command, 2, read)
    feed.read_board()
    expect(proxy.sent["snapshot"] == 1 and proxy.sent["change"] >= 10,
           "the events sent: %s, the ids the browser came with: %s"
           % (proxy.sent, proxy.last_event_ids))
    for screen in ("node", "call", "main"):
        switch_to(driver, screen)
        expected = html_cells(driver, feed.page(screen))
        wait_for(driver, "the %s screen, cell for cell as the whole snapshot's page" % screen,
                 lambda: page_cells(driver) == expected)
        expect(page_rows(driver) == viewer_text(build, board, screen),
               "after the run of changes, the %s screen is not `orvane /%s`"
               % (screen, screen.upper()))
        expect_terminal_cells(driver, build, board, screen)
    # A failed screen shows its message where the screen was, as the viewer writes it, and the
    # screen comes back whole when its file does.
    log, away = os.path.join(board, "LOG.SL2"), os.path.join(board, "LOG.away")
    switch_to(driver, "call")
    os.rename(log, away)
    try:
        expect(feed.read_board(), "a missing call log made no event")
        failed = viewer_text(build, board, "call")
        wait_for(driver, "the call log's fault on the page", lambda: page_rows(driver) == failed)
        expect(driver.execute_script(
            "return document.getElementById('screen').classList.contains('fault')"),
            "the failed screen is not marked as a fault")
    finally:
        os.rename(away, log)
    feed.read_board()
    wait_for(driver, "the call log back", lambda: page_rows(driver) == viewer_text(
        build, board, "call"))
    expect_terminal_cells(driver, build, board, "call")
    print("a run of changes: %s events sent, the page equal to the snapshot's page cell for "
          "cell; a failed screen's message shown in its place, and the screen back whole"
          % proxy.sent)
    proxy.feed = None
    proxy.cut()


# ANSI's order of the eight colours, as PC colour numbers.
ANSI_TO_PC = (0, 4, 2, 6, 1, 5, 3, 7)


def terminal_cells(build, board, screen):
    """The viewer's screen as a terminal shows it (tmux, 80x25): rows of [character, the page's
    colour classes]. Blanks that tmux leaves off the end of a row are left off."""
    socket_name = "orvane-page-test-%d" % os.getpid()
    tmux = ["tmux", "-L", socket_name, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "25", "-c", board,
                           "-e", "LC_ALL=C.UTF-8", "%s /%s" % (os.path.join(build, "orvane"),
                                                               screen.upper())],
                   check=True, timeout=10)
    try:
        wanted = viewer_text(build, board, screen)
        deadline = time.monotonic() + 5
        while True:
            plain = subprocess.run(tmux + ["capture-pane", "-p", "-t", "0"], check=True,
                                   capture_output=True, timeout=10).stdout.decode()
            if plain.splitlines()[:len(wanted)] == wanted or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        captured = subprocess.run(tmux + ["capture-pane", "-e", "-p", "-t", "0"], check=True,
                                  capture_output=True, timeout=10).stdout.decode()
    finally:
        subprocess.run(tmux + ["kill-server"], timeout=10)
    rows = []
    foreground, background, bold, blink = 7, 0, False, False
    for line in captured.split("\n")[:25]:
        cells = []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                codes = [int(code) if code else 0 for code in part[2:-1].split(";")]
                while codes:
                    code = codes.pop(0)
                    if code == 0:
                        foreground, background, bold, blink = 7, 0, False, False
                    elif code == 1:
                        bold = True
                    elif code == 22:
                        bold = False
                    elif code == 5:
                        blink = True
                    elif code == 25:
                        blink = False
                    elif 30 <= code <= 37:
                        foreground = ANSI_TO_PC[code - 30]
                    elif 90 <= code <= 97:
                        foreground = ANSI_TO_PC[code - 90] + 8
                    elif 40 <= code <= 47 or 100 <= code <= 107:
                        background = ANSI_TO_PC[code % 10]
                    elif code == 39:
                        foreground = 7
                    elif code == 49:
                        background = 0
                    elif code in (38, 48) and len(codes) >= 2 and codes[0] == 5:
                        colour = codes[1]
                        codes = codes[2:]
                        colour = ANSI_TO_PC[colour & 7] + (8 if colour & 8 else 0)
                        if code == 38:
                            foreground = colour
                        else:
                            background = colour & 7
                continue
            for character in part:
                shown = foreground | (8 if bold and foreground < 8 else 0)
                cells.append([character, "f%d b%d%s" % (shown, background,
                                                        " k" if blink else "")])
        rows.append(cells)
    return rows


def expect_terminal_cells(driver, build, board, screen):
    """The page's cells are the terminal's: each character with its colours and blinking."""
    page = page_cells(driver)
    terminal = terminal_cells(build, board, screen)
    for number in range(25):
        shown = page[number] if number < len(page) else []
        seen = terminal[number] if number < len(terminal) else []
        # What tmux leaves off a row's end is blank on the terminal's default black.
        rest = shown[len(seen):]
        expect(shown[:len(seen)] == seen and all(c == " " for c, _ in rest) and
               all(classes.split()[1] == "b0" for _, classes in rest),
               "the %s screen's row %d is not the terminal's:\n%s\n%s"
               % (screen, number + 1, shown, seen))


def check_window_sizes(build, board, scratch, url, screenshot):
    """On a phone the 80 columns fit the width; in a wide window the face grows."""
    for name, phone, size in (("phone", True, "390,844"), ("wide", False, "1800,1000"),
                              ("short", False, "1400,640")):
        driver = start_browser(os.path.join(scratch, "profile-" + name), phone=phone, size=size)
        try:
            driver.set_page_load_timeout(10)
            driver.get(url + "?screen=node")
            wait_for_status(driver, "the stream", r"live$")
            figures = driver.execute_script(
                "const s = document.getElementById('screen');"
                "return [innerWidth, document.documentElement.scrollWidth,"
                " s.getBoundingClientRect().right, parseFloat(getComputedStyle(s).fontSize)];")
            width, scroll_width, right, font = figures
            expect(scroll_width <= width and right <= width,
                   "%s: the page is %s px wide, the screen ends at %s px, the window is %s px"
                   % (name, scroll_width, right, width))
            if phone:
                expect(width == 390 and font < 16, "on the phone, the face is %s px" % font)
            elif name == "wide":
                expect(font > 16, "in a wide window, the face stays at %s px" % font)
            else:
                # A short window: the 25 rows and the status line fit its height.
                bottom = driver.execute_script(
                    "return document.getElementById('status').getBoundingClientRect().bottom")
                expect(bottom <= driver.execute_script("return innerHeight"),
                       "in a short window the status line ends at %s px of %s: %s" % (bottom, driver.execute_script("return innerHeight"), figures))
            expect(page_rows(driver) == viewer_text(build, board, "node"),
                   "%s: the node screen is not `orvane /NODE`" % name)
            print("%s window %d px: the face %.1f px, the screen %.0f px wide" % (
                name, width, font, right))
            if phone and screenshot:
                driver.save_screenshot(screenshot)
        finally:
            driver.quit()


class Restartable:
    """The server, stopped and started again as a service manager would."""

    def __init__(self, build, board, scratch, listen="127.0.0.1:0"):
        self.build, self.board, self.scratch, self.listen = build, board, scratch, listen
        self.count = 0
        self.server = None
        self.restart()

    def restart(self):
        self.count += 1
        self.server = Server(self.build, self.board,
                             os.path.join(self.scratch, "orvane-web-%d.log" % self.count),
                             self.listen)
        return self.server

    def stop(self):
        if self.server:
            self.server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--phone-screenshot")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    helpers = os.path.abspath(arguments.helpers)
    scratch = tempfile.mkdtemp(prefix="orvane-browser-")
    board = os.path.join(scratch, "board")
    server = driver = proxy = feed = None
    try:
        subprocess.run([os.path.join(helpers, "hostile_board"), board], check=True, timeout=10)
        simulator = [os.path.join(build, "orvane-node-simulator"), board, "--rate", "50",
                     "--seconds", "20", "--parent", str(os.getpid())]
        server = Restartable(build, board, scratch)
        driver = start_browser(os.path.join(scratch, "profile"))
        driver.set_page_load_timeout(10)
        driver.set_script_timeout(5)
        check_page(driver, server.server, build, board, simulator, arguments.screenshot)
        proxy = Proxy(server.server.address())
        check_under_prefix(driver, proxy, server, build, board, simulator)
        os.mkdir(os.path.join(scratch, "direct"))
        check_direct_restart(driver, build, board, os.path.join(scratch, "direct"), simulator)
        feed = Feed(helpers, build, board)
        check_run_of_changes(driver, proxy, feed, build, board, simulator)
        driver.quit()
        driver = None
        check_window_sizes(build, board, scratch, server.server.url, arguments.phone_screenshot)
        driver = start_browser(os.path.join(scratch, "profile-no-scripts"), scripts=False)
        driver.set_page_load_timeout(10)
        check_page_without_scripts(driver, server.server, build, board)
        check_page_without_scripts(driver, proxy, build, board)
        print("the page in Chromium: all three screens as `orvane` writes them, with scripts "
              "and without, keys, live updates, a run of changes, a path prefix, a restart, "
              "the cap, a phone and hostile names checked")
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        if server and server.server:
            print("orvane-web said: %s" % server.server.stderr())
        return 1
    finally:
        if driver:
            driver.quit()
        if proxy:
            proxy.stop()
        if feed:
            feed.stop()
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
