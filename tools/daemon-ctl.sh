# What the control scripts of the test daemons (tools/testserver/ctl.sh, tools/testproxy/ctl.sh)
# share; sourced by them. Set first: PIDFILE (the daemon writes its pid there) and DAEMON_MATCH (a
# pattern that the daemon's command line matches, e.g. "*testserver/server.py*").

# True while the process is our daemon; a zombie waiting for its parent to reap it counts as gone,
# and a pid reused by another program is not ours to stop.
alive() {
  local state args
  state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
  args="$(ps -o args= -p "$1" 2>/dev/null)" || return 1
  # shellcheck disable=SC2053
  [[ "$state" != Z* && "$args" == $DAEMON_MATCH ]]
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

# wait_started NAME SPAWNED_PID OUTPUT PORT...: waits until the daemon just started (as SPAWNED_PID)
# has written its pid file and every port answers. On failure it shows the end of the daemon's
# OUTPUT file, stops it and returns 1.
wait_started() {
  local name="$1" spawned="$2" output="$3" port ready
  shift 3
  for _ in $(seq 100); do
    sleep 0.1
    # The ports are tried only once the daemon has written its pid file, after binding them: a port
    # in the ephemeral range tried while nothing listens can connect to itself, and then holds it.
    ready=0
    if running_pid >/dev/null; then
      ready=1
      for port in "$@"; do port_open "$port" || ready=0; done
    fi
    [ "$ready" = 1 ] && return 0
    alive "$spawned" || running_pid >/dev/null || break  # it died, e.g. a port was taken
  done
  echo "$name did not start; end of $output:" >&2
  tail -n 20 "$output" >&2
  stop
  if alive "$spawned"; then kill "$spawned"; fi
  return 1
}
