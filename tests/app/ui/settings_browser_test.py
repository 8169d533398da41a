#!/usr/bin/env python3
"""The settings and logout dialogs in a real browser, on the host's main scene.

Writes a settings record with the VMC output on at a free port, starts `tolvane` with its live view on a
free port and Debian's Chromium headless on the page, then through the DevTools protocol:
  - opens the settings dialog from the display's settings button and takes a screenshot of each tab, of
    the open SteamVR mode list and of a refused port (into the artifacts folder);
  - changes the VMC port to a second free port and confirms: settings.json then holds the new port and
    an oscdump on it prints "/VMC/Ext/" messages;
  - opens the logout dialog and confirms: the host ends with status 0.
Ports come from the system (port 0) at run time, never fixed ones.
Usage: settings_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR [FIRST_PORT SECOND_PORT]
(the two VMC ports may be given for a person's run; tests never give them).
Exit status 77 (skipped) when Chromium or oscdump is missing, except under CI (CI=true), where that fails.
"""
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "ui", "view",
                                "fixture"))
from browser_test import DevTools, fail, page_target, skip_or_fail, start_chromium, websocket  # noqa: E402

VIEWPORT = (1280, 720)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A process and the lines it prints."""

    def __init__(self, args, env=None):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     encoding="utf-8", errors="replace", env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, pattern, timeout=20.0, what=None):
        deadline = time.time() + timeout
        regex = re.compile(pattern)
        with self.cond:
            while True:
                for line in self.lines:
                    m = regex.search(line)
                    if m:
                        return m
                left = deadline - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    tail = "\n  ".join(self.lines[-30:])
                    fail("%s never printed /%s/ (exit %s); last lines:\n  %s" %
                         (what or self.proc.args[0], pattern, self.proc.poll(), tail))
                self.cond.wait(min(left, 0.2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


class Page:
    """The live view's page: boxes found by document and element name, clicks at their centres."""

    def __init__(self, devtools):
        self.dt = devtools

    def selector(self, doc, name):
        return '[data-name="%s"] [data-name="%s"]' % (doc, name)

    def centre(self, doc, name, timeout=5.0):
        """The centre of the box once it has a size (a page shown a frame ago is laid out in the next)."""
        deadline = time.time() + timeout
        while True:
            r = self.dt.evaluate("""(() => { const e = document.querySelector('%s');
                if (!e) return null; const r = e.getBoundingClientRect();
                return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]; })()""" % self.selector(doc, name))
            if r is not None and r[2] > 0 and r[3] > 0:
                return r[0], r[1]
            if time.time() > deadline:
                fail("no visible box %s/%s on the page" % (doc, name))
            time.sleep(0.05)

    def click(self, doc, name):
        self.dt.click(*self.centre(doc, name))

    def classes(self, doc, name):
        return self.dt.evaluate("(() => { const e = document.querySelector('%s'); return e ? e.className : null; })()"
                                % self.selector(doc, name)) or ""

    def text(self, doc, name):
        return self.dt.evaluate("""(() => { const e = document.querySelector('%s > .ui-text');
            return e ? e.textContent : null; })()""" % self.selector(doc, name))

    def displayed(self, doc, name):
        return self.dt.evaluate("""(() => { const e = document.querySelector('%s');
            return !!e && getComputedStyle(e).display !== 'none'; })()""" % self.selector(doc, name))

    def until(self, condition, timeout):
        """Whether the condition held within the time."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        return False

    def wait(self, condition, what, timeout=15.0):
        if not self.until(condition, timeout):
            fail("timed out waiting for " + what)

    def backspace(self, n):
        for _ in range(n):
            for kind in ("keyDown", "keyUp"):
                self.dt.call("Input.dispatchKeyEvent", type=kind, key="Backspace", code="Backspace",
                             windowsVirtualKeyCode=8)

    def screenshot(self, path):
        time.sleep(0.6)  # the sheet's transitions
        shot = self.dt.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print("screenshot: " + path, flush=True)


def main():
    if len(sys.argv) not in (4, 6):
        fail("usage: settings_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR [FIRST_PORT SECOND_PORT]")
    tolvane, artifacts, work = sys.argv[1:4]
    if shutil.which("chromium") is None:
        skip_or_fail("chromium is not installed (Debian package chromium)")
    if websocket is None:
        skip_or_fail("python3-websocket is not installed")
    if shutil.which("oscdump") is None:
        skip_or_fail("oscdump is not installed (Debian package liblo-tools)")
    os.makedirs(artifacts, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    data = os.path.join(work, "data-%d" % os.getpid())
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)

    ui_port = free_port()
    if len(sys.argv) == 6:
        first, second = int(sys.argv[4]), int(sys.argv[5])
    else:
        first, second = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        while second == first:
            second = free_port(socket.SOCK_DGRAM)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"ip": "127.0.0.1", "port": first, "syncUnity": 1}, f)

    host = Lines([tolvane, "--scene", "main", "--seconds", "110", "--data-dir", data, "--ui-port", str(ui_port)])
    dump = None
    browser = None
    try:
        host.wait_for(r"^\[ui\] http://127\.0\.0\.1:%d/$" % ui_port, what="tolvane")
        browser, _profile, devtools_port = start_chromium(work)
        dt = DevTools(page_target(devtools_port))
        dt.call("Emulation.setDeviceMetricsOverride", width=VIEWPORT[0], height=VIEWPORT[1], deviceScaleFactor=1,
                mobile=False)
        dt.call("Page.enable")
        dt.call("Page.navigate", url="http://127.0.0.1:%d/" % ui_port)
        dt.wait_until("window.uiView && window.uiView.ready === true", timeout=30, what="the page's first snapshot")
        page = Page(dt)

        # The display's settings button opens the dialog on the capture tab.
        page.wait(lambda: page.displayed("hud", "btnSettings"), "the display's settings button")
        time.sleep(2.0)  # the manager's start has applied the record (the outputs 1.5 s after it)
        page.click("hud", "btnSettings")
        page.wait(lambda: page.displayed("settings", "overlay") and "closed" not in page.classes("settings", "overlay"),
                  "the settings dialog to open")
        for tab, name in (("tabCapture", "capture"), ("tabTransport", "transport"), ("tabLicenses", "licenses")):
            page.click("settings", tab)
            page.wait(lambda: "is-active" in page.classes("settings", tab), "tab " + tab)
            page.screenshot(os.path.join(artifacts, "settings_%s.png" % name))

        # The mode list, then a choice closes it.
        page.click("settings", "tabTransport")
        page.wait(lambda: "is-active" in page.classes("settings", "tabTransport"), "the transport tab")
        page.click("settings", "steamVRMode")
        page.wait(lambda: dt.evaluate("!!document.querySelector('.settings-dropdown-popup')"), "the mode list")
        page.screenshot(os.path.join(artifacts, "settings_mode_list.png"))
        r = dt.evaluate("""(() => { const e = document.querySelectorAll('.settings-dropdown-item')[1];
            const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()""")
        dt.click(r[0], r[1])
        page.wait(lambda: not dt.evaluate("!!document.querySelector('.settings-dropdown-popup')"), "the list to close")

        # A refused port marks the field and disables confirm; a valid one clears both.
        shown = page.text("settings", "portUnity")
        if shown != str(first):
            fail("the VMC port field shows %r, expected %r" % (shown, str(first)))
        page.click("settings", "portUnity")
        page.backspace(len(shown))
        for ch in "65535":
            dt.type_text(ch)
        page.wait(lambda: "is-invalid" in page.classes("settings", "portUnity") and
                  "is-disabled" in page.classes("settings", "confirm"), "the refused port's mark and confirm off")
        page.screenshot(os.path.join(artifacts, "settings_refused_port.png"))
        page.backspace(5)
        dt.type_text(str(second))
        page.wait(lambda: page.text("settings", "portUnity") == str(second) and
                  "is-invalid" not in page.classes("settings", "portUnity") and
                  "is-disabled" not in page.classes("settings", "confirm"), "the new port in the field")

        dump = Lines(["oscdump", "-L", str(second)])
        time.sleep(0.5)
        page.click("settings", "confirm")
        page.wait(lambda: "closed" in page.classes("settings", "overlay"), "the settings dialog to close")
        settings_path = os.path.join(data, "settings.json")
        deadline = time.time() + 10
        while time.time() < deadline:
            with open(settings_path, encoding="utf-8") as f:
                saved = f.read()
            if '"port":%d' % second in saved:
                break
            time.sleep(0.1)
        else:
            fail("settings.json does not hold \"port\":%d:\n%s" % (second, saved))
        if '"steamVRMode":1' not in saved:
            fail("settings.json does not hold the chosen SteamVR mode:\n" + saved)
        dump.wait_for(r"/VMC/Ext/", timeout=15, what="oscdump %d" % second)
        print("oscdump %d: %s" % (second, next(l for l in dump.lines if "/VMC/Ext/" in l)), flush=True)

        # Logging out ends the host with status 0. A turn of the performer's phone closes the dialog by
        # design, so the button is pressed again when that happened.
        # The closing settings overlay takes the pointer until it is hidden (260 ms after the confirm).
        page.wait(lambda: not page.displayed("settings", "overlay"), "the settings overlay to hide")
        code = None
        shot = False
        for _ in range(6):
            page.click("hud", "btnLogout")
            if not page.until(lambda: page.displayed("logout", "overlay") and
                              "closed" not in page.classes("logout", "overlay"), 2.0):
                print("the logout dialog did not stay open (a turn?); pressing again", flush=True)
                continue
            if not shot:
                page.screenshot(os.path.join(artifacts, "logout_dialog.png"))
                shot = True
            page.click("logout", "confirm")
            try:
                code = host.proc.wait(5)
                break
            except subprocess.TimeoutExpired:
                continue
        if code is None:
            fail("the host did not end after the logout confirm")
        if code != 0:
            fail("the host ended with status %d after the logout confirm" % code)
        if not any(l.endswith("Quit") or "Quit" == l.strip() or "] Quit" in l for l in host.lines):
            fail("the host did not log \"Quit\"; last lines:\n  " + "\n  ".join(host.lines[-20:]))
        print("ok", flush=True)
    finally:
        if browser is not None:
            browser.terminate()
            try:
                browser.wait(10)
            except subprocess.TimeoutExpired:
                browser.kill()
        if dump is not None:
            dump.stop()
        host.stop()


if __name__ == "__main__":
    main()
