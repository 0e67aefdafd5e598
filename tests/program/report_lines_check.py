"""Runs the real program with -report over option mixes on generated
conferences and checks every line it appends: valid UTF-8 and JSON (the
json module), one line per run, and its numbers against the run's log,
console, exit status and files."""
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PELKARO, MAKE_CONFERENCE = sys.argv[1], sys.argv[2]
failures = []


def fail(case, text):
    failures.append(f"{case}: {text}")


# Each mix: its name, the arguments after the files, what stdin carries,
# whether the conference is damaged, and whether the message phase runs.
MIXES = [
    ("nightly", "-km 60 -mm 200 -r -s -u U -ku 90 -xu 10 -q", "", False),
    ("progress", "-km 30 -mm 100 -r -s -u U -ku 60", "", False),
    ("in_place", "-km 45 -s -pip -u U -ku 120", "", False),
    ("work_dir", "-km 20 -mm 80 -r -w WORK -u U -ku 90", "", False),
    ("by_count", "-mm 50 -s", "", False),
    ("users_only", "-r -u U -ku 200", "", True),
    ("nothing_to_do", "-km 32000 -mm 32000", "", False),
    ("dry_run", "-n -km 60 -mm 150 -r -s -u U -ku 90", "", False),
    ("check", "-check -u U", "", True),
    ("check_clean", "-check -u U", "", False),
    ("fix", "-fix -u U", "2\n10\n", True),
    ("missing_users", "-km 60 -u NOSUCHU.DEF -ku 9", "", False),
    ("names_twice", "-km 60 -u tennism.def -ku 9", "", False),
]

LOG_FOUND = re.compile(r"Found (\d+) active msgs\.")
LOG_MSGS = re.compile(r"Msgs: (\d+) deleted, (\d+) active\.")
LOG_USRS = re.compile(r"Usrs: (\d+) deleted, (\d+) active \((\d+) exempt, (\d+) locked\)\.")
DRY_GO = re.compile(r"(\d+) msgs would go \((\d+) killed, (\d+) by age, (\d+) dated after today, "
                    r"(\d+) by count\), (\d+) would stay:")
DRY_USERS = re.compile(r"(\d+) users would be deleted, (\d+) would stay \((\d+) exempt, (\d+) locked")
CHECK = re.compile(r"Check: (no problems|1 problem|(\d+) problems) found")


def log_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [line[22:].decode("cp437") for line in f.read().split(b"\r\n") if line]


def check_messages(case, m, log, out, mix):
    removed = m["removed"]
    gone = removed["older"] + removed["dated_after_today"] + removed["by_count"]
    if m["killed"] != removed["killed"]:
        fail(case, "killed and removed.killed differ")
    if m["before"] is not None and m["kept"] != m["before"] - gone:
        fail(case, f"kept {m['kept']} is not before {m['before']} less {gone} removed")
    found = [int(x.group(1)) for x in map(LOG_FOUND.search, log) if x]
    msgs = [x for x in map(LOG_MSGS.search, log) if x]
    if mix[0] == "dry_run":
        go = DRY_GO.search(out)
        if not go:
            return fail(case, "the dry run shows no messages that would go")
        numbers = [int(x) for x in go.groups()]
        want = [gone + m["killed"], m["killed"], removed["older"], removed["dated_after_today"],
                removed["by_count"], m["kept"]]
        if numbers != want:
            fail(case, f"dry run says {numbers}, the record {want}")
        return
    if found != [m["before"]]:
        fail(case, f"log Found {found}, record before {m['before']}")
    if msgs and (int(msgs[-1].group(1)), int(msgs[-1].group(2))) != (gone, m["after"]):
        fail(case, f"log {msgs[-1].group(0)}, record removed {gone} after {m['after']}")


def check_users(case, u, log, out, mix):
    if u["outcome"] != "completed":
        if u["before"] is not None or u["after"] is not None:
            fail(case, "users before and after of a pass that did not complete")
        return
    if mix[0] == "dry_run":
        x = DRY_USERS.search(out)
        numbers = [int(v) for v in x.groups()] if x else None
        want = [u["deleted"], u["kept"], u["exempt"], u["locked_out"]]
    else:
        x = [x for x in map(LOG_USRS.search, log) if x]
        numbers = [int(v) for v in x[-1].groups()] if x else None
        want = [u["deleted"], u["after"], u["exempt"], u["locked_out"]]
        if u["before"] is not None and u["before"] != u["deleted"] + u["kept"]:
            fail(case, "users before is not deleted + kept")
        if u["user_count_stored"] != u["after"]:
            fail(case, f"user count stored {u['user_count_stored']}, users after {u['after']}")
    if numbers != want:
        fail(case, f"users: the run says {numbers}, the record {want}")


DRY_ARCHIVE = re.compile(r"Archive (\S+): (\d+) msgs, (\d+) bytes would be")


