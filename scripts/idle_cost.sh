#!/usr/bin/env bash
# Measures what the tray application costs while nothing happens, beside a
# bare Qt Quick window built from the same Qt, on one virtual display:
#  - shown: three nodes open (knocked, checked), the window shown and still,
#    30 s that hold the nodes' first 55 s re-knocks, then 30 s that hold
#    their second ones;
#  - hidden: every switch turned off, the window closed to the tray, 30 s.
# For each: CPU ticks (utime+stime of /proc/PID/stat), CPU time summed over
# the threads' schedstat, and thread wake-ups (voluntary and involuntary
# context switches summed over /proc/PID/task/*/status), with the threads
# that woke most. The nodes knock a UDP listener and probe a closed TCP port,
# both on 127.0.0.1.
#   scripts/idle_cost.sh [BUILD_DIR]   (default: build)
#   IDLE_SECONDS=30 sets the length of each measured stretch.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ninja-tree.sh
build=${1:-build}
bin="$PWD/$build/bin/ziruduz"
[ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }
for tool in xvfb-run trayer xdotool xwininfo import cmake cc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run" "$work/bare"
chmod 700 "$work/run"

# The bare window: a QML Window with nothing in it, hidden on close like the
# application's window.
cat >"$work/bare/main.cpp" <<'CPP'
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window {
    width: 400; height: 550; visible: true; title: "Bare"; color: "#30124F"
    onClosing: (close) => { close.accepted = false; hide() }
})");
    return QGuiApplication::exec();
}
CPP
cat >"$work/bare/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(bare_window LANGUAGES CXX)
find_package(Qt6 REQUIRED COMPONENTS Gui Qml Quick)
add_executable(bare_window main.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick)
CMAKE
configure_ninja "$work/bare" "$work/bare/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/bare.log" 2>&1 &&
  cmake --build "$work/bare/build" -j 2 >>"$work/bare.log" 2>&1 ||
  { cat "$work/bare.log" >&2; exit 1; }

# A window manager's close request (WM_DELETE_WINDOW), as the [x] sends it.
cat >"$work/close.c" <<'C'
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    Display *d = XOpenDisplay(NULL);
    if (d == NULL || argc < 2)
        return 1;
    XEvent ev = {0};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = (Window)strtoul(argv[1], NULL, 0);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XCloseDisplay(d);
    return 0;
}
C
cc -O1 -o "$work/close_window" "$work/close.c" -lX11

# Snapshot of a process: one line per thread, "tid ctx cpu_ns name", after a
# first line "ticks <utime+stime>".
cat >"$work/snap.py" <<'PY'
import os, sys
pid = sys.argv[1]
with open(f"/proc/{pid}/stat") as f:
    fields = f.read().rsplit(")", 1)[1].split()
print("ticks", int(fields[11]) + int(fields[12]))
for tid in os.listdir(f"/proc/{pid}/task"):
    try:
        base = f"/proc/{pid}/task/{tid}"
        ctx = 0
        for line in open(base + "/status"):
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                ctx += int(line.split()[1])
        ns = int(open(base + "/schedstat").read().split()[0])
        name = open(base + "/comm").read().strip().replace(" ", "_")
        print(tid, ctx, ns, name)
    except OSError:
        pass
PY
# Figures between two snapshots: ticks, CPU %, wake-ups, busiest threads.
# Threads that ended in between are lost; threads that began count from 0.
cat >"$work/report.py" <<'PY'
import sys
def load(path):
    ticks, threads = 0, {}
    for line in open(path):
        parts = line.split()
        if parts[0] == "ticks":
            ticks = int(parts[1])
        else:
            threads[parts[0]] = (int(parts[1]), int(parts[2]), parts[3])
    return ticks, threads
label, before, after, seconds, hz = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
t0, a = load(before)
t1, b = load(after)
rows, wakes, ns = [], 0, 0
for tid, (ctx, cpu, name) in b.items():
    c0, n0, _ = a.get(tid, (0, 0, name))
    rows.append((ctx - c0, cpu - n0, name, tid))
    wakes += ctx - c0
    ns += cpu - n0
