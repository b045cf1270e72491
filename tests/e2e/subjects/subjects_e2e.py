"""Black-box scenario of the Subjects and Targets pages: korvane-console
against the stand-in world. The subjects of both tools are listed, a subject
is selected and its targets shown, a target is mounted into a fresh
directory, the Targets page lists it, and it is unmounted again.

usage: subjects_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import shutil
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

SUBJECT_COLUMNS = ["host os", "host name", "host url", "subject edition", "subject version", "subject platform",
                   "last checked in"]
DEVICE_COLUMNS = ["indicator", "device name", "device size", "mount pid", "mount path"]
ACTIVE_COLUMNS = ["host name", "host url", "device name", "device size", "mount pid", "mount path"]


def tables(tab):
    return kv.find_all(tab, "table") + kv.find_all(tab, "tree table")


def rows(table):
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def headers(table):
    t = table.queryTable()
    return [t.getColumnHeader(c).name for c in range(t.nColumns)]


def dialog(app, title):
    for role in ("dialog", "frame", "file chooser"):
        for node in kv.find_all(app, role):
            if node.name == title:
                return node
    return None


def open_modal(node):
    """Clicks a control whose handler runs a modal dialog: the click's reply
    only comes when the dialog ends, so do not wait for it."""
    pyatspi.setTimeout(300, 60000)
    try:
        kv.click(node)
    except Exception:
        pass
    finally:
        pyatspi.setTimeout(25000, 60000)


def button(node, label):
    return kv.find(node, "push button", label)


def choose_all(app, title):
    """In a two-list selection dialog: ">>" then "Select"."""
    d = kv.wait_for(title, lambda: dialog(app, title))
    kv.click(button(d, ">>"))
    kv.wait_for("the chosen rows", lambda: rows(tables(d)[1]))
    open_modal(button(d, "Select"))
    kv.wait_for(title + " to close", lambda: dialog(app, title) is None)


def type_text(text):
    for ch in text:
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)


def choose_directory(app, path):
    d = kv.wait_for("the directory chooser", lambda: dialog(app, "Select mount directory"))
    # the location field takes a typed path
    pyatspi.Registry.generateKeyboardEvent(0xFFE3, None, pyatspi.KEY_PRESS)      # Control_L
    pyatspi.Registry.generateKeyboardEvent(ord("l"), None, pyatspi.KEY_SYM)
    pyatspi.Registry.generateKeyboardEvent(0xFFE3, None, pyatspi.KEY_RELEASE)
    entry = kv.wait_for("the location field", lambda: kv.find(d, "text"))
    entry.queryEditableText().setTextContents(path + "/")
    kv.wait_for("the typed path", lambda: entry.queryText().getText(0, -1) == path + "/")
    kv.click(kv.wait_for("the Select button", lambda: button(d, "Select") or button(d, "_Select") or button(d, "Open")))
    kv.wait_for("the directory chooser to close", lambda: dialog(app, "Select mount directory") is None)


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    mount_dir = os.path.join(work, "mnt")
    os.makedirs(mount_dir)
    listener = kv.start_world(standin_bin, home)
    process, app = kv.start_console(console, kv.world_env(standin_bin, home))
    try:
        frame = kv.main_frame(app)
        kv.wait_for("the About window", lambda: kv.about_window(app))

        tab = kv.select_tab(frame, "Subjects")
        subject_list, device_list = kv.wait_for("the two lists", lambda: len(tables(tab)) == 2 and tables(tab))
        assert headers(subject_list) == SUBJECT_COLUMNS, headers(subject_list)
        assert headers(device_list) == DEVICE_COLUMNS, headers(device_list)
        # both caches: lab-ubuntu-03 is listed by both tools, fbsd-gw01 by kv_ace only
        listed = kv.wait_for("the subjects of both tools", lambda: (
            lambda r: r if {"WS-FIN-0231", "fbsd-gw01"} <= {x[1] for x in r} else None)(rows(subject_list)))
        assert [x[1] for x in listed].count("lab-ubuntu-03") == 2, listed

        # select the kv_exa subject WS-FIN-0231 and see its targets
        index = next(i for i, x in enumerate(listed) if x[1] == "WS-FIN-0231")
        subject_list.queryTable().addRowSelection(index)
        devices = kv.wait_for("the targets of WS-FIN-0231", lambda: rows(device_list))
        unmounted = [d for d in devices if not d[3]]  # no mount pid
        assert unmounted, devices

        # mount every unmounted target into the fresh directory
        open_modal(kv.menu_item(frame, "Subject", "Mount Target"))
        choose_all(app, "Select Targets(s)")
        choose_directory(app, mount_dir)

        targets = kv.select_tab(frame, "Targets")
        active_list = kv.wait_for("the active list", lambda: tables(targets) and tables(targets)[0])
        assert headers(active_list) == ACTIVE_COLUMNS, headers(active_list)
        mounted = kv.wait_for("the mounted target on the Targets page", lambda: [
            r for r in rows(active_list) if r[5] == mount_dir])
        assert {r[2] for r in mounted} == {d[1] for d in unmounted}, (mounted, unmounted)
        assert all(r[0] == "WS-FIN-0231" for r in mounted), mounted
        kv.screenshot(shot)

        # and unmount them again from the Target menu
        open_modal(kv.menu_item(frame, "Target", "Unmount Target"))
        choose_all(app, "Select Targets(s)")
        kv.wait_for("the Targets page without the mount", lambda: not [
            r for r in rows(active_list) if r[5] == mount_dir])
        kv.select_tab(frame, "Subjects")
        kv.wait_for("the devices disconnected again", lambda: all(
            not d[3] for d in rows(device_list) if d[1] in {u[1] for u in unmounted}))
        kv.screenshot(shot)
    except BaseException:
        kv.screenshot(shot)
        raise
    finally:
        process.terminate()
        process.wait(timeout=60)
        listener.terminate()
        listener.wait(timeout=30)


def main():
    console, standin_bin, shot = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kv-subjects-e2e-")
    try:
        scenario(console, standin_bin, shot, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("subjects scenario passed; screenshot " + shot)


if __name__ == "__main__":
    main()