def check_archive(case, m, files, before_size, out, mix):
    a = m["archive"]
    if ("-s" in mix[1].split()) != (a is not None):
        return fail(case, f"archive {a}")
    if a is None:
        return
    removed = m["removed"]
    if a["messages"] != removed["older"] + removed["dated_after_today"] + removed["by_count"]:
        fail(case, f"archive messages {a['messages']}, removed {removed}")
    if files["archive"] != a["path"]:
        return fail(case, f"archive {a['path']} is not the file named under files")
    if mix[0] == "dry_run":
        x = DRY_ARCHIVE.search(out)
        said = (os.path.basename(x.group(1)), int(x.group(2)), int(x.group(3))) if x else None
        if said != (os.path.basename(a["path"]), a["messages"], a["bytes"]):
            fail(case, f"the dry run says {said}, the record {a}")
    elif os.path.getsize(a["path"]) - before_size != a["bytes"]:
        fail(case, f"archive grew by {os.path.getsize(a['path']) - before_size}, record {a['bytes']}")


def check_line(case, record, mix, rc, out, err, log, work, archive_size):
    if record["format"] != 1 or record["program"] != "PELKARO":
        fail(case, "format or program")
    datetime.datetime.fromisoformat(record["start"])
    if not isinstance(record["seconds"], float) or record["seconds"] < 0:
        fail(case, f"seconds {record['seconds']!r}")
    if record["exit_code"] != rc:
        fail(case, f"exit code {record['exit_code']}, the run ended with {rc}")
    files = record["files"]
    if files["messages"] != os.path.join(work, "TENNISM.DEF"):
        fail(case, f"messages path {files['messages']}")
    alerts = [line for line in err.decode("cp437").splitlines() if line.startswith("!")]
    if ["! " + a for a in record["alerts"]] != alerts:
        fail(case, f"alerts {record['alerts']} against standard error {alerts}")
    if record["dry_run"] != ("-n" in mix[1].split()) or record["check"] != ("-check" in mix[1]):
        fail(case, "dry_run or check")
    m, u = record["messages"], record["users"]
    if m:
        check_messages(case, m, log, out, mix)
        check_archive(case, m, files, archive_size, out, mix)
    if u:
        check_users(case, u, log, out, mix)
    if record["findings"]:
        c = CHECK.search(out)
        said = 0 if not c or c.group(1) == "no problems" else 1 if c.group(1) == "1 problem" \
            else int(c.group(2))
        f = record["findings"]
        if f["problems"] != said or f["problems"] != sum(len(x["findings"]) for x in f["files"]):
            fail(case, f"check says {said}, the record {f['problems']}")
    if mix[0] == "fix":
        if record["repair"] is None or record["repair"]["outcome"] != "repaired":
            fail(case, f"repair {record['repair']}")
        elif record["repair"]["node_count"] != 2 or record["repair"]["join_security_level"] != 10:
            fail(case, "repair's answers")
    # A run refused before its phases (exit status 2) ran none of them.
    wants_messages = rc != 2 and any(w in mix[1].split() for w in ("-km", "-mm", "-r", "-fix"))
    if (m is not None) != (wants_messages and "-check" not in mix[1]):
        fail(case, f"messages is {m!r}")


def run_case(root, seed, mix):
    case = f"seed {seed} {mix[0]}"
    work = os.path.join(root, f"{seed}-{mix[0]}")
    os.makedirs(os.path.join(work, "WORK"))
    shape = ["--seed", str(seed), "--messages", str(150 + 97 * seed), "--users", str(40 + 9 * seed)]
    if mix[3]:
        shape.append("--damage")
    subprocess.run([MAKE_CONFERENCE, work] + shape, check=True, stdout=subprocess.DEVNULL)
    report = os.path.join(root, "all.jsonl")
    lines_before = len(open(report, "rb").read().splitlines()) if os.path.exists(report) else 0
    args = ["-m", "tennism.def"] + [
        {"U": "tennisu.def", "WORK": "WORK"}.get(w, w) for w in mix[1].split()]
    args += ["-l", "RUN.LOG", "-report", report]
    archives = [n for n in os.listdir(work) if re.match(r"TENNISM\.\d{3}$", n)]
    archive_size = sum(os.path.getsize(os.path.join(work, n)) for n in archives)
    p = subprocess.run([PELKARO] + args, cwd=work, input=mix[2].encode(), capture_output=True)
    with open(report, "rb") as f:
        lines = f.read().splitlines()
    if len(lines) != lines_before + 1:
        return fail(case, f"{len(lines) - lines_before} lines appended")
    try:
        record = json.loads(lines[-1].decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        return fail(case, f"not a JSON line: {e}")
    check_line(case, record, mix, p.returncode, p.stdout.decode("cp437"), p.stderr,
               log_lines(os.path.join(work, "RUN.LOG")), work, archive_size)
    return record


def main():
    root = tempfile.mkdtemp(prefix="report_lines.")
    runs = 0
    try:
        for seed in range(1, 5):
            for mix in MIXES:
                run_case(root, seed, mix)
                runs += 1
        # Every line of the shared report, once more, as a reader takes it.
        with open(os.path.join(root, "all.jsonl"), encoding="utf-8") as f:
            parsed = [json.loads(line) for line in f]
        if len(parsed) != runs:
            fail("all", f"{len(parsed)} lines for {runs} runs")
    finally:
        shutil.rmtree(root)
    for text in failures:
        print("FAIL:", text)
    print(f"report_lines: {runs} runs, {len(failures)} failures")
    return 1 if failures else 0


sys.exit(main())
