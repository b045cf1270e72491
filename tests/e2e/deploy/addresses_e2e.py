"""Black-box scenario of addresses and a missing optional tool, with a window
manager and real input: the console runs with every tool but kv_win on PATH.
A user file with an ssh user and a "windows" user that has a host is
imported: the windows user's status command is refused with a report naming
kv_win and the host, and nothing is queued. The ssh user gets the host
"::1:2222" in Add Host (read as ::1 at port 2222, checked against an IPv6
listener and stored as "[::1]:2222"); after the check the keyboard focus is
back in the host list. Add Subject adds "[::1]:3262" (checked against the
IPv6 listener and registered with kv_ace).

usage: addresses_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import json
import os
import subprocess
import sys

# The accessibility registry is started on demand by the session bus; it must
# know the display to synthesise key presses there.
subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kvconsole as kv  # noqa: E402

USERS = {"users": [
    {"deployment": "ssh", "authentication": "password", "administrator": "sudo", "key_path": None,
     "key_password": None, "domain": None, "username": "examiner", "password": "pw", "root_password": None,
     "infinite_subject": "no", "hosts": []},
    {"deployment": "windows", "authentication": "password", "administrator": "domain", "key_path": None,
     "key_password": None, "domain": "CORP", "username": "alice", "password": "pw", "root_password": None,
     "infinite_subject": "no", "hosts": ["ws1"]},
]}


dialog, output_text, queue_rows = kv.dialog, kv.output_text, kv.queue_rows


def multi_line(d):
    return kv.wait_for("the list field", lambda: next(
        (t for t in kv.find_all(d, "text") if t.getState().contains(pyatspi.STATE_MULTI_LINE)), None))


def type_into(field, text):
    """A real click into the field, then the text typed."""
    kv.click_on(field)
    kv.wait_for("the field focused", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    kv.key("ctrl+a")
    kv.key("BackSpace")
    kv.type_text(text)
    kv.wait_for("the typed text %r" % text, lambda: field.queryText().getText(0, -1) == text)


def check_list(d, field, typed, expected):
    """Clicks Check and waits for the list the check leaves; the keyboard
    focus is back in the list (typing goes on there)."""
    kv.click_on(kv.button(d, "Check"))
    checked = kv.wait_for("the checked list", lambda: (
        lambda text: text if text != typed else None)(field.queryText().getText(0, -1)))
    assert checked == expected, checked
    kv.wait_for("the list focused again", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    users_file = os.path.join(work, "users.json")
    with open(users_file, "w") as f:
        json.dump(USERS, f)
    # every tool but the optional kv_win
    tools = os.path.join(work, "bin")
    os.makedirs(tools)
    for name in ("kv_exa", "kv_ace", "kv_img", "kv_ssh"):
        os.symlink(os.path.join(standin_bin, name), os.path.join(tools, name))
    env = kv.world_env(standin_bin, home)
    env["PATH"] = tools + ":/usr/bin:/bin"

    listener = kv.start_world(standin_bin, home)
    ipv6 = subprocess.Popen([os.path.join(standin_bin, "kv-standin"), "listen", "-a", "[::1]:3262",
                             "-a", "[::1]:2222"], env=env)
    wm = None
    try:
        with kv.scenario_run(listener, shot) as run:
            kv.wait_for("the IPv6 listeners", lambda: kv.listening(3262, "::1") and kv.listening(2222, "::1"))
            wm = kv.start_window_manager()
            run.process, app = kv.start_console(console, env)
            frame = kv.main_frame(app)
            kv.dismiss_about(app)
            kv.wait_for("the first queries done", lambda: not queue_rows(frame))

            tab = kv.find(frame, "page tab", "Deploy")
            kv.click_on(tab)
            user_list, host_list = kv.page_tables(tab, 2)

            # Import Users: the windows user's host is refused, nothing queued
            kv.click_menu(frame, "Deploy", "Import Users")
            chooser = kv.wait_for("the Open File dialog", lambda: dialog(app, "Open File"))
            kv.wait_for("the chooser's buttons", lambda: kv.button(chooser, "Cancel"))
            kv.key("ctrl+l")
            kv.type_text(users_file)
            kv.key("Return")
            kv.wait_for("the Open File dialog to close", lambda: dialog(app, "Open File") is None)
            kv.wait_for("the imported users", lambda: len(kv.rows(user_list)) == 2)
            assert kv.rows(user_list) == [["ssh", "password", "sudo", "no", "examiner", ""],
                                          ["windows", "password", "domain", "no", "CORP\\alice", ""]], \
                kv.rows(user_list)
            output = kv.wait_for("the refusal", lambda: (lambda text: text if "kv_win not found on $PATH -- ws1"
                                                         in text else None)(output_text(frame)))
            assert "imported 2 user(s), skipped 0" in output, output
            assert not queue_rows(frame), queue_rows(frame)
            assert "kv_win" not in " ".join(" ".join(r) for r in queue_rows(frame))

            # Add Host "::1:2222" for the ssh user
            kv.click_row(user_list, 0)
            kv.wait_for("the ssh user selected", lambda: user_list.queryTable().isRowSelected(0))
            kv.click_menu(frame, "Deploy", "Add Host")
            d = kv.wait_for("the Add Host dialog", lambda: dialog(app, "Add Host(s)"))
            hosts = multi_line(d)
            type_into(hosts, "::1:2222")
            check_list(d, hosts, "::1:2222", "[::1]:2222\n")
            kv.click_on(kv.button(d, "Add"))
            kv.wait_for("the Add Host dialog to close", lambda: dialog(app, "Add Host(s)") is None)
            kv.wait_for("the host's first status", lambda: kv.rows(host_list) == [
                ["stopped", "[::1]:2222", "no", "no"]])
            kv.wait_queue_empty(frame, kv.TIMEOUT)

            # Add Subject "[::1]:3262"
            kv.click_menu(frame, "Subject", "Add Subject")
            d = kv.wait_for("the Add Subject dialog", lambda: dialog(app, "Add Subject(s)"))
            addresses = multi_line(d)
            type_into(addresses, "[::1]:3262")
            check_list(d, addresses, "[::1]:3262", "[::1]:3262\n")
            kv.click_on(kv.button(d, "Add"))
            kv.wait_for("the Add Subject dialog to close", lambda: dialog(app, "Add Subject(s)") is None)
            subjects = kv.find(frame, "page tab", "Subjects")
            kv.click_on(subjects)
            subject_list = kv.page_tables(subjects)
            added = kv.wait_for("the added subject", lambda: [
                r for r in kv.rows(subject_list) if r[2] == "::1:3262/sub"])
            assert added[0][3] == "Infinite", added
            output = output_text(frame)
            assert "Name or service not known" not in output, output
            kv.screenshot(shot)
    finally:
        kv.stop_process(wm)
        kv.stop_process(ipv6)


if __name__ == "__main__":
    kv.scenario_main("addresses", scenario)
