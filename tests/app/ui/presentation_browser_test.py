#!/usr/bin/env python3
"""The camera preview with its landmark overlay, turning with the simulated phone, in a real browser.

Starts `tolvane` (the main scene, the shipped settings with every output off) with its live view on a free
port and Debian's Chromium headless on the page, then through the DevTools protocol:
  - waits until the canvas layer under the display shows the preview picture and the overlay's mesh;
  - takes a screenshot at presentation delta 0, presses "r" (the simulated phone turns a quarter while the
    display stays) and takes one at delta 90, presses it again for delta 180; at each step the preview's
    rotation root and the display's "hud-root" box carry the published turn.
Screenshots go into the artifacts folder. Ports come from the system (port 0) at run time.
Usage: presentation_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR
Exit status 77 (skipped) when Chromium is missing, except under CI (CI=true), where that fails.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "ui", "view",
                                "fixture"))
from browser_harness import Lines, fail, free_port, open_view, quiet_data_dir, require_browser, stop_browser  # noqa: E402

VIEWPORT = (1280, 720)
ROT_ROOT = '#ui-canvas-host [data-name="NativeHolisticController"] > [data-name="PresentationRotRoot"]'
# The canvas roll a delta shows as (the box turns by -delta, written as a clockwise CSS angle).
CSS_TURN = {0: None, 90: 90.0, 180: 180.0}


def main():
    if len(sys.argv) != 4:
        fail("usage: presentation_browser_test.py TOLVANE ARTIFACTS_DIR WORK_DIR")
    tolvane, artifacts, work = sys.argv[1:]
    require_browser()
    os.makedirs(artifacts, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    data = quiet_data_dir(os.path.join(work, "data-%d" % os.getpid()), from_template=True)

    ui_port = free_port()
    host = Lines([tolvane, "--seconds", "90", "--scene", "main", "--data-dir", data, "--ui-port", str(ui_port)])
    browser = None
    try:
        browser, _profile, dt = open_view(work, ui_port, host, VIEWPORT)

        # The picture (a texture from the tracker's preview) and the overlay's triangles under the display.
        dt.wait_until("""(() => { const i = document.querySelector('%s img');
            return !!i && i.complete && i.naturalWidth > 0; })()""" % ROT_ROOT, timeout=30,
                      what="the preview picture on the canvas layer")
        dt.wait_until("""document.querySelectorAll(
            '#ui-canvas-host [data-name="NativeLandmarkOverlay"] svg path').length > 0""", timeout=30,
                      what="the landmark overlay's mesh")
        layer_first = dt.evaluate("document.getElementById('ui-panel').firstElementChild.id")
        if layer_first != "ui-canvas-host":
            fail("the canvas layer is not under the display's boxes (first child: %r)" % layer_first)

        def turn_of(selector):
            return dt.evaluate("""(() => { const e = document.querySelector('%s');
                if (!e) return 'missing'; const m = /rotate\\((-?[0-9.]+)deg\\)/.exec(e.style.transform || '');
                return m ? parseFloat(m[1]) : null; })()""" % selector)

        def hud_turn():
            return dt.evaluate("""(() => { const e = document.querySelector('[data-name="hud-root"]');
                if (!e) return 'missing'; const m = /rotate\\((-?[0-9.]+)deg\\)/.exec(e.style.transform || '');
                return m ? parseFloat(m[1]) : 0; })()""")

        for step, delta in enumerate((0, 90, 180)):
            if step > 0:
                dt.call("Input.dispatchKeyEvent", type="keyDown", key="r", code="KeyR", text="r", unmodifiedText="r",
                        windowsVirtualKeyCode=82)
                dt.call("Input.dispatchKeyEvent", type="keyUp", key="r", code="KeyR", windowsVirtualKeyCode=82)
            want = CSS_TURN[delta]
            deadline = time.time() + 15
            while True:
                got = turn_of(ROT_ROOT)
                if (want is None and got is None) or (want is not None and isinstance(got, (int, float)) and
                                                      abs(abs(got) - want) < 0.01):
                    break
                if time.time() > deadline:
                    fail("delta %d: the preview's rotation root shows %r, expected %r" % (delta, got, want))
                time.sleep(0.05)
            deadline = time.time() + 10
            while abs(float(hud_turn() or 0) - delta) > 0.01:
                if time.time() > deadline:
                    fail("delta %d: hud-root turned by %r" % (delta, hud_turn()))
                time.sleep(0.05)
            time.sleep(0.8)  # the turn's last frames and the next picture
            dt.screenshot(os.path.join(artifacts, "presentation_delta_%d.png" % delta))
        print("ok", flush=True)
    finally:
        stop_browser(browser)
        host.stop()


if __name__ == "__main__":
    main()
