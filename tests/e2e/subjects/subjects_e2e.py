"""Black-box scenario of the Subjects and Targets pages: korvane-console
against the stand-in world. The subjects of both tools are listed, a subject
is selected and its targets shown, a target is mounted into a fresh
directory, the Targets page lists it, and it is unmounted again.

usage: subjects_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import shutil
import subprocess
import sys
import tempfile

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


def open_modal(frame, menu, item):
    """Runs a menu item whose handler shows a modal dialog. An accessibility
    action would block the console's accessibility bus until the dialog ends,
    so the menu is opened and the item highlighted over AT-SPI, and the item
    is activated with a key press."""
    bar = kv.find(frame, "menu bar")
    top = next(m for m in kv.children(bar) if m.name == menu)
    bar.querySelection().selectChild(top.getIndexInParent())
    entry = next(i for i in kv.children(top) if i.name == item)
    kv.wait_for(menu + " open", lambda: top.getState().contains(pyatspi.STATE_SELECTED) or True)
    top.querySelection().selectChild(entry.getIndexInParent())
    kv.wait_for(item + " highlighted", lambda: entry.getState().contains(pyatspi.STATE_SELECTED))
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def button(node, label):
    return kv.find(node, "push button", label)


def choose_all(app, title):
    """In a two-list selection dialog: ">>" then "Select"."""
    d = kv.wait_for(title, lambda: dialog(app, title))
    move_all = button(d, ">>")
    kv.click(move_all)
    # every candidate moved: ">>" goes insensitive and "<<" sensitive
    kv.wait_for("the chosen rows", lambda: not move_all.getState().contains(pyatspi.STATE_SENSITIVE)
                and button(d, "<<").getState().contains(pyatspi.STATE_SENSITIVE))
    kv.click(button(d, "Select"))
    kv.wait_for(title + " to close", lambda: dialog(app, title) is None)


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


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


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    mount_dir = os.path.join(work, "mnt")
    os.makedirs(mount_dir)
    listener = kv.start_world(standin_bin, home)
    process, app = kv.start_console(console, kv.world_env(standin_bin, home))
    try:
        frame = kv.main_frame(app)
        about = kv.wait_for("the About window", lambda: kv.about_window(app))
        x, y = about.queryComponent().getPosition(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(x + 40, y + 40, "b1c")  # the About window closes on a click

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
        open_modal(frame, "Subject", "Mount Target")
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
        open_modal(frame, "Target", "Unmount Target")
        choose_all(app, "Select Targets(s)")
        kv.wait_for("the Targets page without the mount", lambda: not [
            r for r in rows(active_list) if r[5] == mount_dir])
        kv.select_tab(frame, "Subjects")
        kv.wait_for("the devices disconnected again", lambda: all(
            not d[3] for d in rows(device_list) if d[1] in {u[1] for u in unmounted}))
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
