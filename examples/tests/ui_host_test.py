#!/usr/bin/env python3
"""The example UI host: bad arguments end it with 2; on the two simulated boards, offscreen, its
--screens run grabs every page and window at its size with live figures, releases the manager
and unloads the library, and leaves no process, named object, folder or registration behind;
a live run interrupted ends with 1, keeps its files and leaves nothing either.

Usage: ui_host_test.py <example_ui_host>
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    # Debian's Pillow lives beside the system's interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit("ui_host_test: Pillow is needed (python3-pil, scripts/packages/ui-host.list)")

from scope import left_in_scope

# Short waits, as settings: the first picture after a second of audio, a window taken after two
# of its refreshes or 1.5 s, a chart after twenty, the sensors' second picture 2.5 s after the first
# once it shows other figures. Charts and sensors wait as long as a busy machine takes to draw
# them, up to a minute.
TIMES = {"TARN_UI_HOST_START_MS": "1000", "TARN_UI_HOST_SETTLE_MS": "1500",
         "TARN_UI_HOST_LATER_MS": "2500", "TARN_UI_HOST_PAGE_MS": "200",
         "TARN_UI_HOST_TRACE_REFRESHES": "20", "TARN_UI_HOST_SLOW_LIMIT_MS": "60000"}

BAD_ARGUMENTS = [
    ["--platform", "nowhere"],
    ["--platform"],
    ["--screens", ""],
    ["--colour", "blue"],
]

# Pictures every dspcards run must hold: the sheet's pages and a window of each kind.
EXPECTED = [
    "tarn-properties-formats-sync", "tarn-properties-timecode",
    "board-monitoring-board4811", "board-monitoring-board4811-later",
    "board-monitoring-board4812", "tarn-monitoring", "i-o-status", "tarn-input-check",
    "tarn-dsp-load-board4811-fx-in", "tarn-pci-meter-board4811-fx-in", "debug-graph",
    "tarn-playback-statistics", "tarn-profiling",
]
# Windows the platform does not have, and the reasons their disabled entries give.
NOT_OPENED = {
    "Host Insert Load": "not offered",
    "Core Load (real-time core)": "not offered: no real-time core",
    "Plug-in Worker Load": "not offered: no plug-in workers",
    "Event Logger": "not offered: the engine keeps no event log",
}


class Done:
    def __init__(self, pid, returncode, stdout, stderr):
        self.pid, self.returncode, self.stdout, self.stderr = pid, returncode, stdout, stderr


def run(host, args, env, limit=300):
    with subprocess.Popen([host, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as process:
        try:
            stdout, stderr = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, stderr = process.communicate()
    sys.stdout.write(stdout)
    sys.stderr.write(stderr)
    return Done(process.pid, process.returncode, stdout, stderr)


def bad_arguments(host, env):
    faults = []
    for args in BAD_ARGUMENTS:
        done = run(host, args, env, 30)
        if done.returncode != 2 or "usage:" not in done.stderr:
            faults.append(f"{args}: exit {done.returncode}, not 2 with the usage")
    return faults


def no_temporary_folder(host, env):
    """A TMPDIR that names no folder: exit 2, said under the host's own name."""
    out = tempfile.mkdtemp(prefix="ui-host-out-")
    try:
        not_a_folder = os.path.join(out, "file")
        with open(not_a_folder, "w", encoding="utf-8"):
            pass
        env = {k: v for k, v in env.items() if k != "TARN_REGISTRY_DIR"}
        done = run(host, ["--platform", "dspcards", "--out", out],
                   dict(env, TMPDIR=not_a_folder, QT_QPA_PLATFORM="offscreen"), 60)
        if done.returncode != 2 or not done.stderr.startswith("example_ui_host: no registry"):
            return [f"no temporary folder: exit {done.returncode}, not 2 with the host's name"]
        return []
    finally:
        shutil.rmtree(out, ignore_errors=True)


