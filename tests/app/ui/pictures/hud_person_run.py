#!/usr/bin/env python3
"""A person's run of the host with the heads-up display in the browser.

Starts `tolvane` at the main scene with a data folder of its own (the shipped settings, every output off) and the live view on a port that was free a moment ago,
opens the printed address in headless Chromium and checks what the page shows: the battery, the
frame-rate pill with the application's rate, the camera card with the tracker's preview (the drawn
performer) and the model toast of the start-up. Then it clicks "btnCalibrate" on the page and follows the
countdown the C++ side runs until the layer shows the done text. Screenshots of the start, the countdown
and the end go to ARTIFACTS_DIR/hud_person_*.png.
Usage: hud_person_run.py TOLVANE ARTIFACTS_DIR WORK_DIR
Exit status 77 (skipped) when Chromium is missing, except under CI (CI=true), where that fails.
"""
import json
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "platform", "ui", "view", "fixture"))
import browser_harness as harness  # noqa: E402

VIEWPORT = (960, 540)  # the page scales the 1920 x 1080 panel to its window
DONE_TEXTS = ("Calibration done", "校准 完成", "校准完成")
TOAST_TEXTS = ("Loading...", "Ready", "正在载入...", "已就绪")

TEXT_OF = """(name) => { const e = document.querySelector('[data-name="' + name + '"] > .ui-text');
                         return e ? e.textContent : null; }"""
SHOWN = """(name) => { const e = document.querySelector('[data-name="' + name + '"]');
                       if (!e) return false;
                       for (let n = e; n && n.id !== 'ui-panel'; n = n.parentElement)
                         if (getComputedStyle(n).display === 'none') return false;
                       return true; }"""


def screenshot(page, artifacts, name):
    page.screenshot(os.path.join(artifacts, name))


def main():
    if len(sys.argv) != 4:
        harness.fail("usage: hud_person_run.py TOLVANE ARTIFACTS_DIR WORK_DIR")
    tolvane, artifacts, work = sys.argv[1:]
    harness.require_browser()
    os.makedirs(artifacts, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    data = harness.quiet_data_dir(os.path.join(os.path.abspath(work), "data-%d" % os.getpid()), from_template=True)

    # The browser first, so that the page is there for the start-up's toast.
    browser, profile, devtools_port = harness.start_chromium(work, VIEWPORT)
    page = harness.DevTools(harness.page_target(devtools_port))
    page.set_viewport(VIEWPORT)
    page.call("Page.enable")
    port = harness.free_port()
    host = harness.Lines([tolvane, "--scene", "main", "--seconds", "90", "--data-dir", data, "--ui-port", str(port)])
    try:
        host.wait_for(r"^\[ui\] http://127\.0\.0\.1:%d/$" % port, timeout=30, what="tolvane")
        page.call("Page.navigate", url="http://127.0.0.1:%d/" % port)
        page.wait_until("window.uiView && window.uiView.ready === true", what="the page's first snapshot")
        text = lambda name: page.evaluate("(%s)(%s)" % (TEXT_OF, json.dumps(name)))
        shown = lambda name: page.evaluate("(%s)(%s)" % (SHOWN, json.dumps(name)))

        # The start: the model toast, the battery, the pill and the card with the performer.
        toasts = set()
        deadline = time.time() + 20
        card = False
        while time.time() < deadline and not (toasts and card):
            if shown("vrmToast") and text("toastText0") in TOAST_TEXTS:
                toasts.add(text("toastText0"))
            card = shown("webcamPreview") and page.evaluate(
                "getComputedStyle(document.querySelector('[data-name=\"webcamImage\"]')).backgroundImage"
                ".includes('/ui/texture/')")
            time.sleep(0.05)
        if not toasts:
            harness.fail("no model toast at start")
        if not card:
            harness.fail("the camera card never showed the tracker's preview")
        battery = text("batteryValue")
        if not battery or not re.fullmatch(r"\d{1,3}%", battery):
            harness.fail("battery shows %r" % battery)
        page.wait_until("(%s)('fpsAppValue') !== '--' && (%s)('fpsAppValue') !== null" % (TEXT_OF, TEXT_OF),
                        what="the application's frame rate in the pill")
        app_rate = int(text("fpsAppValue"))
        if not 5 <= app_rate <= 120:
            harness.fail("the pill shows an application rate of %d" % app_rate)
        print("start: toasts %s, battery %s, app %d fps" % (sorted(toasts), battery, app_rate), flush=True)
        screenshot(page, artifacts, "hud_person_start.png")

        # The countdown, run by the manager after the page's click.
        r = page.evaluate("(() => { const r = document.querySelector('[data-name=\"btnCalibrate\"]')"
                          ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        page.click(r[0], r[1])
        counts = []
        deadline = time.time() + 15
        shot_taken = False
        while time.time() < deadline:
            if shown("calibration-layer"):
                c = text("calibCount")
                if c is not None and (not counts or counts[-1] != c):
                    counts.append(c)
                if c == "3" and not shot_taken:
                    screenshot(page, artifacts, "hud_person_countdown.png")
                    shot_taken = True
                if c == "0" and text("calibInfo") in DONE_TEXTS:
                    break
            time.sleep(0.02)
        print("countdown seen: %s, then %r" % (counts, text("calibInfo")), flush=True)
        numbers = [int(c) for c in counts]
        if not numbers or numbers[0] < 5 or numbers[-1] != 0 or numbers != sorted(numbers, reverse=True):
            harness.fail("the page did not count down to 0: %s" % counts)
        if text("calibInfo") not in DONE_TEXTS:
            harness.fail("no done text after the countdown: %r" % text("calibInfo"))
        screenshot(page, artifacts, "hud_person_done.png")
        print("ok", flush=True)
    finally:
        harness.stop_browser(browser, profile)
        host.stop()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
