"""Black-box scenario of imaging: korvane-console against the stand-in world.

A demo target (WIN-DC02's \\\\.\\C:) is imaged through the Image Target dialog,
with case notes holding a line break and a quote and an image name holding
blanks; a Start without an image name is refused with the dialog left open
and everything typed kept. The Images page follows the image to "completed";
the image verifies with ewfverify, ewfinfo shows the case fields as typed, and
the md5 the page shows (its details line) equals md5sum of the target's
backing file. A paced image is stopped and restarted; a completed image is
removed; the disconnecting target of fbsd-gw01 goes through "reconnecting"
when auto-recover is ticked and stops when it is not.

usage: images_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import json
import os
import re
import subprocess
import sys
import time

# The accessibility registry is started on demand by the session bus; it must
# know the display to synthesise key presses there.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

IMAGE_COLUMNS = ["name", "info", "status", "percent", "progress", "download", "elapsed", "remaining"]
DC02 = "10.20.0.10:3262/sub"
FBSD = "10.20.1.1:3262/sub"
CASE = {
    "case number": "2026-117",
    "evidence number": "E-4/\u00e9",
    "examiner name": "J. Lee",
    "unique description": "DC02 system volume",
    "notes": "seized at the office\nsaid \"urgent\"",
}


tables, rows, headers, dialog, button, press = kv.tables, kv.rows, kv.headers, kv.dialog, kv.button, kv.press
open_modal = kv.open_modal
set_text = kv.set_text


text_of, output_text, wait_output = kv.text_of, kv.output_text, kv.wait_output

# ---- Subjects page and the Image Target dialog

def select_subject(frame, url, name):
    """Selects the subject row of host url url and host name name; returns its
    device list rows."""
    tab = kv.select_tab(frame, "Subjects")
    subject_list, device_list = kv.page_tables(tab, 2)
    listed = kv.wait_for("subject " + name, lambda: (
        lambda r: r if any(x[1] == name and x[2] == url for x in r) else None)(rows(subject_list)))
    index = next(i for i, x in enumerate(listed) if x[1] == name and x[2] == url)
    subject_list.queryTable().addRowSelection(index)
    return kv.wait_for("the targets of " + name, lambda: rows(device_list))


def dialog_fields(d):
    """The fields of "Image Target" by label: the texts in creation order (the
    two multi-line ones are the description and the notes; the combo boxes'
    entries are target and hash)."""
    texts = kv.find_all(d, "text")
    multi = [t for t in texts if t.getState().contains(pyatspi.STATE_MULTI_LINE)]
    single = [t for t in texts if not t.getState().contains(pyatspi.STATE_MULTI_LINE)]
    assert len(multi) == 2 and len(single) == 8, [(t.getRoleName(), text_of(t)) for t in texts]
    names = ["case number", "evidence number", "examiner name", "subject", "target", "hash", "image name",
             "image directory"]
    fields = dict(zip(names, single))
    fields["unique description"], fields["notes"] = multi
    return fields


def image_target(app, frame, url, subject_name, target, name, directory, recover, case=None, refuse_first=False):
    """Subject > Image Target for one target of a subject, through the dialog."""
    devices = select_subject(frame, url, subject_name)
    assert target in [d[1] for d in devices], devices
    open_modal(frame, "Subject", "Image Target")
    d = kv.wait_for("the Image Target dialog", lambda: dialog(app, "Image Target"))
    fields = kv.wait_for("the dialog's fields", lambda: dialog_fields(d))
    # what the dialog shows before anything is typed
    assert text_of(fields["subject"]) == url, text_of(fields["subject"])
    assert not fields["subject"].getState().contains(pyatspi.STATE_SENSITIVE), "subject field editable"
    assert text_of(fields["hash"]) == "md5", text_of(fields["hash"])
    assert text_of(fields["target"]) == "" and text_of(fields["image name"]) == ""
    for label, value in (case or {}).items():
        set_text(fields[label], value)
    set_text(fields["target"], target)
    set_text(fields["image directory"], directory)
    box = kv.find(d, "check box")
    if box.getState().contains(pyatspi.STATE_CHECKED) != recover:
        kv.click(box)
        kv.wait_for("the check box", lambda: box.getState().contains(pyatspi.STATE_CHECKED) == recover)
    if refuse_first:
        # no image name yet: reported, and the dialog stays with what was typed
        before = len(output_text(frame))
        kv.click(button(d, "Start"))
        wait_output(frame, "empty image name", before)
        time.sleep(0.5)
        assert dialog(app, "Image Target") is not None, "the dialog closed on a validation failure"
        for label, value in (case or {}).items():
            assert text_of(fields[label]) == value, (label, text_of(fields[label]))
        assert text_of(fields["image directory"]) == directory
    set_text(fields["image name"], name)
    kv.click(button(d, "Start"))
    kv.wait_for("the Image Target dialog to close", lambda: dialog(app, "Image Target") is None)


# ---- Images page

def image_list(frame):
    tab = kv.select_tab(frame, "Images")
    table = kv.page_tables(tab)
    return tab, table


def image_row(table, name):
    return next((r for r in rows(table) if r[0] == name), None)


def wait_status(table, name, statuses, timeout=kv.TIMEOUT):
    """Waits until the image shows one of statuses; returns its row."""
    return kv.wait_for("image %r %s" % (name, statuses), lambda: (
        lambda r: r if r is not None and state(r) in statuses else None)(image_row(table, name)), timeout)


def details(tab, table, name):
    """Selects the image's row and reads the details line below the list."""
    index = next(i for i, r in enumerate(rows(table)) if r[0] == name)
    table.queryTable().addRowSelection(index)
    return kv.wait_for("the details of " + name, lambda: next(
        (text_of(t) for t in kv.find_all(tab, "text") if text_of(t).startswith(name + " -- ")), None))


