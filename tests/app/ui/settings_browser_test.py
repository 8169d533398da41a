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
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "ui", "view",
                                "fixture"))
from browser_harness import (Lines, Page, fail, free_port, logout, open_view, quiet_data_dir,  # noqa: E402,F401
                             require_browser, stop_browser)

VIEWPORT = (1280, 720)


def main():
    if len(sys.argv) not in (4, 6):
        fail("usage: settings_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR [FIRST_PORT SECOND_PORT]")
    tolvane, artifacts, work = sys.argv[1:4]
    require_browser(oscdump=True)
    os.makedirs(artifacts, exist_ok=True)
    os.makedirs(work, exist_ok=True)

    ui_port = free_port()
    if len(sys.argv) == 6:
        first, second = int(sys.argv[4]), int(sys.argv[5])
    else:
        first, second = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
        while second == first:
            second = free_port(socket.SOCK_DGRAM)
    data = quiet_data_dir(os.path.join(work, "data-%d" % os.getpid()), port=first, syncUnity=1)

    host = Lines([tolvane, "--scene", "main", "--seconds", "110", "--data-dir", data, "--ui-port", str(ui_port)])
    dump = None
    browser = None
    try:
        browser, _profile, dt = open_view(work, ui_port, host, VIEWPORT)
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

        # Logging out ends the host with status 0.
        # The closing settings overlay takes the pointer until it is hidden (260 ms after the confirm).
        page.wait(lambda: not page.displayed("settings", "overlay"), "the settings overlay to hide")
        logout(page, host, on_open=lambda p: p.screenshot(os.path.join(artifacts, "logout_dialog.png")))
        if not any(l.endswith("Quit") or "Quit" == l.strip() or "] Quit" in l for l in host.lines):
            fail("the host did not log \"Quit\"; last lines:\n  " + "\n  ".join(host.lines[-20:]))
        print("ok", flush=True)
    finally:
        stop_browser(browser)
        if dump is not None:
            dump.stop()
        host.stop()


if __name__ == "__main__":
    main()
