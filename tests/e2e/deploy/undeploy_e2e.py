"""Black-box scenario: deploying to a host whose address already has a
subject, then undeploying, must not end that subject. korvane-console runs
against the stand-in world on a private display with a window manager
(openbox); clicks and key presses go through the X server (xdotool).

In the demo world the ssh host 127.0.0.1:2222 shares its address with the
kv_ace subject of lab-ubuntu-03 (127.0.0.1:3262/sub), whose /dev/sda is
mounted before the console starts. An ssh user with infinite subject mode
is imported from a user file; Deploy Subject runs kv_ace add, which answers
"subject already listed". Undeploy Subject then keeps the subject and its
mount and says so on the Output page. Finally Stop Subject on lab-ubuntu-03
asks before ending a subject with a mount; "No" keeps it.

usage: undeploy_e2e.py CONSOLE STANDIN_BIN SCREENSHOT"""
import json
import os
import subprocess
import sys

subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)


HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import kvconsole as kv  # noqa: E402
import deploy_e2e as dep  # noqa: E402

HOST = "127.0.0.1:2222"
LAB = "127.0.0.1:3262/sub"  # lab-ubuntu-03, listed by kv_exa and kv_ace
USER = {"deployment": "ssh", "authentication": "password", "administrator": "root", "key_path": None,
        "key_password": None, "domain": None, "username": "examiner", "password": "pw 'x'", "root_password": None,
        "infinite_subject": "yes", "hosts": [HOST]}


output = kv.output_text


def world(standin_bin, env, *args):
    return json.loads(subprocess.run([os.path.join(standin_bin, "kv_ace")] + list(args), env=env, check=True,
                                     capture_output=True, text=True).stdout)


def lab_and_its_mount(standin_bin, env):
    """kv_ace still lists lab-ubuntu-03, and its /dev/sda is still mounted."""
    listed = world(standin_bin, env, "cache", "--json")["subjects"]
    active = world(standin_bin, env, "active", "--json")["subjects"]
    url = lambda s: s.get("address", "") + ":" + s.get("port", "") + s.get("path", "")  # noqa: E731
    mounted = [t["name"] for s in active if url(s) == LAB for t in s.get("targets", [])]
    return any(url(s) == LAB for s in listed) and mounted == ["/dev/sda"]


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    mount_dir = os.path.join(work, "mnt")
    users_file = os.path.join(work, "users.json")
    os.makedirs(mount_dir)
    with open(users_file, "w") as f:
        json.dump({"users": [USER]}, f)
    listener = kv.start_world(standin_bin, home)
    env = kv.world_env(standin_bin, home)
    wm = None
    with kv.scenario_run(listener, shot, (standin_bin, home)) as run:
        subprocess.run([os.path.join(standin_bin, "kv_ace"), "mount", "-s", LAB, "-t", "/dev/sda", "-m", mount_dir,
                        "-d"], env=env, check=True, capture_output=True)
        assert lab_and_its_mount(standin_bin, env)
        kv.wait_for("the stand-in listeners", lambda: kv.listening(2222))
        wm = kv.start_window_manager()
        try:
            run.process, app = kv.start_console(console, env)
            frame = kv.main_frame(app)
            kv.dismiss_about(app)

            # the user, imported from its file, with its host
            tab = kv.select_tab(frame, "Deploy")
            user_list, host_list = kv.page_tables(tab, 2)
            kv.open_modal(frame, "Deploy", "Import Users")
            dep.choose_file(app, "Open File", users_file)
            kv.wait_for("the imported user", lambda: len(kv.rows(user_list)) == 1)
            kv.click_row(user_list, 0, 4)
            kv.wait_for("the host's status", lambda: dep.host_row(host_list, HOST) == ["stopped", HOST, "no", "no"])
            kv.wait_queue_empty(frame)

            # deploy: kv_ace add answers "subject already listed"
            kv.open_modal(frame, "Deploy", "Deploy Subject")
            kv.choose_all(app, "Select Host(s)")
            kv.wait_for("the host started", lambda: dep.host_row(host_list, HOST) == ["started", HOST, "yes", "yes"],
                        timeout=120)
            kv.wait_queue_empty(frame)
            assert "subject already listed -- " + LAB in output(frame), output(frame)

            # undeploy: the agent goes, the subject and its mount stay
            kv.open_modal(frame, "Deploy", "Undeploy Subject")
            kv.choose_all(app, "Select Host(s)")
            kv.wait_for("the host stopped", lambda: dep.host_row(host_list, HOST) == ["stopped", HOST, "no", "no"],
                        timeout=120)
            kv.wait_queue_empty(frame)
            kv.wait_for("the report", lambda: "subject was listed before the deployment, kept -- 127.0.0.1"
                        in output(frame))
            assert lab_and_its_mount(standin_bin, env)
            subjects = kv.select_tab(frame, "Subjects")
            subject_list = kv.page_tables(subjects)
            kv.wait_for("lab-ubuntu-03 of both tools", lambda: [r[1] for r in kv.rows(subject_list)].count(
                "lab-ubuntu-03") == 2)
            kv.screenshot(shot)

            # Stop Subject on lab-ubuntu-03: the question names the mount; "No" keeps it
            index = next(i for i, r in enumerate(kv.rows(subject_list)) if r[2] == LAB)
            kv.click_row(subject_list, index, 1)
            kv.wait_for("lab-ubuntu-03 selected", lambda: subject_list.queryTable().isRowSelected(index))
            kv.open_modal(frame, "Subject", "Stop Subject")
            d = kv.wait_for("Select Subject(s)", lambda: kv.dialog(app, "Select Subject(s)"))
            # the subject selected on the page starts chosen
            kv.wait_for("the chosen row", lambda: kv.sensitive(kv.button(d, "<<")))
            kv.click_on(kv.button(d, "Select"))
            question = kv.wait_for("the question", lambda: kv.question(app, "mounted target /dev/sda"))
            kv.click_on(kv.wait_for("No", lambda: kv.button(question, "No")))
            kv.wait_for("the question to close", lambda: kv.question(app, "mounted target /dev/sda") is None)
            kv.wait_for("the report", lambda: "subject has mounted targets or running images, kept -- " + LAB
                        in output(frame))
            kv.wait_queue_empty(frame)
            assert lab_and_its_mount(standin_bin, env)
            kv.screenshot(shot)
        finally:
            kv.stop_process(wm)


if __name__ == "__main__":
    kv.scenario_main("undeploy", scenario)
