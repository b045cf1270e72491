"""Black-box scenarios: a start without the tools ends with its reason; then
korvane-console against the stand-in tools: reads the menus and pages, watches the first refresh pass through the Queue page,
waits for the About window, quits with File > Quit and checks the exit status.

usage: console_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

import kvconsole as kv

MENUS = [
    ("File", ["Refresh", "About", "Quit"]),
    ("Console", ["Save", "Clear"]),
    ("Deploy", ["Import Users", "Export Users", "", "Add User", "Edit User", "Remove User", "",
                "Add Host", "Remove Host", "Deploy Subject", "Undeploy Subject", "", "Refresh Host Status"]),
    ("Subject", ["Add Subject", "Remove Subject", "Stop Subject", "", "Image Target", "Mount Target",
                 "Unmount Target"]),
    ("Target", ["Unmount Target"]),
    ("Tactical", ["Scan", "Connect", "Cancel"]),
    ("Image", ["Stop Image", "Restart Image", "Remove Image", "", "Acquisition Report...",
               "Export CASE Record..."]),
]
FIRST_COMMANDS = ["kv_exa cache --json", "kv_ace cache --json", "kv_exa active --json",
                  "kv_ace active --json", "echo 'display about'"]


def held_kv_exa(folder, standin_bin, gate):
    """A kv_exa that waits for the gate file before it runs the stand-in, so
    the first refresh stays on the Queue page until the test has read it."""
    path = os.path.join(folder, "kv_exa")
    with open(path, "w") as out:
        out.write("#!/bin/sh\nwhile [ ! -e '%s' ]; do sleep 0.1; done\nexec '%s' \"$@\"\n"
                  % (gate, os.path.join(standin_bin, "kv_exa")))
    os.chmod(path, 0o755)


def shown_command(text):
    """The Queue text without the tool's folder."""
    first, _, rest = text.partition(" ")
    return (os.path.basename(first) + " " + rest).strip()


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    held = os.path.join(work, "held")
    gate = os.path.join(work, "gate")
    os.makedirs(held)
    held_kv_exa(held, standin_bin, gate)
    listener = kv.start_world(standin_bin, home)
    env = kv.world_env(standin_bin, home)
    env["PATH"] = held + ":" + env["PATH"]
    process = None
    try:
        process, app = kv.start_console(console, env)
        frame = kv.main_frame(app)
        assert kv.menus(frame) == MENUS, kv.menus(frame)
        for name in ["Deploy", "Subjects", "Targets", "Tacticals", "Images", "Output", "Queue"]:
            assert kv.find(frame, "page tab", name) is not None, name

        queue = kv.select_tab(frame, "Queue")
        rows = kv.wait_for("the first refresh on the Queue page",
                           lambda: [r for r in kv.table_rows(queue) if len(r) == 3] if
                           len(kv.table_rows(queue)) == len(FIRST_COMMANDS) else None)
        assert [shown_command(r[1]) for r in rows] == FIRST_COMMANDS, rows
        assert all(len(r[0]) == 19 and r[0][10] == "T" for r in rows), rows
        # the held kv_exa is marked running, the rest waits
        kv.wait_for("the running mark", lambda: [r[2].split(" ")[0] for r in kv.table_rows(queue)] ==
                    ["running"] + ["waiting"] * 4 or None)
        # its elapsed time moves on each second
        kv.wait_for("the elapsed time", lambda: kv.table_rows(queue)[0][2].startswith("running 0:0") and
                    kv.table_rows(queue)[0][2] != "running 0:00")
        assert kv.about_window(app) is None, "About before the refresh had run"

        open(gate, "w").close()
        kv.wait_for("the Queue page to empty", lambda: len(kv.table_rows(queue)) == 0 or None)
        kv.wait_for("the About window", lambda: kv.about_window(app))
        kv.select_tab(frame, "Subjects")
        kv.screenshot(shot)

        kv.click(kv.menu_item(frame, "File", "Quit"))
        status = process.wait(timeout=kv.TIMEOUT)
        process = None
        assert status == 0, "exit status %d" % status
    except BaseException:
        kv.screenshot(os.path.splitext(shot)[0] + "-failed.png")
        raise
    finally:
        if process is not None:
            process.kill()
            process.wait()
        listener.terminate()
        listener.wait()


def failed_start(console, work):
    """Without the tools the console shows the reason, also on standard error,
    and ends with a failure status without its main frame."""
    env = dict(os.environ, PATH="/usr/bin:/bin")
    with open(os.path.join(work, "stderr"), "w+") as err:
        process = subprocess.Popen([console], env=env, stderr=err)
        try:
            app = kv.wait_for("the failed start", lambda: next(
                (a for a in kv.children(pyatspi.Registry.getDesktop(0)) if a.name == os.path.basename(console)),
                None))
            ok = kv.wait_for("the reason", lambda: kv.find(app, "push button", "OK"))
            assert kv.find(app, "frame", "Korvane Management Console") is None, "main frame shown"
            assert any("failed to find kv_ace on $PATH" in label.name for label in kv.find_all(app, "label"))
            kv.click(ok)
            status = process.wait(timeout=kv.TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        err.seek(0)
        text = err.read()
    assert status != 0, "exit status 0 after a failed start"
    assert "[syserr]:" in text and "failed to find kv_ace on $PATH." in text, text


def main():
    console, standin_bin, shot = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kv-e2e-")
    try:
        failed_start(console, work)
        scenario(console, standin_bin, shot, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("console e2e passed; screenshot:", shot)


if __name__ == "__main__":
    main()
