#!/usr/bin/env python3
"""Fleet-mode timings against their floors, in one run (prints figures;
passes or fails nothing). As root, on loopback services with five sample
.deb packages, two root certificates and trusted sites (the stand-ins of
tests/standins play the crypto provider's tools):

  no-op apply   "apply" on a configured machine, with log uploads on and
                off, against two floors:
                  the query floor: one curl of the document and one
                  dpkg-query -W of the kit's packages (goal 1.5 with
                  uploads on);
                  the question floor: everything a no-op must ask, back to
                  back: curl of the document and the certificates, then the
                  tool runs the program makes itself (package database,
                  certificate list, trusted sites; recorded from a run with
                  strace);
  full apply    "apply" on a clean machine, with uploads on and off,
                against the sequential floor of fetching the same files with
                curl and installing the packages with dpkg -i one after
                another (goal 1.0).

Usage: [ROUNDS=5] bench/fleet_bench.py [BUILD_DIR]   (default ./build)
The sample packages are removed at the end."""

import ast
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "commands", "fleet"))
from fleet_support import KIT, PACKAGES, World, purge  # noqa: E402

CALL = re.compile(r'^(\d+)\s+(execve|clone3?|vfork|fork)\((.*)$')
RESUMED = re.compile(r'^(\d+)\s+<\.\.\. (execve|clone3?|vfork|fork) resumed>(.*)$')
RESULT = re.compile(r'= (-?\d+)(?: \w+.*)?$')
EXEC = re.compile(r'^"([^"]*)", (\[.*?\])')


def timed(args, env=None):
    start = time.perf_counter()
    proc = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, proc


def apply_once(world, work_times=None, env=None):
    """The run's wall time; its own account of the work (from reading the
    arguments to the report, so without start-up and the log upload's
    drain at exit) goes to work_times."""
    seconds, proc = timed([world.program, "apply", "--kit", KIT, "--json"], env or world.env())
    if proc.returncode != 0:
        sys.exit("apply failed (%d): %s" % (proc.returncode, proc.stdout.decode()[-500:]))
    if work_times is not None:
        work_times.append(json.loads(proc.stdout)["duration_seconds"])
    return seconds


def direct_children(trace):
    """The commands the traced program started itself, in order, as
    (program, argv): the first exec of each process whose parent is the
    program (a tool that execs another in its own process, as "dpkg -s"
    becomes dpkg-query, is one run; what a tool starts is its own)."""
    process = {}   # thread id -> its process
    parent = {}    # process -> the process that started it
    pending = {}   # thread id -> (call, text) of an unfinished call
    execed = set()
    root = None
    firsts = []    # (process, program, argv): parents may be known only later
    calls = []
    with open(trace) as f:
        for raw in f:
            line = raw.rstrip("\n")
            match = CALL.match(line)
            if match:
                tid, call, text = match.groups()
                if text.endswith("<unfinished ...>"):
                    pending[tid] = (call, text)
                    continue
            else:
                match = RESUMED.match(line)
                if not match or match.group(1) not in pending:
                    continue
                tid, call, rest = match.groups()
                call, text = pending.pop(tid)
                text = text.replace("<unfinished ...>", "") + rest
            if root is None:
                root = tid
                process[tid] = tid
            result = RESULT.search(text)
            if not result:
                continue
            value = int(result.group(1))
            if call == "execve":
                own = process.setdefault(tid, tid)
                if value != 0 or own in execed:
                    continue
                execed.add(own)
                found = EXEC.match(text)
                if found:
                    firsts.append((own, found.group(1), ast.literal_eval(found.group(2))))
            elif value > 0:
                child = str(value)
                mine = process.setdefault(tid, tid)
                if "CLONE_THREAD" in text:
                    process[child] = mine
                else:
                    process[child] = child
                    parent[child] = mine
    # A vforked child may exec before its parent's clone returns in the trace.
    for own, program, argv in firsts:
        if parent.get(own) == root:
            calls.append((program, argv))
    return calls


def tool_calls(world, work):
    """The commands one apply runs, recorded with strace."""
    trace = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-qq", "-s", "4096", "-e", "trace=execve,clone,clone3,vfork,fork",
                    "-o", trace, world.program, "apply", "--kit", KIT, "--json"], env=world.env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return direct_children(trace)