def choose(app, title, names, table_names):
    """In "Select Image(s)": moves the rows of the given names (the left list
    shows the candidates in page order, table_names) to the right and selects.
    Rows are chosen with a click in the first row and Down presses (the rows
    have no accessible objects), then ">" clicked through the X server."""
    d = kv.wait_for(title, lambda: dialog(app, title))
    move = button(d, ">")
    left = kv.candidate_list(d)
    for name in names:
        target = table_names.index(name)
        kv.focus_first_candidate(d, left, move)
        for _ in range(target):
            press(0xFF54)  # Down
        kv.press_at(move)
        table_names = [n for n in table_names if n != name]
        kv.wait_for("the chosen row", lambda: kv.sensitive(button(d, "<<")))
    kv.click(button(d, "Select"))
    kv.wait_for(title + " to close", lambda: dialog(app, title) is None)


def state(row):
    """The tool's state of an image row (a stopped row reads "stopped (incomplete)")."""
    return row[2].replace(" (incomplete)", "")


def candidates(table, allowed):
    return [r[0] for r in rows(table) if state(r) in allowed]


def backing_file(home, url, target):
    with open(os.path.join(home, "world.json")) as f:
        world = json.load(f)
    for tool in ("kv_ace", "kv_exa"):  # kv_ace first, as the tools decide
        for subject in world["tools"][tool]["subjects"]:
            shown = subject["address"] + (":" + subject["port"] + subject.get("path", "") if subject.get("port") else "")
            if shown == url:
                return os.path.join(home, next(t["file"] for t in subject["targets"] if t["name"] == target))
    raise AssertionError("no backing file for %s %s" % (url, target))


