#!/usr/bin/env python3
"""The login scene in a real browser, from a fresh data folder, through to the main scene and back.

Starts `tolvane` (login scene, live view on a free port) on a new data folder whose settings record
points the VMC output at a free port, and Debian's Chromium headless on the page; then through the
DevTools protocol:
  - pictures of the five onboarding pages, then the overlay is closed;
  - pictures of the empty form, each error scope the screen shows (both frames, the e-mail frame, none)
    and the filled form;
  - registers with remember-me on and lands in the main scene; opens the settings, changes the VMC port
    to a second free port and confirms: settings.json holds it and an oscdump on it prints "/VMC/Ext/";
    the logout dialog ends the host with status 0;
  - starts the host again on the same folder: the login screen shows the remembered address and
    password; pictures of the recovery notice and of the narrow layout (the upright phone screen); one click on "loginButton" lands
    in the main scene and the logout dialog ends the host with status 0.
Ports come from the system at run time, never fixed ones. Pictures go to the artifacts folder.
Usage: login_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR
Exit status 77 (skipped) when Chromium or oscdump is missing, except under CI (CI=true), where that fails.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "ui", "view",
                                "fixture"))
from browser_harness import (Lines, Page, fail, free_port, logout, open_view, quiet_data_dir,  # noqa: E402
                             require_browser, stop_browser)

WIDE = (1280, 720)
EMAIL = "performer@example.com"
PASSWORD = "stage-light-7"


def open_page(work, ui_port, host):
    browser, _profile, dt = open_view(work, ui_port, host, WIDE)
    return browser, dt, Page(dt)


def type_into(page, dt, name, text):
    """Appends the text to the field (a password field shows one bullet per character)."""
    page.click("login", name)
    time.sleep(0.2)
    before = len(page.text("login", name) or "")
    dt.type_text(text)
    page.wait(lambda: len(page.text("login", name) or "") == before + len(text), "the text in " + name)


def error_shown(page, key_text=None):
    classes = page.classes("login", "errorBanner")
    return "error-hidden" not in classes and (key_text is None or page.text("login", "errorLabel") == key_text)


def main():
    if len(sys.argv) != 4:
        fail("usage: login_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR")
    tolvane, artifacts, work = sys.argv[1:4]
    require_browser(oscdump=True)
    os.makedirs(artifacts, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    first, second = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    while second == first:
        second = free_port(socket.SOCK_DGRAM)
    data = quiet_data_dir(os.path.join(work, "data-%d" % os.getpid()), port=first, syncUnity=1)

    def shot(name):
        page.screenshot(os.path.join(artifacts, "login_%s.png" % name))

    # ---- first run: onboarding, the form's states, registration, settings, logout ----
    ui_port = free_port()
    host = Lines([tolvane, "--seconds", "150", "--data-dir", data, "--ui-port", str(ui_port)])
    browser = dump = None
    try:
        browser, dt, page = open_page(work, ui_port, host)
        page.wait(lambda: "is-open" in page.classes("login", "onbOverlay"), "the onboarding overlay")
        for i in range(5):
            page.wait(lambda: "onb-dot-on" in page.classes("login", "onbDot%d" % i), "onboarding page %d" % i)
            shot("onboarding_%d" % i)
            if i < 4:
                page.click("login", "onbNext")
        page.click("login", "onbClose")
        page.wait(lambda: not page.displayed("login", "onbOverlay"), "the onboarding to close")
        shot("empty")

        page.click("login", "loginButton")
        page.wait(lambda: error_shown(page) and "input-wrap-error" in page.classes("login", "passwordWrap"),
                  "the error on both frames")
        shot("error_both")
        type_into(page, dt, "emailField", "nobody")
        page.click("login", "forgotButton")
        page.wait(lambda: error_shown(page) and "input-wrap-error" in page.classes("login", "emailWrap") and
                  "input-wrap-error" not in page.classes("login", "passwordWrap"), "the error on the e-mail frame")
        shot("error_email")
        type_into(page, dt, "emailField", "@example.com")
        page.click("login", "forgotButton")  # no such account yet: the unknown error, no frame marked
        page.wait(lambda: error_shown(page) and "input-wrap-error" not in page.classes("login", "emailWrap"),
                  "the error without a frame")
        shot("error_none")

        page.click("login", "emailField")
        page.backspace(len("nobody@example.com"))
        type_into(page, dt, "emailField", EMAIL)
        type_into(page, dt, "passwordField", PASSWORD)
        page.click("login", "checkboxVisual")
        page.wait(lambda: "is-checked" in page.classes("login", "checkboxVisual"), "remember-me on")
        shot("filled")
        page.click("login", "registerButton")
        page.wait(lambda: page.displayed("hud", "btnSettings"), "the main scene after registering", timeout=30)

        time.sleep(2.0)  # the manager's start has applied the record
        page.click("hud", "btnSettings")
        page.wait(lambda: page.displayed("settings", "overlay") and "closed" not in page.classes("settings", "overlay"),
                  "the settings dialog to open")
        page.click("settings", "tabTransport")
        page.wait(lambda: "is-active" in page.classes("settings", "tabTransport"), "the transport tab")
        shown = page.text("settings", "portUnity")
        if shown != str(first):
            fail("the VMC port field shows %r, expected %r" % (shown, str(first)))
        page.click("settings", "portUnity")
        page.backspace(len(shown))
        dt.type_text(str(second))
        page.wait(lambda: page.text("settings", "portUnity") == str(second), "the new port in the field")
        dump = Lines(["oscdump", "-L", str(second)])
        time.sleep(0.5)
        page.click("settings", "confirm")
        page.wait(lambda: "closed" in page.classes("settings", "overlay"), "the settings dialog to close")
        deadline = time.time() + 10
        while True:
            with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
                saved = f.read()
            if '"port":%d' % second in saved:
                break
            if time.time() > deadline:
                fail("settings.json does not hold \"port\":%d:\n%s" % (second, saved))
            time.sleep(0.1)
        dump.wait_for(r"/VMC/Ext/", timeout=15, what="oscdump %d" % second)
        print("oscdump %d: %s" % (second, next(l for l in dump.lines if "/VMC/Ext/" in l)), flush=True)
        page.wait(lambda: not page.displayed("settings", "overlay"), "the settings overlay to hide")
        logout(page, host)
    finally:
        stop_browser(browser)
        if dump is not None:
            dump.stop()
        host.stop()
    accounts = os.path.join(data, "backend-accounts.json")
    if not os.path.exists(accounts) or (os.stat(accounts).st_mode & 0o777) != 0o600:
        fail("no owner-only backend-accounts.json after registering")
    with open(accounts, encoding="utf-8") as f:
        if PASSWORD in f.read():
            fail("the password is in backend-accounts.json")

    # ---- second run: the remembered login, the recovery notice, narrow, one click ----
    ui_port = free_port()
    host = Lines([tolvane, "--seconds", "100", "--data-dir", data, "--ui-port", str(ui_port)])
    browser = None
    try:
        browser, dt, page = open_page(work, ui_port, host)
        page.wait(lambda: page.text("login", "emailField") == EMAIL, "the remembered address")
        if "is-open" in page.classes("login", "onbOverlay"):
            fail("the onboarding opened again")
        if len(page.text("login", "passwordField") or "") != len(PASSWORD):
            fail("the remembered password is not filled in: %r" % page.text("login", "passwordField"))
        if "is-checked" not in page.classes("login", "checkboxVisual"):
            fail("remember-me is not on at the restart")
        shot("remembered")
        page.click("login", "forgotButton")
        page.wait(lambda: error_shown(page) and "notification-info" in page.classes("login", "errorBanner"),
                  "the recovery notice")
        shot("recovery_notice")
        # The host's screen is the phone's, held upright: taller than wide.
        if "narrow" not in page.classes("login", "login-root"):
            fail("the upright screen does not give the narrow layout")
        shot("narrow")
        page.click("login", "loginButton")
        page.wait(lambda: page.displayed("hud", "btnLogout"), "the main scene after one click", timeout=30)
        logout(page, host)
    finally:
        stop_browser(browser)
        host.stop()
    print("ok", flush=True)


if __name__ == "__main__":
    main()
