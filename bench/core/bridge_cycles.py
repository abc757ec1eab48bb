#!/usr/bin/env python3
"""1,000 alternating start_core/stop_core calls through reda-bridge with the
stand-in core, against the same number of bare spawn-and-end cycles of the
stand-in measured in the same run. Every stop also reads the desktop's proxy
mode and switches the proxy off, so a second baseline adds two bare runs of
that tool per stop: the work the host cannot avoid. The host drops a start or stop that a later one
replaces while it still waits, so it may well do less than the baseline.
Afterwards the bridge must hold exactly what the last call asked for, with no
zombie and no leaked descriptor, and its core_health must say so."""
import json, os, select, signal, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
bridge = os.path.join(build, "bin", "reda-bridge")
core = os.path.join(build, "support", "stand-in-core")
# Absolute: the host never searches relative PATH entries.
fakes = os.path.abspath(os.path.join(build, "fakes"))
calls = 1000

tmp = tempfile.mkdtemp(prefix="reda-bench-")
os.makedirs(os.path.join(tmp, "run"))
env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(tmp, "run"), DIZOZE_ROVADE=core,
           PATH=fakes + ":/usr/bin:/bin")
for k in ("STAND_IN_RECORD", "FAKE_TOOL_LOG", "STAND_IN_MODE"):
    env.pop(k, None)
config = "mixed-port: 7890\n" * 20

def children(pid):
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    rest = f.read().rsplit(")", 1)[1].split()
                if int(rest[1]) == pid:
                    out.append((int(d), rest[0]))
            except OSError:
                pass
    return out

# Bare cycles: spawn the stand-in on the config, end it, wait. A core is
# ended the way the host must end one: started with SIGINT ignored and sent
# SIGINT until it takes, so it is never ended before it can take down what it
# set up (an ignored signal stays ignored across exec). Sent again every
# millisecond here, tighter than the host's 10 ms, so the baseline stays a
# floor.
cfg = os.path.join(tmp, "bare.yaml")
with open(cfg, "w") as f:
    f.write(config)
log = open(os.path.join(tmp, "bare.log"), "ab")
def bare_cycles(n):
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    t0 = time.perf_counter()
    for _ in range(n):
        p = subprocess.Popen([core, "-f", cfg], stdout=log, stderr=log, env=env)
        ended = select.poll()
        pidfd = os.pidfd_open(p.pid)
        ended.register(pidfd, select.POLLIN)
        while True:
            p.send_signal(signal.SIGINT)
            if ended.poll(1):
                break
        os.close(pidfd)
        p.wait()
    elapsed = time.perf_counter() - t0
    signal.signal(signal.SIGINT, previous)
    return elapsed
bare = bare_cycles(calls)
t0 = time.perf_counter()
for _ in range(calls // 2):
    subprocess.run([os.path.join(fakes, "gsettings"), "get", "org.gnome.system.proxy", "mode"], env=env,
                   stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(fakes, "gsettings"), "set", "org.gnome.system.proxy", "mode", "none"], env=env)
work = bare_cycles(calls // 2) + time.perf_counter() - t0

# The host's tool runs are noted, to check afterwards that nothing of the
# calls' work came after the point taken as settled.
tool_log = os.path.join(tmp, "tools.log")
proc = subprocess.Popen([bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(env, FAKE_TOOL_LOG=tool_log),
                        text=True)
def tool_runs():
    try:
        with open(tool_log) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []
fds_before = len(os.listdir(f"/proc/{proc.pid}/fd"))
t0 = time.perf_counter()
for i in range(calls):
    cmd = {"command": "start_core", "args": {"config": config}} if i % 2 == 0 else {"command": "stop_core"}
    proc.stdin.write(json.dumps(cmd) + "\n")
    proc.stdin.flush()
    proc.stdout.readline()
def ask(command):
    proc.stdin.write(json.dumps({"command": command}) + "\n")
    proc.stdin.flush()
    return json.loads(proc.stdout.readline())["resolve"]
# The run is settled when the host has done what the last call asked: no
# core and no proxy tool left running (the last call was a stop), and its
# core_health saying idle. The host's worker passes from one order to the
# next within microseconds, so two looks in a row that find it so are taken,
# not one that may fall between two orders. The deadline only keeps a broken
# host from holding the bench forever; reaching it is reported, not measured.
def settled():
    return not children(proc.pid) and ask("core_health")["state"] == "idle"
deadline = time.time() + 120
looks = 0
while looks < 2 and time.time() < deadline:
    looks = looks + 1 if settled() else 0
    if looks < 2:
        time.sleep(0.001)
bridged = time.perf_counter() - t0
runs_at_settle = len(tool_runs())
left = children(proc.pid)
fd_dir = f"/proc/{proc.pid}/fd"
fd_targets = sorted(os.readlink(os.path.join(fd_dir, f)) for f in os.listdir(fd_dir))
fds_after = len(fd_targets)
# The host's own account of the core must agree: the last call was a stop.
health = ask("core_health")
proc.stdin.close()
proc.wait()
# At the end of its input the host runs its exit sequence, which switches the
# proxy off twice (a read and a switch each): anything more came late.
late = len(tool_runs()) - runs_at_settle - 4
if looks < 2:
    print("reda-bridge did not settle within 120 s: no figure")
    print(f"children left: {len(left)}; core_health: {health['state']}")
    sys.exit(1)

print(f"bare spawn-and-end cycles ({calls}): {bare:.2f} s")
print(f"bare cycles ({calls // 2}) plus two proxy-tool runs per stop ({calls}): {work:.2f} s")
print(f"reda-bridge {calls} alternating calls until settled: {bridged:.2f} s")
print(f"ratio bridge/bare cycles: {bridged / bare:.2f} (goal <= 1.5)")
print(f"ratio bridge/(cycles + proxy-tool runs): {bridged / work:.2f}")
print(f"children left after the last stop: {len(left)} (zombies: {sum(1 for _, s in left if s == 'Z')})")
print(f"descriptors before/after: {fds_before}/{fds_after} {fd_targets if fds_after != fds_before else ''}")
print(f"core_health after the last stop: {health['state']} ({'agrees' if health['state'] == 'idle' else 'DISAGREES'})")
print(f"tool runs after the point taken as settled, beyond the exit's: {late}"
      f" ({'none' if late == 0 else 'SETTLED TOO EARLY'})")