def check_ewf(segment, case, md5_shown, backing):
    verify = subprocess.run(["ewfverify", "-q", segment], capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    info = subprocess.run(["ewfinfo", segment], capture_output=True, text=True, check=True).stdout
    fields = dict(re.findall(r"^\t([^:\t]+):\t+(.*)$", info, re.M))
    # EWF keeps one line per value: a line break of the case text is a blank there
    expected = {"Case number": case["case number"], "Evidence number": case["evidence number"],
                "Examiner name": case["examiner name"], "Description": case["unique description"],
                "Notes": case["notes"].replace("\n", " ")}
    for key, value in expected.items():
        assert fields.get(key) == value, (key, fields.get(key), value, info)
    md5_file = subprocess.run(["md5sum", backing], capture_output=True, text=True, check=True).stdout.split()[0]
    assert md5_shown == md5_file, (md5_shown, md5_file)
    assert fields.get("MD5") == md5_file, info


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    images = os.path.join(work, "images")
    cache = os.path.join(work, "cache")
    os.makedirs(images)
    listener = kv.start_world(standin_bin, home)
    process = None
    try:
        env = kv.world_env(standin_bin, home)
        env["KORVANE_CACHE_ROOT"] = cache
        process, app = kv.start_console(console, env)
        frame = kv.main_frame(app)
        kv.dismiss_about(app)

        # 1. image WIN-DC02's C: volume through the dialog
        name = "dc02 c drive"
        image_target(app, frame, DC02, "WIN-DC02", "\\\\.\\C:", name, images, False, CASE, refuse_first=True)
        document = os.path.join(cache, "image", name, "json")
        with open(document) as f:
            written = json.load(f)
        assert written["ewf"]["notes"] == CASE["notes"], written
        assert written["korvane"] == {"subject": DC02, "target": "\\\\.\\C:"}, written
        assert written["imager"] == {"hash": "md5", "image_name": name, "image_path": images}, written

        tab, table = image_list(frame)
        assert headers(table) == IMAGE_COLUMNS, headers(table)
        done = wait_status(table, name, ["completed"])
        assert done[3] == "100%" and done[5] == "" and done[7] == "", done
        shown = details(tab, table, name)
        md5 = re.search(r"md5 ([0-9a-f]{32})", shown)
        assert md5, shown
        check_ewf(os.path.join(images, name + ".E01"), CASE, md5.group(1), backing_file(home, DC02, "\\\\.\\C:"))
        kv.screenshot(shot)

        # 2. stop and restart a paced image (200 MiB at 32 MiB/s)
        paced = "zz paced"
        image_target(app, frame, DC02, "WIN-DC02", "\\\\.\\PhysicalDrive0", paced, images, False)
        tab, table = image_list(frame)
        wait_status(table, paced, ["started"])
        stoppable = candidates(table, ["started", "reconnecting"])
        open_modal(frame, "Image", "Stop Image")
        choose(app, "Select Image(s)", [paced], stoppable)
        stopped = wait_status(table, paced, ["stopped", "completed"])
        assert stopped[2] == "stopped (incomplete)", stopped
        assert stopped[5] == "0 B/s" and stopped[7] == "", stopped
        restartable = candidates(table, ["stopped"])
        open_modal(frame, "Image", "Restart Image")
        choose(app, "Select Image(s)", [paced], restartable)
        wait_status(table, paced, ["started"])
        wait_status(table, paced, ["completed"])
        assert subprocess.run(["ewfverify", "-q", os.path.join(images, paced + ".E01")]).returncode == 0

        # 3. remove a completed image: its row goes
        removable = candidates(table, ["staged", "stopped", "completed"])
        open_modal(frame, "Image", "Remove Image")
        choose(app, "Select Image(s)", [name], removable)
        kv.wait_for("the removed image's row to go", lambda: image_row(table, name) is None)

        # 4. fbsd-gw01's disk drops the connection at half way: with
        # auto-recover the image goes through "reconnecting" and completes ...
        image_target(app, frame, FBSD, "fbsd-gw01", "/dev/ada0", "fbsd recover", images, True)
        tab, table = image_list(frame)
        wait_status(table, "fbsd recover", ["reconnecting"])
        wait_status(table, "fbsd recover", ["completed"])
        assert subprocess.run(["ewfverify", "-q", os.path.join(images, "fbsd recover.E01")]).returncode == 0
        # ... and without it the image stops
        image_target(app, frame, FBSD, "fbsd-gw01", "/dev/ada0", "fbsd plain", images, False)
        tab, table = image_list(frame)
        row = wait_status(table, "fbsd plain", ["stopped", "completed"])
        assert row[2] == "stopped (incomplete)", row
        assert "subject disconnected" in details(tab, table, "fbsd plain")
        kv.screenshot(shot)
    except BaseException:
        kv.screenshot(os.path.splitext(shot)[0] + "-failed.png")
        raise
    finally:
        kv.stop_run(process, listener, (standin_bin, home))


if __name__ == "__main__":
    kv.scenario_main("images", scenario)
