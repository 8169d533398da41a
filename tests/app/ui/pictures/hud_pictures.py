#!/usr/bin/env python3
"""Screenshots of the heads-up display's states in headless Chromium.

Runs the pictures host (it writes one standalone HTML page per state, with the shipped string table and
without any), then loads each page in Chromium over the DevTools protocol and saves
ARTIFACTS_DIR/hud_<state>_<table>.png at half the panel's size. Each page is checked for the texts its
state must show.
Usage: hud_pictures.py PICTURES_HOST ARTIFACTS_DIR WORK_DIR
Exit status 77 (skipped) when Chromium is missing, except under CI (CI=true), where that fails.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "platform", "ui", "view", "fixture"))
import browser_harness as harness  # noqa: E402  (Chromium start, DevTools calls, skip and fail)

# Texts a state's page must show, per table ("table": the shipped English table; "none": built-in).
EXPECTED = {
    ("countdown", "table"): {"calibCount": "4", "calibInfo": "Get ready to calibrate"},
    ("countdown", "none"): {"calibCount": "4", "calibInfo": "准备校准"},
    ("done", "table"): {"calibCount": "0", "calibInfo": "Calibration done"},
    ("done", "none"): {"calibCount": "0", "calibInfo": "校准完成"},
    ("loading", "table"): {"toastText0": "Loading avatar..."},
    ("loading", "none"): {"toastText0": "正在载入角色..."},
    ("success", "table"): {"toastText0": "Avatar loaded"},
    ("success", "none"): {"toastText0": "角色载入成功"},
    ("calib_cancel", "table"): {"toastText0": "No person detected, calibration cancelled"},
    ("calib_cancel", "none"): {"toastText0": "未检测到人，校准已取消"},
    ("pick_hint", "table"): {"pickHintText": "Choose an avatar file"},
    ("pick_hint", "none"): {"pickHintText": "请选择角色文件"},
    ("idle", "table"): {"batteryValue": "72%"},
    ("charging", "none"): {"batteryValue": "41%"},
}


def main():
    if len(sys.argv) != 4:
        harness.fail("usage: hud_pictures.py PICTURES_HOST ARTIFACTS_DIR WORK_DIR")
    host, artifacts, work = sys.argv[1:]
    harness.require_browser()
    os.makedirs(artifacts, exist_ok=True)
    pages_dir = os.path.abspath(os.path.join(work, "pages"))
    os.makedirs(pages_dir, exist_ok=True)
    run = subprocess.run([host, pages_dir], stdout=subprocess.PIPE, text=True, encoding="utf-8", timeout=240)
    if run.returncode != 0:
        harness.fail("the pictures host exited with %d:\n%s" % (run.returncode, run.stdout))
    pages = []
    for line in run.stdout.splitlines():
        if line.startswith("[pictures] "):
            path, w, h = line[len("[pictures] "):].rsplit(" ", 2)
            pages.append((path, int(w), int(h)))
    if len(pages) < 22:
        harness.fail("the pictures host wrote %d pages:\n%s" % (len(pages), run.stdout))

    browser, profile, devtools_port = harness.start_chromium(work, (1920, 1920))
    try:
        page = harness.DevTools(harness.page_target(devtools_port))
        page.call("Page.enable")
        for path, w, h in pages:
            name = os.path.splitext(os.path.basename(path))[0]
            page.set_viewport((w, h), scale=0.5)
            page.call("Page.navigate", url="file://" + path)
            page.wait_until("location.href.endsWith('/%s.html') && document.readyState === 'complete'" % name,
                            what="page %s" % name)
            page.evaluate("document.fonts.ready.then(() => true)", await_promise=True)
            state, table = name[len("hud_"):].rsplit("_", 1)
            for element, text in EXPECTED.get((state, table), {}).items():
                shown = page.evaluate("(() => { const e = document.querySelector('[data-name=\"%s\"] > .ui-text');"
                                      " return e ? e.textContent : null; })()" % element)
                if shown != text:
                    harness.fail("%s: %s shows %r, expected %r" % (name, element, shown, text))
            page.screenshot(os.path.join(artifacts, name + ".png"))
        print("ok", flush=True)
    finally:
        harness.stop_browser(browser, profile)


if __name__ == "__main__":
    main()