ticks = t1 - t0
print(f"{label}: {ticks} ticks ({ticks * 100.0 / hz / seconds:.3f}% CPU by ticks), "
      f"{ns / 1e9 / seconds * 100:.3f}% CPU by schedstat, {wakes} thread wake-ups, "
      f"{len(b)} threads, over {seconds:.0f} s")
pid = sys.argv[6]
for w, cpu, name, tid in sorted(rows, reverse=True)[:12]:
    if w or cpu:
        role = " main thread" if tid == pid else ""
        print(f"    {w:6d} wake-ups {cpu / 1e6:8.2f} ms  {name} ({tid}){role}")
PY

# Knock target: a UDP listener that logs each datagram's arrival time.
python3 - "$work/udp" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
with open(sys.argv[1] + ".port", "w") as f:
    f.write(str(s.getsockname()[1]))
while True:
    s.recv(4096)
    with open(sys.argv[1] + ".log", "a") as f:
        f.write(f"{time.time():.3f}\n")
PY
listener=$!
trap 'kill $listener 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/udp.port" ] && break; sleep 0.1; done
[ -s "$work/udp.port" ] || { echo "the UDP listener did not start" >&2; exit 1; }
udp_port=$(cat "$work/udp.port")
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
key=$(head -c 32 /dev/urandom | base64 -w0)
hmac=$(head -c 64 /dev/urandom | base64 -w0)
for name in web db lab; do
  cat >>"$work/home/.ziradova" <<RC
[$name]
SPA_SERVER 127.0.0.1
SPA_SERVER_PORT $udp_port
SPA_SERVER_PROTO udp
ACCESS tcp/$closed_port
ALLOW_IP 127.0.0.1
SPOOF_USER idle
KEY_BASE64 $key
HMAC_KEY_BASE64 $hmac

RC
done
chmod 600 "$work/home/.ziradova"

cat >"$work/run.sh" <<'RUN'
#!/usr/bin/env bash
set -euo pipefail
hz=$(getconf CLK_TCK)
secs=${IDLE_SECONDS:-30}
fail() { echo "$*" >&2; cat "$WORK/app.log" >&2; exit 1; }
knocks() { [ -f "$WORK/udp.log" ] && wc -l <"$WORK/udp.log" || echo 0; }
knocks_after() { [ -f "$WORK/udp.log" ] && awk -v t="$1" '$1 >= t' "$WORK/udp.log" | wc -l || echo 0; }
window_of() { # name
  local wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  echo "$wid"
}
mapped() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
measure() { # label seconds: both processes over the same stretch
  local label=$1 s=$2
  python3 "$WORK/snap.py" "$app" >"$WORK/app.before"
  python3 "$WORK/snap.py" "$bare" >"$WORK/bare.before"
  sleep "$s"
  python3 "$WORK/snap.py" "$app" >"$WORK/app.after"
  python3 "$WORK/snap.py" "$bare" >"$WORK/bare.after"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$WORK/report.py" "$label, ziruduz" "$WORK/app.before" "$WORK/app.after" "$s" "$hz" "$app"
  python3 "$WORK/report.py" "$label, bare window" "$WORK/bare.before" "$WORK/bare.after" "$s" "$hz" "$bare"
}

trayer --edge top --align right --widthtype pixel --width 200 --height 40 \
  --transparent false --SetDockType true >/dev/null 2>&1 &
tray=$!
"$BARE" >"$WORK/bare.run.log" 2>&1 &
bare=$!
"$BIN" >"$WORK/app.log" 2>&1 &
app=$!
trap 'kill $app $bare $tray 2>/dev/null || true' EXIT
wid=$(window_of Ziruduz); [ -n "$wid" ] || fail "the application's window did not appear"
bwid=$(window_of Bare); [ -n "$bwid" ] || fail "the bare window did not appear"
# Side by side, nothing covering either; the pointer off both.
xdotool windowmove "$bwid" 600 100
xdotool mousemove 1 1020

for _ in $(seq 1 300); do
  [ "$(knocks)" -ge 3 ] && [ "$(grep -c 'Connection refused' "$WORK/app.log")" -ge 3 ] && break
  sleep 0.1
done
[ "$(knocks)" -ge 3 ] || fail "the three start-up knocks did not arrive"
first=$(head -1 "$WORK/udp.log")
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "start-up knocks and checks done $(python3 -c "import time; print(f'{time.time() - $first:.1f}')") s after the first knock"

