"""Black-box scenario of an image cache root shared by a group of examiners.

The root is made as the package makes it (root:group 2770, its image folder
3770). Another member of the group (a second account, through setpriv) has
planted a folder under an image name. In the Image Target dialog, driven with
real input under a window manager, a name too long for a folder and the
planted name are each refused with the reason shown in the dialog, which stays
open with everything typed; the image folder stays as it was. A good name
then starts: its folder is the examiner's alone (2750, the group's), and the
other member can neither move it away nor is kept from adding their own.

usage: shared_cache_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import os
import stat
import subprocess
import sys


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402
import images_e2e as img  # noqa: E402

GROUP, OTHER = 61730, 61731
DC02 = "10.20.0.10:3262/sub"


def as_other(*command):
    """Runs command as the other member of the group."""
    return subprocess.run(["setpriv", "--reuid=%d" % OTHER, "--regid=%d" % GROUP, "--groups=%d" % GROUP]
                          + list(command), capture_output=True, text=True)


def mode(path):
    st = os.lstat(path)
    return "%04o %d:%d" % (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)


def replace_text(field, text):
    """Clicks into a field, selects what it holds and types text over it."""
    kv.click_on(field)
    kv.key("ctrl+a")
    kv.type_text(text)
    kv.wait_for("the typed text %r" % text[:20], lambda: kv.text_of(field) == text)


def scenario(console, standin_bin, shot, work):
    if os.geteuid() != 0:
        raise AssertionError("the shared cache scenario needs root (a second account through setpriv)")
    home = os.path.join(work, "world")
    images = os.path.join(work, "images")
    root = os.path.join(work, "korvane")
    image = os.path.join(root, "image")
    os.makedirs(images)
    os.chmod(work, 0o755)
    for path, bits in ((root, 0o2770), (image, 0o3770)):
        os.mkdir(path)
        os.chown(path, 0, GROUP)
        os.chmod(path, bits)
    planted = os.path.join(image, "planted case")
    made = as_other("mkdir", "-m", "2770", planted)
    assert made.returncode == 0, made.stderr
    shared = "3770 0:%d" % GROUP

    listener = kv.start_world(standin_bin, home)
    manager = kv.start_window_manager()
    try:
        with kv.scenario_run(listener, shot) as run:
            env = kv.world_env(standin_bin, home)
            env["KORVANE_CACHE_ROOT"] = root
            run.process, app = kv.start_console(console, env)
            frame = kv.main_frame(app)
            kv.dismiss_about(app)

            img.select_subject(frame, DC02, "WIN-DC02")
            kv.open_modal(frame, "Subject", "Image Target")
            d = kv.wait_for("the Image Target dialog", lambda: kv.dialog(app, "Image Target"))
            fields = kv.wait_for("the dialog's fields", lambda: img.dialog_fields(d))
            typed = {"case number": "2026-117", "notes": "seized at the office", "target": "\\\\.\\C:",
                     "image directory": images}
            for label, value in typed.items():
                replace_text(fields[label], value)

            refused = [
                ("n" * 256, "image name is too long -- 256 bytes, at most 255"),
                ("planted case", "image name folder belongs to another user -- " + planted),
            ]
            for name, reason in refused:
                before = len(kv.output_text(frame))
                replace_text(fields["image name"], name)
                kv.click_on(kv.button(d, "Start"))
                kv.wait_output(frame, reason, before)
                # the dialog stays, says why, and keeps what was typed
                kv.wait_for("the reason in the dialog", lambda: kv.find(d, "label", reason))
                assert kv.dialog(app, "Image Target") is not None, "the dialog closed on " + reason
                for label, value in typed.items():
                    assert kv.text_of(fields[label]) == value, (label, kv.text_of(fields[label]))
                assert mode(image) == shared, mode(image)
                assert os.listdir(planted) == [], os.listdir(planted)
            kv.screenshot(os.path.splitext(shot)[0] + "-refused.png")

            replace_text(fields["image name"], "mine")
            kv.click_on(kv.button(d, "Start"))
            kv.wait_for("the Image Target dialog to close", lambda: kv.dialog(app, "Image Target") is None)
            mine = os.path.join(image, "mine")
            kv.wait_for("the image document", lambda: os.path.exists(os.path.join(mine, "json")))
            assert mode(mine) == "2750 0:%d" % GROUP, mode(mine)
            assert mode(image) == shared, mode(image)
            moved = as_other("mv", mine, os.path.join(image, "stolen"))
            assert moved.returncode != 0 and os.path.isdir(mine), "the other member moved the examiner's folder"
            theirs = as_other("mkdir", os.path.join(image, "theirs"))
            assert theirs.returncode == 0, theirs.stderr
            kv.screenshot(shot)
    finally:
        kv.stop_process(manager)


if __name__ == "__main__":
    kv.scenario_main("shared_cache", scenario)
