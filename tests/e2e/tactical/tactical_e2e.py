"""Black-box scenario of the Tacticals page: korvane-console against the
stand-in demo world. Tactical > Scan lists the four devices in hardware-id
order, all "initialized"; Connect (all four chosen) starts their beacons,
which show "waiting" while their indicators move; Cancel (only the device that
never answers chosen) cuts its beacon short; and each device ends in its
documented outcome: KVT-0001-A3F2 answers after 5 s ("successful"),
KVT-0002-77C1 refuses after 3 s ("failed"), KVT-0003-19BE is cancelled
("failed"), KVT-0004-C0DE (a path with blanks) answers after 2 s
("successful"). The Output page says how each beacon ended. Last, with the
silent device's beacon running again, SIGTERM quits the console at once: no
process of a beacon is left, and the session record ends with its shutdown
line.

usage: tactical_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import glob
import json
import os
import signal
import subprocess
import sys

# The accessibility registry is started on demand by the session bus; it must
# know the display to synthesise key presses there.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

COLUMNS = ["status", "indicator", "hwid"]
DEVICES = ["KVT-0001-A3F2", "KVT-0002-77C1", "KVT-0003-19BE", "KVT-0004-C0DE"]
OUTCOMES = {"KVT-0001-A3F2": "successful", "KVT-0002-77C1": "failed", "KVT-0003-19BE": "failed",
            "KVT-0004-C0DE": "successful"}
SILENT = "KVT-0003-19BE"
TITLE = "Select Tactical(s)"


rows, headers, button, press = kv.rows, kv.headers, kv.button, kv.press
open_modal = kv.open_modal


def by_hwid(t):
    return {r[2]: r for r in rows(t)}


dialog = kv.dialog


def choose(app, index=None):
    """In "Select Tactical(s)": every candidate (">>"), or the one at index
    (a click in the first row, Down index times, then ">" clicked through the
    X server so that the keys are handled first), then "Select"."""
    d = kv.wait_for(TITLE, lambda: dialog(app, TITLE))
    if index is None:
        move_all = button(d, ">>")
        kv.click(move_all)
        kv.wait_for("every candidate chosen", lambda: not kv.sensitive(move_all))
    else:
        move = button(d, ">")
        kv.focus_first_candidate(d, kv.candidate_list(d), move)
        for _ in range(index):
            press(0xFF54)  # Down
        kv.press_at(move)
        kv.wait_for("the chosen row", lambda: kv.sensitive(button(d, "<<")))
    kv.click(button(d, "Select"))
    kv.wait_for(TITLE + " to close", lambda: dialog(app, TITLE) is None)


def bar_fill(devices, hwid):
    """How much of a device's indicator is drawn (0.0 to 1.0): a progress-bar
    cell has no text over AT-SPI, so its pixels are read from the screen
    within the cell's extents (the bar is the blue part)."""
    q = devices.queryTable()
    row = [r[2] for r in rows(devices)].index(hwid)
    x, y, w, h = q.getAccessibleAt(row, 1).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if w < 4 or h < 4:
        return None
    raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w - 2, 1, x + 1, y + h // 2),
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    pixels = [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]
    blue = sum(1 for r, g, b in pixels if b > 150 and b > r + 60)
    return blue / len(pixels) if pixels else None


def descendants(pid):
    """Every process below pid (children, their children, ...)."""
    parents = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2:].split()
        parents.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    """Running, not a zombie awaiting its reaper."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return False
    return text[text.rfind(")") + 2] != "Z"


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    listener = kv.start_world(standin_bin, home)
    with kv.scenario_run(listener, shot) as run:
        run.process, app = kv.start_console(console, kv.world_env(standin_bin, home))
        frame = kv.main_frame(app)
        kv.dismiss_about(app)

        tab = kv.select_tab(frame, "Tacticals")
        devices = kv.page_tables(tab)
        assert headers(devices) == COLUMNS, headers(devices)
        assert not kv.sensitive(kv.menu_item(frame, "Tactical", "Connect"))

        kv.click(kv.menu_item(frame, "Tactical", "Scan"))
        listed = kv.wait_for("the four devices", lambda: (lambda r: r if len(r) == 4 else None)(rows(devices)))
        assert [r[2] for r in listed] == DEVICES, listed
        assert all(r[0] == "initialized" for r in listed), listed
        kv.wait_for("Connect enabled", lambda: kv.sensitive(kv.menu_item(frame, "Tactical", "Connect")))

        open_modal(frame, "Tactical", "Connect")
        choose(app)
        kv.wait_for("every beacon waiting", lambda: all(
            r[0] == "waiting" for r in rows(devices) if r[2] in (SILENT, "KVT-0001-A3F2")))

        # the silent device's indicator moves while it waits
        seen = []

        def moved():
            fill = bar_fill(devices, SILENT)
            if fill is not None and (not seen or abs(seen[-1] - fill) > 0.01):
                seen.append(fill)
            return len(seen) >= 3 and seen[-1] > seen[0]
        kv.wait_for("the indicator to move", moved, timeout=20)
        assert seen == sorted(seen), seen
        kv.screenshot(shot)

        # Cancel the device that never answers (the third candidate)
        open_modal(frame, "Tactical", "Cancel")
        choose(app, DEVICES.index(SILENT))
        ended = kv.wait_for("every device ended", lambda: (lambda r: r if all(
            r[h][0] in ("successful", "failed") for h in DEVICES) else None)(by_hwid(devices)), timeout=60)
        for h in DEVICES:
            kv.wait_for("a full indicator of " + h, lambda: (bar_fill(devices, h) or 0) > 0.97)
        assert {h: ended[h][0] for h in DEVICES} == OUTCOMES, ended
        out = kv.wait_for("the ends on the Output page", lambda: (lambda t: t if all(
            "beacon to %s ended: %s" % (h, OUTCOMES[h]) in t for h in DEVICES) else None)(kv.output_text(frame)))
        assert "beacon to %s ended: failed (cancelled" % SILENT in out, out
        # a device that ended can be connected again: Scan is allowed again
        kv.click(kv.menu_item(frame, "Tactical", "Scan"))
        kv.wait_for("the rescan keeping every state", lambda: {
            h: r[0] for h, r in by_hwid(devices).items()} == OUTCOMES)
        kv.screenshot(shot)

        # SIGTERM while a beacon runs: the console quits at once and leaves
        # nothing of the beacon behind; its record ends with the shutdown line
        open_modal(frame, "Tactical", "Connect")
        choose(app, DEVICES.index(SILENT))
        kv.wait_for("the silent device waiting again", lambda: by_hwid(devices)[SILENT][0] == "waiting")
        beacon = kv.wait_for("the beacon's processes", lambda: descendants(run.process.pid))
        run.process.send_signal(signal.SIGTERM)
        assert run.process.wait(timeout=30) == 0, run.process.returncode
        kv.wait_for("no process of the beacon left", lambda: not [p for p in beacon if alive(p)], timeout=5)
        records = sorted(glob.glob(os.path.join(home, "xdg-data", "korvane", "sessions", "*.jsonl")))
        assert records, "no session record"
        with open(records[-1]) as f:
            last = json.loads(f.read().splitlines()[-1])
        assert last["kind"] == "shutdown", last


if __name__ == "__main__":
    kv.scenario_main("tactical", scenario)
