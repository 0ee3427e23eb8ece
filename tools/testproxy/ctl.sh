#!/usr/bin/env bash
# Starts or stops the build's test proxy (tinyproxy on loopback) as a detached daemon.
# Usage: tools/testproxy/ctl.sh start|stop PROXY_DIR
# PROXY_DIR (BUILD/testproxy, written by CMake) holds tinyproxy.conf and testproxy.env; the proxy
# writes tinyproxy.log (one "CONNECT host:port" request line per tunnel) and tinyproxy.pid there.
set -euo pipefail
ACTION="${1:?usage: ctl.sh start|stop PROXY_DIR}"
DIR="$(cd "${2:?usage: ctl.sh start|stop PROXY_DIR}" && pwd)"
# shellcheck source=/dev/null
source "$DIR/testproxy.env"
CONF="$DIR/tinyproxy.conf"
PIDFILE="$DIR/tinyproxy.pid"
LOG="$DIR/tinyproxy.log"
OUT="$DIR/tinyproxy.out"

DAEMON_MATCH="*tinyproxy*$CONF*"
# shellcheck source=tools/daemon-ctl.sh
source "$(dirname "${BASH_SOURCE[0]}")/../daemon-ctl.sh"

start() {
  stop
  command -v tinyproxy >/dev/null || { echo "tinyproxy is not installed (tools/setup.sh installs it)" >&2; return 1; }
  rm -f "$LOG"
  setsid tinyproxy -d -c "$CONF" >"$OUT" 2>&1 </dev/null &
  wait_started "test proxy" $! "$OUT" "$TEST_PROXY_PORT" || return 1
  echo "test proxy running (pid $(cat "$PIDFILE")) on 127.0.0.1:$TEST_PROXY_PORT, log $LOG"
}

case "$ACTION" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: ctl.sh start|stop PROXY_DIR" >&2; exit 2 ;;
esac
