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

DAEMON_MATCH="*testserver/server.py*"
# shellcheck source=tools/daemon-ctl.sh
source "$HERE/../daemon-ctl.sh"

start() {
  stop
  mkdir -p "$BUCKET"
  setsid python3 "$HERE/server.py" --root "$BUCKET" --certs "$CERTS" \
    --https-port "$TEST_HTTPS_PORT" --untrusted-port "$TEST_UNTRUSTED_PORT" --http-port "$TEST_HTTP_PORT" \
    --pidfile "$PIDFILE" >>"$LOG" 2>&1 </dev/null &
  wait_started "test server" $! "$LOG" "$TEST_HTTPS_PORT" "$TEST_UNTRUSTED_PORT" "$TEST_HTTP_PORT" || return 1
  echo "test server running (pid $(cat "$PIDFILE")), bucket $BUCKET"
}

case "$ACTION" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: ctl.sh start|stop BUILD_DIR" >&2; exit 2 ;;
esac
