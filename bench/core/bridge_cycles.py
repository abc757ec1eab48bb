#!/usr/bin/env python3
"""1,000 alternating start_core/stop_core calls through reda-bridge with the
stand-in core, against the same number of bare spawn-and-end cycles of the
stand-in measured in the same run. Afterwards the bridge must hold exactly
what the last call asked for, with no zombie and no leaked descriptor."""
import json, os, signal, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/linux"
bridge = os.path.join(build, "bin", "reda-bridge")
core = os.path.join(build, "support", "stand-in-core")
fakes = os.path.join(build, "fakes")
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

# Bare cycles: spawn the stand-in on the config, end it, wait.
cfg = os.path.join(tmp, "bare.yaml")
with open(cfg, "w") as f:
    f.write(config)
log = open(os.path.join(tmp, "bare.log"), "ab")
t0 = time.perf_counter()
for _ in range(calls // 2):
    p = subprocess.Popen([core, "-f", cfg], stdout=log, stderr=log, env=env)
    p.send_signal(signal.SIGTERM)
    p.wait()
bare = time.perf_counter() - t0

proc = subprocess.Popen([bridge], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
fds_before = len(os.listdir(f"/proc/{proc.pid}/fd"))
t0 = time.perf_counter()
for i in range(calls):
    cmd = {"command": "start_core", "args": {"config": config}} if i % 2 == 0 else {"command": "stop_core"}
    proc.stdin.write(json.dumps(cmd) + "\n")
    proc.stdin.flush()
    proc.stdout.readline()
# The last call was a stop: the run is settled once no child is left.
deadline = time.time() + 60
while time.time() < deadline and children(proc.pid):
    time.sleep(0.002)
bridged = time.perf_counter() - t0
time.sleep(0.05)  # let the last worker thread finish returning
left = children(proc.pid)
fds_after = len(os.listdir(f"/proc/{proc.pid}/fd"))
proc.stdin.close()
proc.wait()

print(f"bare spawn-and-end cycles ({calls // 2}): {bare:.2f} s")
print(f"reda-bridge {calls} alternating calls until settled: {bridged:.2f} s")
print(f"ratio bridge/bare: {bridged / bare:.2f} (goal <= 1.5)")
print(f"children left after the last stop: {len(left)} (zombies: {sum(1 for _, s in left if s == 'Z')})")
print(f"descriptors before/after: {fds_before}/{fds_after}")
