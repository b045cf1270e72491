"""Black-box scenario of the Subjects and Targets pages: korvane-console
against the stand-in world. The subjects of both tools are listed, the
search control narrows the list and clearing it brings every subject back, a
subject is selected and its targets shown, a target is mounted into a fresh
directory, the Targets page lists it, and it is unmounted again. Then an
infinite subject is added at 127.0.0.1 (where the stand-in world listens),
appears on the Subjects page, and is removed again.

usage: subjects_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import re
import subprocess
import sys

# The accessibility registry is started on demand by the session bus; it must
# know the display to synthesise key presses there.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

SUBJECT_COLUMNS = ["host os", "host name", "host url", "subject edition", "subject version", "subject platform",
                   "last checked in"]
DEVICE_COLUMNS = ["indicator", "device name", "device size", "mount pid", "mount path"]
ACTIVE_COLUMNS = ["host name", "host url", "device name", "device size", "mount pid", "mount path"]
NEW_URL = "127.0.0.1:3262/vol"


tables, rows, headers, dialog, button, press = kv.tables, kv.rows, kv.headers, kv.dialog, kv.button, kv.press
open_modal = kv.open_modal


choose_all = kv.choose_all


def choose_directory(app, path):
    """The GTK chooser opens its location field on a typed "/"; the typed
    path and Return choose the folder."""
    d = kv.wait_for("the directory chooser", lambda: dialog(app, "Select mount directory"))
    kv.wait_for("the chooser's buttons", lambda: button(d, "Cancel"))
    press(ord("/"))
    location = kv.wait_for("the location field", lambda: next(
        (t for t in kv.find_all(d, "text") if t.queryText().getText(0, -1) == "/"), None))
    location.queryEditableText().setTextContents(path)
    kv.wait_for("the typed path", lambda: location.queryText().getText(0, -1) == path)
    press(0xFF0D)  # Return
    kv.wait_for("the directory chooser to close", lambda: dialog(app, "Select mount directory") is None)


def search_control(tab):
    """The Subjects page's search control (GTK names its entry "Search")."""
    return next((t for t in kv.find_all(tab, "text") if t.name == "Search"), None)


def searched(rows_now, text):
    """The rows the search text selects: it must match in the host name,
    url, edition, version or platform."""
    return [r for r in rows_now if any(re.search(text, r[c]) for c in range(1, 6))]


def search(tab, subject_list, text, expected):
    """Types text into the search control, presses Enter and waits until the
    list holds exactly the expected rows (in any order)."""
    entry = kv.wait_for("the search control", lambda: search_control(tab))
    entry.queryEditableText().setTextContents(text)
    kv.wait_for("the typed search text", lambda: entry.queryText().getText(0, -1) == text)
    if text:
        entry.queryComponent().grabFocus()
        kv.wait_for("the search control focused", lambda: entry.getState().contains(pyatspi.STATE_FOCUSED))
        press(0xFF0D)  # Return
    want = sorted(map(tuple, expected))
    kv.wait_for("the subjects of search %r" % text, lambda: sorted(map(tuple, rows(subject_list))) == want)


def add_subject(app, frame, address):
    """Subject > Add Subject: types the address, checks it and adds it."""
    open_modal(frame, "Subject", "Add Subject")
    d = kv.wait_for("the Add Subject dialog", lambda: dialog(app, "Add Subject(s)"))
    addresses = kv.wait_for("the address list", lambda: next(
        t for t in kv.find_all(d, "text") if t.getState().contains(pyatspi.STATE_MULTI_LINE)))
    addresses.queryEditableText().setTextContents(address)
    kv.wait_for("the typed address", lambda: addresses.queryText().getText(0, -1) == address)
    kv.click(button(d, "Check"))
    # the check rewrites the list: the reachable address stays above any
    # "--" line (and nothing failed here, so there is none)
    checked = kv.wait_for("the checked address list", lambda: (
        lambda text: text if text != address else None)(addresses.queryText().getText(0, -1)))
    lines = checked.splitlines()
    assert lines == [address], checked
    kv.click(button(d, "Add"))
    kv.wait_for("the Add Subject dialog to close", lambda: dialog(app, "Add Subject(s)") is None)


