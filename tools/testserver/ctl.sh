#!/usr/bin/env bash
# Starts or stops the build's local test server as a detached daemon.
# Usage: tools/testserver/ctl.sh start|stop BUILD_DIR
# Ports and folders come from BUILD_DIR/testserver.env (written by CMake).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ACTION="${1:?usage: ctl.sh start|stop BUILD_DIR}"
BUILD_DIR="$(cd "${2:?usage: ctl.sh start|stop BUILD_DIR}" && pwd)"
# shellcheck source=/dev/null
source "$BUILD_DIR/testserver.env"
PIDFILE="$BUILD_DIR/testserver.pid"
LOG="$BUILD_DIR/testserver.log"

# True while the process is our server; a zombie waiting for its parent to reap it counts as gone,
# and a pid reused by another program is not ours to stop.
alive() {
  local state args
  state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
  args="$(ps -o args= -p "$1" 2>/dev/null)" || return 1
  [[ "$state" != Z* && "$args" == *testserver/server.py* ]]
}

running_pid() {
  local pid
  pid="$(cat "$PIDFILE" 2>/dev/null)" || return 1
  alive "$pid" && echo "$pid"
}

stop() {
  local pid
  pid="$(running_pid)" || { rm -f "$PIDFILE"; return 0; }
  kill "$pid"
  for _ in $(seq 50); do
    alive "$pid" || { rm -f "$PIDFILE"; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$PIDFILE"
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  stop
  mkdir -p "$BUCKET"
  setsid python3 "$HERE/server.py" --root "$BUCKET" --certs "$CERTS" \
    --https-port "$TEST_HTTPS_PORT" --untrusted-port "$TEST_UNTRUSTED_PORT" --http-port "$TEST_HTTP_PORT" \
    --pidfile "$PIDFILE" >>"$LOG" 2>&1 </dev/null &
  local spawned=$!
  for _ in $(seq 100); do
    sleep 0.1
    if running_pid >/dev/null && port_open "$TEST_HTTPS_PORT" && port_open "$TEST_UNTRUSTED_PORT" &&
       port_open "$TEST_HTTP_PORT"; then
      echo "test server running (pid $(cat "$PIDFILE")), bucket $BUCKET"
      return 0
    fi
    alive "$spawned" || running_pid >/dev/null || break  # it died, e.g. a port was taken
  done
  echo "test server did not start; end of $LOG:" >&2
  tail -n 20 "$LOG" >&2
  stop
  if alive "$spawned"; then kill "$spawned"; fi
  return 1
}

case "$ACTION" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: ctl.sh start|stop BUILD_DIR" >&2; exit 2 ;;
esac
