"""Starts korvane-console (its environment already points at the stand-in
world), waits until the first refresh has filled the lists (the About window
follows it), shows the Subjects page, saves a screenshot and quits.

usage: console_shot.py CONSOLE SCREENSHOT"""
import os
import sys

import kvconsole as kv


def main():
    console, shot = sys.argv[1:3]
    process, app = kv.start_console(console, dict(os.environ))
    try:
        frame = kv.main_frame(app)
        kv.wait_for("the first refresh (the About window follows it)", lambda: kv.about_window(app))
        subjects = kv.select_tab(frame, "Subjects")
        try:
            kv.wait_for("subjects", lambda: kv.table_rows(subjects), timeout=10)
        except AssertionError:
            print("console_shot: the Subjects page is empty", file=sys.stderr)
        kv.screenshot(shot)
        kv.click(kv.menu_item(frame, "File", "Quit"))
        status = process.wait(timeout=kv.TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