def remove_subject(app, frame):
    """Subject > Remove Subject: in "Select Subject(s)" the last candidate
    row is selected (a click in the first row, then End: the list's rows have
    no accessible objects), moved right with ">" and chosen."""
    open_modal(frame, "Subject", "Remove Subject")
    title = "Select Subject(s)"
    d = kv.wait_for(title, lambda: dialog(app, title))
    move = button(d, ">")
    kv.focus_first_candidate(d, kv.candidate_list(d), move)
    press(0xFF57)  # End
    # ">" is pressed with a real click, not an accessibility action: both go
    # through the X server, so the list handles End before the click arrives
    # (an action travels another way and may overtake the key)
    kv.press_at(move)
    kv.wait_for("the chosen row", lambda: kv.sensitive(button(d, "<<")))
    kv.click(button(d, "Select"))
    kv.wait_for(title + " to close", lambda: dialog(app, title) is None)


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    mount_dir = os.path.join(work, "mnt")
    os.makedirs(mount_dir)
    listener = kv.start_world(standin_bin, home)
    with kv.scenario_run(listener, shot, (standin_bin, home)) as run:
        # the Check of Add Subject connects to the listener
        kv.wait_for("the stand-in listeners", lambda: kv.listening(3262) and kv.listening(2222))
        run.process, app = kv.start_console(console, kv.world_env(standin_bin, home))
        frame = kv.main_frame(app)
        kv.dismiss_about(app)

        tab = kv.select_tab(frame, "Subjects")
        subject_list, device_list = kv.page_tables(tab, 2)
        assert headers(subject_list) == SUBJECT_COLUMNS, headers(subject_list)
        assert headers(device_list) == DEVICE_COLUMNS, headers(device_list)
        # both caches: lab-ubuntu-03 is listed by both tools, fbsd-gw01 by kv_ace only
        listed = kv.wait_for("the subjects of both tools", lambda: (
            lambda r: r if {"WS-FIN-0231", "fbsd-gw01"} <= {x[1] for x in r} else None)(rows(subject_list)))
        assert [x[1] for x in listed].count("lab-ubuntu-03") == 2, listed
        everything = rows(subject_list)
        assert len(everything) == 8, everything

        # the search narrows the list: by host name, and by platform across
        # both tools; an empty search lists everything again
        for text, names in (("ubuntu", ["lab-ubuntu-03", "lab-ubuntu-03"]),
                            ("Windows", ["WIN-DC02", "WS-FIN-0231"])):
            expected = searched(everything, text)
            assert sorted(r[1] for r in expected) == names, expected
            search(tab, subject_list, text, expected)
        search(tab, subject_list, "", everything)
        listed = rows(subject_list)

        # select the kv_exa subject WS-FIN-0231 and see its targets
        index = next(i for i, x in enumerate(listed) if x[1] == "WS-FIN-0231")
        subject_list.queryTable().addRowSelection(index)
        devices = kv.wait_for("the targets of WS-FIN-0231", lambda: rows(device_list))
        unmounted = [d for d in devices if not d[3]]  # no mount pid
        assert unmounted, devices

        # mount every unmounted target into the fresh directory
        open_modal(frame, "Subject", "Mount Target")
        choose_all(app, "Select Targets(s)")
        choose_directory(app, mount_dir)

        targets = kv.select_tab(frame, "Targets")
        active_list = kv.page_tables(targets)
        assert headers(active_list) == ACTIVE_COLUMNS, headers(active_list)
        mounted = kv.wait_for("the mounted target on the Targets page", lambda: [
            r for r in rows(active_list) if r[5] == mount_dir])
        assert {r[2] for r in mounted} == {d[1] for d in unmounted}, (mounted, unmounted)
        assert all(r[0] == "WS-FIN-0231" for r in mounted), mounted
        kv.screenshot(shot)

        # and unmount them again from the Target menu
        open_modal(frame, "Target", "Unmount Target")
        choose_all(app, "Select Targets(s)")
        kv.wait_for("the Targets page without the mount", lambda: not [
            r for r in rows(active_list) if r[5] == mount_dir])
        kv.select_tab(frame, "Subjects")
        kv.wait_for("the devices disconnected again", lambda: all(
            not d[3] for d in rows(device_list) if d[1] in {u[1] for u in unmounted}))

        # an infinite subject at 127.0.0.1 (the world lists 127.0.0.1:3262/sub
        # already, and kv_ace refuses a listed url; the Check tries host and
        # port only)
        before = rows(subject_list)
        assert NEW_URL not in {r[2] for r in before}, before
        add_subject(app, frame, NEW_URL)
        added = kv.wait_for("the added subject", lambda: [r for r in rows(subject_list) if r[2] == NEW_URL])
        assert len(added) == 1 and added[0][3] == "Infinite", added
        with_new = rows(subject_list)
        assert sorted(map(tuple, with_new)) == sorted(map(tuple, before + added)), with_new

        # Remove Subject offers the infinite subjects in url order: the new
        # one is the last
        infinite = sorted(r[2] for r in with_new if r[3] == "Infinite")
        assert infinite[-1] == NEW_URL, infinite
        remove_subject(app, frame)
        kv.wait_for("the added subject removed", lambda: sorted(map(tuple, rows(subject_list))) == sorted(
            map(tuple, before)))
        kv.screenshot(shot)


if __name__ == "__main__":
    kv.scenario_main("subjects", scenario)
