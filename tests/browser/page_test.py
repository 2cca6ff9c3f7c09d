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

    page_test.py --build DIR --helpers DIR [--screenshot PNG]

Exit 77 (skipped) when Chromium, its driver or Selenium is not there.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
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

    def __init__(self, build, board, log_path):
        self.log = open(log_path, "w+b")
        self.process = subprocess.Popen(
            [os.path.join(build, "orvane-web"), "--listen", "127.0.0.1:0"], cwd=board,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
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


def start_browser(profile, scripts=True):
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
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1000,720"):
        options.add_argument(flag)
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
               "with scripts off, /?screen=%s is not `orvane /%s`" % (screen, screen.upper()))
    # The proof that the page's script is off: F2, which switches screens with it, does nothing.
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.F2)
    time.sleep(0.5)
    expect(" Main Screen " in page_rows(driver)[2], "F2 worked: scripts were not off")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--helpers", required=True)
    parser.add_argument("--screenshot")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    scratch = tempfile.mkdtemp(prefix="orvane-browser-")
    board = os.path.join(scratch, "board")
    server = driver = None
    try:
        subprocess.run([os.path.join(arguments.helpers, "hostile_board"), board], check=True,
                       timeout=10)
        simulator = [os.path.join(build, "orvane-node-simulator"), board, "--rate", "50",
                     "--seconds", "20", "--parent", str(os.getpid())]
        server = Server(build, board, os.path.join(scratch, "orvane-web.log"))
        driver = start_browser(os.path.join(scratch, "profile"))
        driver.set_page_load_timeout(10)
        driver.set_script_timeout(5)
        check_page(driver, server, build, board, simulator, arguments.screenshot)
        driver.quit()
        driver = start_browser(os.path.join(scratch, "profile-no-scripts"), scripts=False)
        driver.set_page_load_timeout(10)
        check_page_without_scripts(driver, server, build, board)
        print("the page in Chromium: all three screens as `orvane` writes them, with scripts "
              "and without, keys, a live update and hostile names checked")
        return 0
    except Failure as failure:
        print("FAILED: %s" % failure)
        if server:
            print("orvane-web said: %s" % server.stderr())
        return 1
    finally:
        if driver:
            driver.quit()
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
