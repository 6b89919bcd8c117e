#!/usr/bin/python3
"""The page of `tesk-gps serve --http` in a real browser (headless Chromium,
driven by Selenium through chromedriver), against sources on loopback only:

  replay      serve --replay of the sample drive: the fix shown is an epoch of
              the log (time, latitude and longitude as `tesk-gps replay` reads
              them), the sky holds the satellites in view of that epoch, the
              track grows; a screenshot is kept
  filter      the same with --filter track --modern: the filtered and the raw
              track side by side, the satellites labelled by system
  unplug      serve --device tcp:// of a feed of the test's own that goes away
              and comes back: the line says when it went and when it came back
  device      serve --device tcp:// of that feed with --filter track: the
              receiver's raw track beside the filtered one

Every wait is bounded, and the programs the test starts are stopped at its
end. The screenshots go to --artefacts.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

WAIT = 60  # seconds any one thing may take before the test fails

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    sys.exit("web_page_test: python3-selenium is missing (apt-get install python3-selenium)")


def fail(message):
    raise AssertionError(message)


def wait_for(what, check, timeout=WAIT):
    """Polls check() until it returns something true; fails naming `what`."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.1)
    fail("timed out after %d s waiting for %s (last: %r)" % (timeout, what, last))


class Serve:
    """`tesk-gps serve` with its web page on a port the system chooses."""

    def __init__(self, tool, arguments):
        self.lines = []
        self.process = subprocess.Popen(
            [tool, "serve", "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0"] + arguments,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        found = wait_for("serve to say where its page is", lambda: next(
            (m for m in (re.search(r"web page on (http://\S+)", l) for l in list(self.lines)) if m), None))
        self.url = found.group(1)

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                fail("serve did not stop on SIGTERM within 15 s")
        self.reader.join(timeout=5)
        if self.process.returncode != 0:
            fail("serve ended with status %d:\n%s" % (self.process.returncode, "\n".join(self.lines[-40:])))


def find_program(setting, names):
    given = os.environ.get(setting)
    if given:
        return given
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    sys.exit("web_page_test: none of %s on PATH (set %s, or apt-get install chromium chromium-driver)"
             % (", ".join(names), setting))


def start_browser(profile):
    chromium = find_program("TESK_GPS_CHROMIUM", ["chromium", "chromium-browser"])
    driver = find_program("TESK_GPS_CHROMEDRIVER", ["chromedriver"])
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1200,1100", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    browser = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    browser.set_page_load_timeout(WAIT)
    browser.set_script_timeout(WAIT)
    return browser


# What the page shows, read in one go (between two events).
SNAPSHOT = """
const text = (id) => document.getElementById(id).textContent;
const sats = [...document.querySelectorAll('#sky [data-prn]')];
return {
  date: text('fix-date'), time: text('fix-time'), lat: text('fix-lat'), lon: text('fix-lon'), mode: text('fix-mode'),
  used: text('fix-used'), source: text('source'),
  prns: sats.map((e) => Number(e.getAttribute('data-prn'))),
  labels: sats.map((e) => (e.tagName === 'text' ? e : e.querySelector('text')).textContent),
  points: [...document.querySelectorAll('#track polyline')].reduce(
    (n, p) => n + p.getAttribute('points').trim().split(/\\s+/).length, 0),
  raw: document.querySelectorAll('#track .raw polyline').length,
  filtered: document.querySelectorAll('#track .filtered polyline').length,
  scale: document.querySelectorAll('#track .scale').length,
  north: document.querySelectorAll('#track .north').length,
};
"""


def epochs_of(tool, log):
    """The epochs of `log` as `tesk-gps replay` reads them, by their UTC time."""
    out = subprocess.run([tool, "replay", log], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=WAIT, check=True).stdout
    epochs = {}
    for line in out.splitlines():
        e = json.loads(line)
        t = e["time"]
        epochs["%02d:%02d:%02d" % (t["hour"], t["minute"], t["second"])] = e
    return epochs


def check_shown_epoch(shown, epochs):
    m = re.match(r"(\d\d:\d\d:\d\d)\.\d+ UTC$", shown["time"])
    if not m:
        fail("the fix shows no UTC time: %r" % shown["time"])
    epoch = epochs.get(m.group(1))
    if epoch is None:
        fail("the page shows %s, a time the log has no epoch at" % shown["time"])
    d = epoch["date"]
    if shown["date"] != "20%02d-%02d-%02d" % (d["year"], d["month"], d["day"]):
        fail("the page shows the date %r, the log %s" % (shown["date"], d))
    for name, key in (("latitude", "lat"), ("longitude", "lon")):
        value = float(shown[key].rstrip("°"))
        if len(shown[key].rstrip("°").split(".")[1]) < 6:
            fail("the %s is shown with fewer than 6 decimals: %r" % (name, shown[key]))
        if abs(value - epoch[name]) > 2e-7:
            fail("at %s the page shows %s %s, the log %.7f" % (shown["time"], name, shown[key], epoch[name]))
    in_view = sorted(s["prn"] for s in epoch["satellites"]["sats"])
    if sorted(shown["prns"]) != in_view:
        fail("at %s the sky shows %s, the log has %s in view" % (shown["time"], sorted(shown["prns"]), in_view))
    used = len(epoch["satellites"]["usedInFix"])
    if not shown["used"].startswith("%d of %d" % (used, len(in_view))):
        fail("at %s the fix says %r used, the log %d of %d" % (shown["time"], shown["used"], used, len(in_view)))


def case_replay(tool, log, browser, artefacts):
    epochs = epochs_of(tool, log)
    serve = Serve(tool, ["--replay", log, "--rate", "8"])
    try:
        browser.get(serve.url)
        first = wait_for("a fix on the page", lambda: (lambda s: s if s["points"] >= 2 else None)(
            browser.execute_script(SNAPSHOT)))
        check_shown_epoch(first, epochs)
        if first["mode"] != "3D":
            fail("the drive's fixes are 3D, the page says %r" % first["mode"])
        if first["scale"] != 1 or first["north"] != 1:
            fail("the track has %d scale bars and %d north marks" % (first["scale"], first["north"]))
        later = wait_for("the track to grow", lambda: (lambda s: s if s["points"] >= first["points"] + 5 else None)(
            browser.execute_script(SNAPSHOT)))
        check_shown_epoch(later, epochs)
        if later["time"] <= first["time"]:
            fail("the fix went from %s to %s" % (first["time"], later["time"]))
        browser.save_screenshot(os.path.join(artefacts, "web-page.png"))
    finally:
        serve.stop()


def case_filter(tool, log, browser, artefacts):
    serve = Serve(tool, ["--replay", log, "--rate", "8", "--filter", "track", "--modern"])
    try:
        browser.get(serve.url)
        shown = wait_for("both tracks", lambda: (lambda s: s if s["raw"] >= 1 and s["filtered"] >= 1 and
                                                 s["points"] >= 6 else None)(browser.execute_script(SNAPSHOT)))
        labels = [l for l in shown["labels"] if l]
        if not labels or not all(re.match(r"G\d\d$", l) for l in labels):
            fail("with --modern the drive's satellites are labelled G04 and the like, not %s" % labels)
        browser.save_screenshot(os.path.join(artefacts, "web-page-filter.png"))
    finally:
        serve.stop()


class Feed:
    """A receiver on the network: one epoch of `log` every 0.2 s to the
    client that connects, until unplug(), which closes the connection and the
    port (a connection then is refused); plug() opens the same port again."""

    def __init__(self, log):
        with open(log, encoding="latin-1") as f:
            self.lines = [l.rstrip("\r\n") for l in f if l.startswith("$")]
        self.listener = self._listen(0)
        self.port = self.listener.getsockname()[1]
        self.plugged = threading.Event()
        self.plugged.set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def _listen(port):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        listener.settimeout(0.2)
        return listener

    def _run(self):
        at = 0
        while not self.done.is_set():
            if not self.plugged.is_set():
                if self.listener:
                    self.listener.close()
                    self.listener = None
                time.sleep(0.05)
                continue
            if not self.listener:
                self.listener = self._listen(self.port)
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            with client:
                while self.plugged.is_set() and not self.done.is_set():
                    # One epoch: the lines up to the next ZDA.
                    chunk = [self.lines[at % len(self.lines)]]
                    at += 1
                    while not self.lines[at % len(self.lines)].startswith("$GPZDA"):
                        chunk.append(self.lines[at % len(self.lines)])
                        at += 1
                    try:
                        client.sendall(("\r\n".join(chunk) + "\r\n").encode("latin-1"))
                    except OSError:
                        break
                    time.sleep(0.2)

    def unplug(self):
        self.plugged.clear()

    def plug(self):
        self.plugged.set()

    def close(self):
        self.done.set()
        self.thread.join(timeout=5)
        if self.listener:
            self.listener.close()


def case_unplug(tool, log, browser, artefacts):
    feed = Feed(log)
    serve = None
    try:
        serve = Serve(tool, ["--device", "tcp://127.0.0.1:%d" % feed.port])
        browser.get(serve.url)
        wait_for("a fix from the feed", lambda: browser.execute_script(SNAPSHOT)["points"] >= 2)
        feed.unplug()
        gone = wait_for("the line to say the source went away", lambda: (lambda s: s if "went away" in s and
                        "come back" in s else None)(browser.execute_script(SNAPSHOT)["source"]))
        feed.plug()
        back = wait_for("the line to say the source came back", lambda: (lambda s: s if "came back" in s else None)(
            browser.execute_script(SNAPSHOT)["source"]))
        if not re.search(r"went away at \d\d:\d\d:\d\d UTC and came back at \d\d:\d\d:\d\d UTC", back):
            fail("the line says %r (before: %r)" % (back, gone))
        points = browser.execute_script(SNAPSHOT)["points"]
        wait_for("the track to grow again", lambda: browser.execute_script(SNAPSHOT)["points"] > points)
        browser.save_screenshot(os.path.join(artefacts, "web-page-unplug.png"))
    finally:
        if serve:
            serve.stop()
        feed.close()


def case_device(tool, log, browser, artefacts):
    feed = Feed(log)
    serve = None
    try:
        serve = Serve(tool, ["--device", "tcp://127.0.0.1:%d" % feed.port, "--filter", "track"])
        browser.get(serve.url)
        wait_for("both tracks of the receiver", lambda: (lambda s: s if s["raw"] >= 1 and s["filtered"] >= 1 and
                                                         s["points"] >= 6 else None)(browser.execute_script(SNAPSHOT)))
        browser.save_screenshot(os.path.join(artefacts, "web-page-device-filter.png"))
    finally:
        if serve:
            serve.stop()
        feed.close()


CASES = [("replay", case_replay), ("filter", case_filter), ("unplug", case_unplug), ("device", case_device)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--log", required=True, help="the sample drive, examples/drive.nmea")
    parser.add_argument("--artefacts", required=True, help="folder for the screenshots")
    parser.add_argument("--case", action="append", help="run these cases only")
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)
    failed = []
    with tempfile.TemporaryDirectory(prefix="tesk-gps-browser-") as profile:
        browser = start_browser(profile)
        try:
            for name, case in CASES:
                if args.case and name not in args.case:
                    continue
                try:
                    case(args.tool, args.log, browser, args.artefacts)
                    print("ok     %s" % name)
                except AssertionError as e:
                    failed.append(name)
                    print("FAILED %s: %s" % (name, e))
                    browser.save_screenshot(os.path.join(args.artefacts, "failed-%s.png" % name))
        finally:
            browser.quit()
    print("screenshots in %s" % args.artefacts)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