def index_entries(folder):
    """(title, file, width, height, answer) of each entry of index.html."""
    with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
        html = f.read()
    entries = []
    for block in re.findall(r'<div class="shot">(.*?)</div>', html, re.S):
        title = re.search(r"<h2>(.*?)</h2>", block).group(1)
        image = re.search(r'<img src="([^"]+)" width="(\d+)" height="(\d+)"', block)
        answer = re.search(r'<p class="answer">(.*?)</p>', block)
        entries.append((title, image.group(1) if image else None,
                        int(image.group(2)) if image else 0, int(image.group(3)) if image else 0,
                        answer.group(1) if answer else None))
    return entries


def legend_square(image, x, y, colour):
    """Whether (x, y) lies in a solid block of `colour` (a legend's box, not a trace)."""
    w, h = image.size
    across = sum(1 for dx in range(-5, 6) if 0 <= x + dx < w and image.getpixel((x + dx, y)) == colour)
    down = sum(1 for dy in range(-5, 6) if 0 <= y + dy < h and image.getpixel((x, y + dy)) == colour)
    return across >= 7 and down >= 7


def probes(folder):
    faults = []
    # Traces: the legends' colours drawn outside their boxes.
    monitoring = Image.open(os.path.join(folder, "tarn-monitoring.png")).convert("RGB")
    colours = {(255, 128, 64), (0, 128, 0)}
    # Traces over several refreshes span columns; a point or two of them hardly any.
    columns = {x for x in range(monitoring.size[0]) for y in range(monitoring.size[1])
               if monitoring.getpixel((x, y)) in colours
               and not legend_square(monitoring, x, y, monitoring.getpixel((x, y)))}
    if len(columns) < 40:
        faults.append(f"Tarn Monitoring's traces span {len(columns)} columns, not 40")
    # The sensors: text in each line, and other figures seconds later.
    first = Image.open(os.path.join(folder, "board-monitoring-board4811.png")).convert("RGB")
    later = Image.open(os.path.join(folder, "board-monitoring-board4811-later.png")).convert("RGB")
    w, h = first.size
    dark_rows = sum(1 for y in range(24, h) if any(sum(first.getpixel((x, y))) < 150
                                                   for x in range(w)))
    if dark_rows < 40:
        faults.append(f"the sensor lines hold little text ({dark_rows} rows)")
    changed = sum(1 for x in range(w) for y in range(24, h)
                  if first.getpixel((x, y)) != later.getpixel((x, y)))
    if changed == 0:
        faults.append("the sensors' two pictures seconds apart are the same")
    # Lamps: the I/O status lights a presence lamp where a card answers its signal present
    # (MADI on the first board's card, the first pairs on the second's AES/EBU card): lit lamps
    # in each block.
    status = Image.open(os.path.join(folder, "i-o-status.png")).convert("RGB")
    lit = [(x, y) for x in range(status.size[0]) for y in range(status.size[1])
           if status.getpixel((x, y))[1] > 180 and status.getpixel((x, y))[0] < 120
           and status.getpixel((x, y))[2] < 120]
    halves = {y * 2 // status.size[1] for _, y in lit}
    if halves != {0, 1}:
        faults.append(f"the I/O status lights no presence lamp in each board's block ({halves})")
    return faults


def screens(host, env):
    faults = []
    out = tempfile.mkdtemp(prefix="ui-host-out-")
    shots = tempfile.mkdtemp(prefix="ui-host-shots-")
    registry = tempfile.mkdtemp(prefix="ui-host-registry-")
    env = dict(env, TARN_REGISTRY_DIR=registry, QT_QPA_PLATFORM="offscreen", **TIMES)
    try:
        done = run(host, ["--platform", "dspcards", "--out", out, "--screens", shots], env)
        if done.returncode != 0:
            faults.append(f"exit code {done.returncode}")
        # The periods lost while the boards started are not the run's.
        for line in ("manager: released, the library unloaded", "summary:",
                     "  platform dspcards", "  lost periods           none", "done"):
            if line not in done.stdout.splitlines():
                faults.append(f"no line {line!r}")
        folder = os.path.join(shots, "dspcards")
        entries = index_entries(folder) if os.path.exists(os.path.join(folder, "index.html")) else []
        if not entries:
            faults.append("no index.html with entries")
        files = {}
        for title, file, width, height, answer in entries:
            if file is None:
                continue
            files[file[:-4]] = title
            path = os.path.join(folder, file)
            if not os.path.exists(path):
                faults.append(f"{title}: {file} is missing")
                continue
            size = Image.open(path).size
            if size != (width, height) or width < 40 or height < 20:
                faults.append(f"{title}: {file} is {size}, index.html says {(width, height)}")
        for name in EXPECTED:
            if name not in files:
                faults.append(f"no picture {name}.png")
        answers = {title: answer for title, _, _, _, answer in entries if answer}
        for title, answer in NOT_OPENED.items():
            if not (answers.get(title) or "").startswith(answer):
                faults.append(f"{title}: answer {answers.get(title)!r}, not {answer}")
        if not faults:
            faults += probes(folder)
        for name in ("played.wav", "recorded.wav", "engine.log"):
            if not os.path.exists(os.path.join(out, name)):
                faults.append(f"no {name} in the output folder")
        faults += left_in_scope(env["TARN_IPC_PREFIX"])
        # The boards' folder is named after the host's process; the registrations are gone.
        boards = os.path.join(tempfile.gettempdir(), f"example_ui_host-cards-{done.pid}")
        if os.path.exists(boards):
            faults.append(f"folder left: {boards}")
            shutil.rmtree(boards, ignore_errors=True)
        for root, _, names in os.walk(registry):
            for name in names:
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                # The library's unregistering leaves its type library's keys (its own fault,
                # not the host's): the classes' registrations must go.
                section = ""
                for line in text.splitlines():
                    if line.startswith("["):
                        section = line
                    elif ("libtarn" in line or "Tarn.Manager" in line) and \
                            "\\TypeLib\\" not in section:
                        faults.append(f"a registration is left in {section}: {line.strip()}")
    finally:
        shutil.rmtree(out, ignore_errors=True)
        shutil.rmtree(registry, ignore_errors=True)
        if faults:
            print(f"ui_host_test: the pictures are kept in {shots}")
        else:
            shutil.rmtree(shots, ignore_errors=True)
    return faults


def interrupted(host, env):
    """A live run interrupted once its window is open: exit 1, its files kept, nothing left."""
    faults = []
    out = tempfile.mkdtemp(prefix="ui-host-out-")
    env = dict(env, QT_QPA_PLATFORM="offscreen")
    try:
        with subprocess.Popen([host, "--platform", "dspcards", "--out", out], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            lines = []
            for line in process.stdout:
                lines.append(line)
                if line.startswith("window: open"):
                    process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=120)
            except subprocess.TimeoutExpired:
                process.kill()
                faults.append("the interrupt did not end the run")
            sys.stdout.write("".join(lines))
            sys.stderr.write(process.stderr.read())
        if process.returncode != 1:
            faults.append(f"interrupted: exit code {process.returncode}, not 1")
        if "interrupted\n" not in lines:
            faults.append("interrupted: no line 'interrupted'")
        for name in ("played.wav", "engine.log"):
            if not os.path.exists(os.path.join(out, name)):
                faults.append(f"interrupted: {name} was not kept")
        faults += [f"interrupted: {f}" for f in left_in_scope(env["TARN_IPC_PREFIX"])]
        boards = os.path.join(tempfile.gettempdir(), f"example_ui_host-cards-{process.pid}")
        registry = os.path.join(tempfile.gettempdir(), f"example_ui_host-{process.pid}-registry")
        for folder in (boards, registry):
            if os.path.exists(folder):
                faults.append(f"interrupted: folder left: {folder}")
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return faults


def main():
    host = sys.argv[1]
    env = dict(os.environ, TARN_IPC_PREFIX=f"ui-host-test.{os.getpid()}")
    faults = bad_arguments(host, env)
    faults += no_temporary_folder(host, env)
    faults += screens(host, env)
    faults += interrupted(host, env)
    for fault in faults:
        print(f"ui_host_test: FAILED: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
