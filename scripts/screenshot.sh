#!/usr/bin/env bash
# Starts the tray application on a virtual display with a throw-away home
# directory holding three stanzas aimed at 127.0.0.1, and saves a picture of
# its window to docs/screenshot.png.
#   scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin/ziruduz"
[ -x "$bin" ] || { echo "no $bin: build the application first" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill "${listener:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home" docs
# One reachable port, so that the picture shows both a reachable and a
# refused port.
python3 - "$work/port" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept(); c.close()
PY
listener=$!
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
open_port=$(cat "$work/port")
key=$(head -c 32 /dev/urandom | base64)
hmac=$(head -c 64 /dev/urandom | base64 -w0)
for stanza in "web 62201 tcp/$open_port,tcp/1 alice" "db 62202 tcp/$open_port,tcp/5432 bob" "lab 62203 tcp/$open_port,udp/53,tcp/1 carol"; do
  set -- $stanza
  cat >>"$work/home/.ziradova" <<RC
[$1]
SPA_SERVER 127.0.0.1
SPA_SERVER_PORT $2
SPA_SERVER_PROTO udp
ACCESS $3
ALLOW_IP 127.0.0.1
SPOOF_USER $4
KEY_BASE64 $key
HMAC_KEY_BASE64 $hmac

RC
done
chmod 600 "$work/home/.ziradova"

export XDG_RUNTIME_DIR="$work/run"; mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
export HOME="$work/home"
unset USERPROFILE

cat >"$work/shoot.sh" <<'SHOT'
#!/usr/bin/env bash
set -euo pipefail
"$BIN" >"$WORK/app.log" 2>&1 &
app=$!
# Wait for the window, then for the knocks and probes to settle.
for _ in $(seq 1 50); do
  wid=$(xdotool search --name '^Ziruduz$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "${wid:-}" ] || { echo "window did not appear" >&2; cat "$WORK/app.log" >&2; kill $app; exit 1; }
sleep 2
# Unfold the first card's ports (its fold button, in window coordinates).
xdotool mousemove --window "$wid" 35 216 click 1
xdotool mousemove --window "$wid" 390 540
sleep 1.5
import -window "$wid" "$OUT"
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
SHOT
chmod +x "$work/shoot.sh"
BIN="$bin" WORK="$work" OUT="docs/screenshot.png" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$work/shoot.sh"
echo "wrote docs/screenshot.png"
