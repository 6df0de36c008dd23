#!/usr/bin/env python3
"""Key-to-screen times of zirpa's panel playing through ALSA on PulseAudio.

    bench/key_latency.py [build-dir] [rounds]

Starts a PulseAudio daemon of its own (a null sink, a private runtime folder,
ended at the close), runs the panel on examples/endless.ay in a tmux session of
80x13 and reads the screen back with capture-pane. It prints min, median and max
in ms for:

  - h pressed 0.05 s after c resumes from a pause of 1 s;
  - h pressed 0.05 s after x plays again after a stop of 1 s;
  - h pressed while playing;
  - v, then q, pressed while the sink is suspended and takes no sound
    (the time until the panel shows "stopped", and until the program ends).

The figures include tmux's own delay in passing keys and screens (a few ms).
They are measurements, not a test: the suite's Pulse tests check the same
behaviour by state, not by time. Needs pulseaudio, pactl and tmux.
"""
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
zirpa = os.path.abspath(os.path.join(build, "tty", "zirpa"))
tune = os.path.abspath(os.path.join(build, "examples", "endless.ay"))

home = tempfile.mkdtemp(prefix="zirpa-latency-")
for sub in ["home", "runtime", "home/.config", "home/.config/pulse"]:
    os.mkdir(os.path.join(home, sub), 0o700)
# No client may start a server of its own beside this one.
with open(home + "/home/.config/pulse/client.conf", "w") as f:
    f.write("autospawn = no\n")
with open(home + "/asound.conf", "w") as f:
    f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
socket_path = home + "/runtime/native"
client = {"HOME": home + "/home", "PULSE_RUNTIME_PATH": home + "/runtime",
          "PULSE_SERVER": "unix:" + socket_path, "ALSA_CONFIG_PATH": home + "/asound.conf"}
env = dict(os.environ, **client)

server = subprocess.Popen(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
                           "--load=module-null-sink",
                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
session = "zirpa-latency-%d" % os.getpid()


def screen():
    return subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                          capture_output=True, text=True).stdout.split("\n")


def status_row():
    rows = screen()
    return rows[7] if len(rows) > 7 else ""


def wait(test, limit=20.0):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if test():
            return time.monotonic()
        time.sleep(0.002)
    return None


def key(name):
    subprocess.run(["tmux", "send-keys", "-t", session, name], check=True)


def status_is(text):
    return lambda: status_row()[12:19] == text


def suspend(on):
    subprocess.run(["pactl", "suspend-sink", "null", "1" if on else "0"], env=env, check=True)


def press_h():
    """ms from h to the high-speed flag shown flipped."""
    was_on = status_row()[45:48] == "on "
    start = time.monotonic()
    key("h")
    end = wait(lambda: (status_row()[45:48] == "on ") != was_on)
    return None if end is None else (end - start) * 1000


def timed(name, test):
    start = time.monotonic()
    key(name)
    end = wait(test, 10)
    return None if end is None else (end - start) * 1000


try:
    if wait(lambda: os.path.exists(socket_path), 10) is None:
        sys.exit("the sound server did not start")
    time.sleep(0.3)
    words = []
    for name, value in client.items():
        words += ["-e", "%s=%s" % (name, value)]
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "80", "-y", "13"] + words +
                   ["sh", "-c", '"$0" -A 0 "$1"; echo "[ended]"; sleep 60', zirpa, tune], check=True)
    if wait(status_is("playing")) is None:
        sys.exit("the panel did not start playing: %r" % screen())
    time.sleep(3)

    figures = {"h 0.05 s after c (resume)": [], "h 0.05 s after x (play after a stop)": [],
               "h while playing": [], "v while the sink is suspended": [],
               "q while the sink is suspended": []}
    for _ in range(rounds):
        key("c"); wait(status_is("paused ")); time.sleep(1)
        key("c"); wait(status_is("playing")); time.sleep(0.05)
        figures["h 0.05 s after c (resume)"].append(press_h())
        key("v"); wait(status_is("stopped")); time.sleep(1)
        key("x"); wait(status_is("playing")); time.sleep(0.05)
        figures["h 0.05 s after x (play after a stop)"].append(press_h())
        time.sleep(2)
        figures["h while playing"].append(press_h())
        suspend(True); time.sleep(0.5)
        figures["v while the sink is suspended"].append(timed("v", status_is("stopped")))
        suspend(False); time.sleep(0.3)
        key("x"); wait(status_is("playing")); time.sleep(2)
    suspend(True); time.sleep(0.5)
    figures["q while the sink is suspended"].append(
        timed("q", lambda: any("[ended]" in row for row in screen())))
    suspend(False)

    for name, values in figures.items():
        if any(v is None for v in values):
            print("%-38s no effect within the wait" % name)
            continue
        values.sort()
        print("%-38s min %5.0f  median %5.0f  max %5.0f ms  (%d)" %
              (name, values[0], values[len(values) // 2], values[-1], len(values)))
finally:
    subprocess.run(["tmux", "kill-session", "-t", session], stderr=subprocess.DEVNULL)
    server.terminate()
    server.wait()