# Shown: stretches that end 2 s after the nodes' first and second 55 s
# re-knocks (the first one also pays for code run there the first time).
for round in first second; do
  n=$([ $round = first ] && echo 1 || echo 2)
  start=$(python3 -c "print($first + 55 * $n + 2 - $secs)")
  python3 -c "import time; time.sleep(max(0.0, $start - time.time()))"
  measure "shown, three nodes open, $round re-knocks" "$secs"
  echo "    knocks that arrived during the stretch: $(($(knocks_after "$start")))"
done

# Every switch off. A click on a switch toggles its node (the model logs
# "start_timer for N" or "closed for N"); each switch is clicked until its
# node reports closed, so a switch drawn in the wrong state still ends off.
# The switches of the first view, then the last one after scrolling down.
switches() { # centres of the switches in view, top to bottom
  import -window "$wid" -depth 8 rgb:"$WORK/shot.rgb"
  python3 - "$WORK/shot.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
w, rows = 400, {}
for i in range(0, len(data) - 2, 3):
    r, g, b = data[i], data[i + 1], data[i + 2]
    on = abs(r - 0x85) < 24 and abs(g - 0xB0) < 24 and b < 48
    off = 150 < r < 200 and abs(r - g) < 8 and abs(g - b) < 8
    y, x = divmod(i // 3, w)
    if (on or off) and 90 < y < 538 and x < 150:
        rows.setdefault(y, []).append(x)
cluster = []
for y in sorted(rows) + [None]:
    if cluster and (y is None or y > cluster[-1] + 4):
        if cluster[-1] - cluster[0] >= 30:  # a whole switch, not a cut one
            xs = [x for c in cluster for x in rows[c]]
            print((min(xs) + max(xs)) // 2, (cluster[0] + cluster[-1]) // 2)
        cluster = []
    if y is not None:
        cluster.append(y)
PY
}
switch_off() { # x y
  local lines state=""
  for _ in 1 2 3; do
    lines=$(grep -c 'closed for\|start_timer for' "$WORK/app.log" || true)
    xdotool mousemove --window "$wid" "$1" "$2" click 1 mousemove 1 1020
    for _ in $(seq 1 50); do
      [ "$(grep -c 'closed for\|start_timer for' "$WORK/app.log")" -gt "$lines" ] && break
      sleep 0.1
    done
    state=$(grep 'closed for\|start_timer for' "$WORK/app.log" | tail -1)
    sleep 0.5
    case $state in *"closed for"*) return 0 ;; esac
  done
  return 1
}
all_closed() {
  grep -o 'closed for [0-9]*\|start_timer for [0-9]*' "$WORK/app.log" |
    awk '{last[$3] = $1} END {n = 0; for (i in last) if (last[i] == "closed") n++; exit !(n == 3)}'
}
while read -r x y; do switch_off "$x" "$y" || fail "a switch did not turn off"; done < <(switches)
for _ in $(seq 1 10); do
  xdotool mousemove --window "$wid" 200 300 click 5 mousemove 1 1020
  sleep 0.3
done
sleep 1
last=$(switches | tail -1)
[ -n "$last" ] && switch_off $last || fail "no switch after scrolling down"
all_closed || fail "could not turn every switch off"
echo "switch clicks: $(grep -o 'closed for [0-9]*\|start_timer for [0-9]*' "$WORK/app.log" | tail -n +4 | tr '\n' ';')"

# Hidden: both windows closed to nothing on screen.
"$CLOSE" "$wid"
"$CLOSE" "$bwid"
for _ in $(seq 1 50); do
  mapped "$wid" || mapped "$bwid" || break
  sleep 0.1
done
! mapped "$wid" || fail "the application's window did not hide (no tray?)"
! mapped "$bwid" || fail "the bare window did not hide"
kill -0 "$app" || fail "the application ended on close"
sleep 5
hidden_start=$(python3 -c 'import time; print(time.time())')
measure "hidden, every switch off" "$secs"
echo "    knocks that arrived during the stretch: $(knocks_after "$hidden_start")"
RUN
chmod +x "$work/run.sh"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
unset USERPROFILE
BIN="$bin" BARE="$work/bare/build/bare_window" CLOSE="$work/close_window" WORK="$work" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$work/run.sh"
