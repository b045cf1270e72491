"""Black-box scenario of the acquisition report and the CASE record.

A demo target (WIN-DC02's \\\\.\\C:) is imaged through the Image Target dialog
with case fields holding a line break, a quote, a slash and a non-ASCII
letter, hashed md5 and sha1, and followed to "completed" on the Images page.
With its row selected, Image > Acquisition Report... offers "<image name>
acquisition report.html" in the image's folder; the page and its text twin
are written there. The report's case fields equal ewfinfo's, its hashes
equal those ewfverify computes, and the session record it names is the
console's. Image > Export CASE Record... offers "<case number> case
record.jsonld" (the slash made "_"), and the graph conforms to the CASE/UCO
shapes.

usage: acquisition_e2e.py CONSOLE STANDIN_BIN SCREENSHOT
(KV_CASE_VALIDATOR, KV_CASE_MODULES and KV_CASE_ONTOLOGY name the validator,
its npm packages and the ontology files.)"""
import glob
import json
import os
import re
import subprocess
import sys

subprocess.run(["dbus-update-activation-environment", "DISPLAY"], check=False)

import pyatspi  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "images"))
import kvconsole as kv  # noqa: E402
import images_e2e as imaging  # noqa: E402

DC02 = "10.20.0.10:3262/sub"
TARGET = "\\\\.\\C:"
NAME = "dc02 c drive"
CASE = {
    "case number": "2026-117/B",
    "evidence number": "E-4/\u00e9",
    "examiner name": "J. Lee",
    "unique description": "DC02 system volume",
    "notes": "seized at the office\nsaid \"urgent\" <b>&</b>",
    "hash": "md5 & sha1",
}


def report_fields(text):
    """The "label: value" rows of a report's text twin, by section; a value's
    further lines (indented by four blanks) are joined with line breaks."""
    sections, section, last = {}, None, None
    for line in text.split("\n"):
        if line.startswith("== "):
            section = sections.setdefault(line[3:], {})
            last = None
        elif section is not None and line.startswith("    ") and last is not None:
            section[last] += "\n" + line[4:]
        elif section is not None and ": " in line and not line.startswith(("- ", "  ")):
            last, value = line.split(": ", 1)
            section[last] = value
    return sections


def ewf_fields(segment):
    info = subprocess.run(["ewfinfo", segment], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^\t([^:\t]+):\t+(.*)$", info, re.M)), info


def ewf_hashes(segment):
    verify = subprocess.run(["ewfverify", "-d", "sha1", segment], capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    found = dict(re.findall(r"^(MD5|SHA1) hash calculated over data:\s+([0-9a-f]+)$", verify.stdout, re.M))
    assert set(found) == {"MD5", "SHA1"}, verify.stdout
    return {"md5": found["MD5"], "sha1": found["SHA1"]}


def scenario(console, standin_bin, shot, work):
    home = os.path.join(work, "world")
    images = os.path.join(work, "images")
    cache = os.path.join(work, "cache")
    data = os.path.join(work, "data")
    os.makedirs(images)
    listener = kv.start_world(standin_bin, home)
    with kv.scenario_run(listener, os.path.splitext(shot)[0] + "-failed.png", (standin_bin, home)) as run:
        env = kv.world_env(standin_bin, home)
        env["KORVANE_CACHE_ROOT"] = cache
        # the run's session record goes to the work folder
        env["XDG_DATA_HOME"] = data
        run.process, app = kv.start_console(console, env)
        frame = kv.main_frame(app)
        kv.dismiss_about(app)

        # nothing listed yet: both items are off
        for item in ("Acquisition Report...", "Export CASE Record..."):
            assert not kv.sensitive(kv.menu_item(frame, "Image", item)), item

        imaging.image_target(app, frame, DC02, "WIN-DC02", TARGET, NAME, images, False, CASE)
        tab, table = imaging.image_list(frame)
        imaging.wait_status(table, NAME, ["completed"])
        # the row selected: the report is of that image, no dialog asks which
        index = next(i for i, r in enumerate(kv.rows(table)) if r[0] == NAME)
        table.queryTable().addRowSelection(index)
        kv.wait_for("the details of " + NAME, lambda: next(
            (t for t in kv.find_all(tab, "text") if kv.text_of(t).startswith(NAME + " -- ")), None))

        before = len(kv.output_text(frame))
        kv.open_modal(frame, "Image", "Acquisition Report...")
        offered = kv.save_as_offered(app, "Save Acquisition Report", " acquisition report.html")
        assert offered == NAME + " acquisition report.html", offered
        kv.wait_output(frame, "acquisition report written", before)
        page = os.path.join(images, NAME + " acquisition report.html")
        twin = os.path.join(images, NAME + " acquisition report.txt")
        with open(page, encoding="utf-8") as f:
            html = f.read()
        with open(twin, encoding="utf-8") as f:
            text = f.read()
        assert "<script" not in html and "&lt;b&gt;&amp;&lt;/b&gt;" in html, html

        # the case fields as ewfinfo reads them from the image (EWF keeps one
        # line per value: a line break is a blank there)
        segment = os.path.join(images, NAME + ".E01")
        fields, info = ewf_fields(segment)
        report = report_fields(text)
        shown = report["Case"]
        expected = {"Case number": "Case number", "Evidence number": "Evidence number",
                    "Examiner": "Examiner name", "Description": "Description", "Notes": "Notes"}
        for ours, theirs in expected.items():
            assert shown[ours].replace("\n", " ") == fields.get(theirs), (ours, shown[ours], fields.get(theirs), info)
        assert shown["Notes"] == CASE["notes"], shown["Notes"]
        # the hashes as ewfverify computes them over the image's data
        hashes = report["Hashes"]
        assert {k: hashes.get(k) for k in ("md5", "sha1")} == ewf_hashes(segment), (hashes, text)
        assert report["Acquisition"]["Final state"] == "completed", report["Acquisition"]
        assert report["Subject"]["URL"] == DC02 and report["Subject"]["Host name"] == "WIN-DC02", report["Subject"]
        assert report["Target"]["Device name"] == TARGET, report["Target"]
        # the session record named is this run's, with its SHA-256 when made
        records = glob.glob(os.path.join(data, "korvane", "sessions", "*.jsonl"))
        assert len(records) == 1, records
        assert os.path.basename(records[0]) in text, text

        before = len(kv.output_text(frame))
        kv.open_modal(frame, "Image", "Export CASE Record...")
        offered = kv.save_as_offered(app, "Export CASE Record", " case record.jsonld")
        assert offered == "2026-117_B case record.jsonld", offered
        kv.wait_output(frame, "CASE record written", before)
        graph = os.path.join(images, offered)
        with open(graph, encoding="utf-8") as f:
            doc = json.load(f)
        flat = json.dumps(doc)
        assert ewf_hashes(segment)["md5"] in flat and ewf_hashes(segment)["sha1"] in flat, flat
        validate = subprocess.run(["node", os.environ["KV_CASE_VALIDATOR"], os.environ["KV_CASE_MODULES"],
                                   os.environ["KV_CASE_ONTOLOGY"], graph], capture_output=True, text=True)
        assert validate.returncode == 0 and "conforms" in validate.stdout, validate.stdout + validate.stderr
        kv.screenshot(shot)


if __name__ == "__main__":
    kv.scenario_main("acquisition", scenario)