def replay(calls):
    env = dict(os.environ, LANG="C", LC_ALL="C")
    start = time.perf_counter()
    for program, argv in calls:
        subprocess.run([program] + list(argv[1:]), env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def fetched_urls(world):
    base = world.services.base
    urls = [base + "/api/resources/download/linux_deb_config.json"]
    if world.services.public_key:
        urls.append(urls[0] + ".sig")
    urls += [base + "/files/%s.deb" % name for name in PACKAGES]
    return urls + [base + "/files/root-one.cer", base + "/files/root-two.cer"]


def curl_all(world, folder):
    for url in fetched_urls(world):
        subprocess.run(["curl", "-sS", "--fail", "--cacert", world.services.ca, "-o",
                        os.path.join(folder, url.rsplit("/", 1)[1]), url], check=True)


def own_floor(world, work, calls):
    """The same downloads with curl, then the program's own commands of a
    full apply (apt for the control panel, the crypto tools' stand-ins)."""
    folder = os.path.join(work, "curl-own")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.perf_counter()
    curl_all(world, folder)
    elapsed = time.perf_counter() - start
    return elapsed + replay(calls)


def query_floor(world, work):
    """One curl of the document, then one read of the package database."""
    folder = os.path.join(work, "curl-doc")
    os.makedirs(folder, exist_ok=True)
    start = time.perf_counter()
    subprocess.run(["curl", "-sS", "--fail", "--cacert", world.services.ca, "-o",
                    os.path.join(folder, "config.json"), fetched_urls(world)[0]], check=True)
    subprocess.run(["dpkg-query", "-W"] + PACKAGES, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def question_floor(world, work, calls):
    """curl of the document and the certificates, then the no-op's own
    questions to the system (its recorded tool runs)."""
    folder = os.path.join(work, "curl-questions")
    os.makedirs(folder, exist_ok=True)
    urls = [u for u in fetched_urls(world) if not u.endswith(".deb")]
    start = time.perf_counter()
    for url in urls:
        subprocess.run(["curl", "-sS", "--fail", "--cacert", world.services.ca, "-o",
                        os.path.join(folder, url.rsplit("/", 1)[1]), url], check=True)
    return time.perf_counter() - start + replay(calls)


def full_floor(world, work):
    """curl every file apply fetches, then dpkg -i each package."""
    folder = os.path.join(work, "curl")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    start = time.perf_counter()
    curl_all(world, folder)
    for name in PACKAGES:
        subprocess.run(["dpkg", "-i", os.path.join(folder, name + ".deb")],
                       stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def clean(world):
    purge(PACKAGES)
    world.reset_crypto()


def main():
    if os.geteuid() != 0:
        sys.exit("run as root: it installs and removes sample packages")
    for tool in ("strace", "curl"):
        if not shutil.which(tool):
            sys.exit(tool + " is missing (scripts/setup.sh installs it)")
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build")
    program = os.path.join(build, "tools", "loopback", "orvant-installer-loopback")
    if not os.path.exists(program):
        sys.exit("build the loopback program first: cmake --build %s --target "
                 "orvant-installer-loopback" % build)
    rounds = int(os.environ.get("ROUNDS", "5"))
    work = tempfile.mkdtemp(prefix="fleet-bench-")
    world = World(os.path.join(work, "world"), program)
    quiet = os.path.join(work, "uploads-off.conf")
    with open(quiet, "w") as out:
        out.write("log_upload = off\n")
    envs = {"on": world.env(), "off": dict(world.env(), KAVREL_TEST_SETTINGS=quiet)}
    try:
        full = {"on": [], "off": []}
        noop = {"on": [], "off": []}
        full_work = {"on": [], "off": []}
        noop_work = {"on": [], "off": []}
        full_floors, own_floors, query_floors, question_floors = [], [], [], []
        # The commands each kind of run starts, recorded once, untimed.
        clean(world)
        full_calls = tool_calls(world, work)
        calls = tool_calls(world, work)
        for _ in range(rounds):
            # Alternate program and floor: the machine may be shared.
            for uploads in ("on", "off"):
                clean(world)
                full[uploads].append(apply_once(world, full_work[uploads], envs[uploads]))
            clean(world)
            full_floors.append(full_floor(world, work))
            clean(world)
            own_floors.append(own_floor(world, work, full_calls))
            clean(world)
            apply_once(world)
            for uploads in ("on", "off"):
                noop[uploads].append(apply_once(world, noop_work[uploads], envs[uploads]))
            query_floors.append(query_floor(world, work))
            question_floors.append(question_floor(world, work, calls))

        def line(name, runs, work_times, floors, goal, floor_text):
            r, w, f = (statistics.median(runs), statistics.median(work_times),
                       statistics.median(floors))
            print("%s: %.3f s (min %.3f), floor %.3f s (%s)\n"
                  "    ratio %.2f (goal <= %.1f); the run's own work (report's duration_seconds) "
                  "%.3f s, ratio %.2f; start-up and log upload at exit %.3f s" %
                  (name, r, min(runs), f, floor_text, r / f, goal, w, w / f, r - w))

        print("fleet bench: kit %s, 5 packages, 2 root certificates, 2 trusted sites; "
              "%d rounds, medians" % (KIT, rounds))

        def counted(recorded):
            counts = {}
            for program_path, _ in recorded:
                name = os.path.basename(program_path)
                counts[name] = counts.get(name, 0) + 1
            return "%d runs: %s" % (len(recorded), ", ".join("%s x%d" % kv for kv in sorted(counts.items())))

        certificates = len([u for u in fetched_urls(world) if u.endswith(".cer")])
        for uploads in ("on", "off"):
            line("no-op apply, uploads %s, against the query floor" % uploads, noop[uploads],
                 noop_work[uploads], query_floors, 1.5,
                 "curl of the document, one dpkg-query -W of %d packages" % len(PACKAGES))
            line("no-op apply, uploads %s, against the question floor" % uploads, noop[uploads],
                 noop_work[uploads], question_floors, 1.5,
                 "curl of the document and %d certificates, then %s" % (certificates, counted(calls)))
        downloads = len(fetched_urls(world))
        for uploads in ("on", "off"):
            line("full apply, uploads %s" % uploads, full[uploads], full_work[uploads], full_floors,
                 1.0, "curl x%d, dpkg -i x%d" % (downloads, len(PACKAGES)))
        line("full apply (uploads on) against its own commands", full["on"], full_work["on"],
             own_floors, 1.0, "curl x%d, then %s" % (downloads, counted(full_calls)))
    finally:
        clean(world)
        world.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
