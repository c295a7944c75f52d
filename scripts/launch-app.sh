#!/usr/bin/env bash
# Starts OreloManager against the local maker's service, as run-app.sh and the desktop entry it
# registers both do (under Xvfb when there is no display).
# Usage: scripts/launch-app.sh /path/to/orelo-service /path/to/OreloManager [arguments for the program…]
#
# Without ORELO_SERVICE_URL the program talks to a service of its own: orelo-service with its data
# under the user's data folder, on a loopback port that stays the same from start to start (the
# first start takes a free one and remembers it), so a browser's permission for the address and an
# open billing page keep working. A service that another start left running is used as it is, and
# the service stays up while any start's program runs: the window that stays open may be another
# start's than the one that brought the service up (two starts at once, or a second start while
# the window is open, which hands its arguments to that window as the program's own second start
# does). The start whose program ends last stops it. With ORELO_SERVICE_URL set, that service is
# used and none is started.
set -euo pipefail

service_exe="${1:?usage: $0 /path/to/orelo-service /path/to/OreloManager [arguments…]}"
program="${2:?usage: $0 /path/to/orelo-service /path/to/OreloManager [arguments…]}"
shift 2

# The program and what it starts (a browser, say) do not hold the users' lock (descriptor 8): only
# this script does. Closed for the program alone, not around this function: a stop signal's trap
# runs while the function is still under way, and must find the lock open to let the service go.
start_program() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" = Linux ]; then
    xvfb-run -a -s "-screen 0 1600x1000x24" "$program" "$@" 8>&-
  else
    "$program" "$@" 8>&-
  fi
}

if [ -n "${ORELO_SERVICE_URL:-}" ]; then
  status=0
  start_program "$@" || status=$?
  exit "$status"
fi

data="${XDG_DATA_HOME:-$HOME/.local/share}/OreloManager/service"
mkdir -p "$data"
chmod 700 "$data"
# The port the local service listens on, kept from start to start.
port_record="$data/port"
# "<pid> <port>" of the service a start left running for its window.
running_record="$data/service.pid"

# The port of a service of ours that runs now, if there is one.
running_port() {
  local pid port
  [ -s "$running_record" ] || return 1
  read -r pid port < "$running_record" || true
  [[ "$pid" =~ ^[0-9]+$ && "$port" =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # The number may have gone to another program since: it must be a service on this data folder.
  if [ -r "/proc/$pid/cmdline" ]; then
    tr '\0' ' ' < "/proc/$pid/cmdline" | grep -qF -- "--data-dir $data " || return 1
  else
    ps -p "$pid" -o args= 2>/dev/null | grep -qF -- "--data-dir $data" || return 1
  fi
  echo "$port"
}

# A service that another start is bringing up at the same moment shows up in a moment.
wait_for_running_port() {
  for _ in $(seq 1 100); do
    running_port && return 0
    sleep 0.05
  done
  return 1
}

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    # Only the record of this start's service goes.
    if [ -s "$running_record" ] && [ "$(cut -d' ' -f1 "$running_record")" = "$service_pid" ]; then
      rm -f "$running_record"
    fi
  fi
}

# Every start holds a shared lock on this file (descriptor 8) while its program runs: the service
# is in use as long as anyone holds it.
users_lock="$data/users.lock"
using=""

# After this start's program ended: the service goes when no other start's program uses it.
# shellcheck disable=SC2317 # run by the EXIT trap
leave_service() {
  [ -n "$using" ] || return 0
  using=""
  # Under the start lock, so that no start takes the service up while it is being stopped.
  exec 9>>"$data/launch.lock"
  flock 9 || true
  if flock -xn 8; then
    local pid port
    if port="$(running_port)"; then
      read -r pid _ < "$running_record" || true
      if [ "$pid" = "$service_pid" ]; then
        stop_service
      else
        # Another start brought it up and has ended since: not our child, so it is watched
        # until it is gone (a process that has ended has no command line to match).
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 600); do
          running_port >/dev/null || break
          sleep 0.05
        done
        rm -f "$running_record"
      fi
    fi
  fi
  exec 8>&- 9>&-
}

# Starts the service on 127.0.0.1:$1 (0: a free port); prints the port it took.
start_service() {
  local port_file
  port_file="$(mktemp)"
  rm -f "$port_file"
  # Its own output goes where this script's errors go: this function's output is the port. It
  # does not hold the start lock (descriptor 9) or a user's lock (8) for its whole run.
  "$service_exe" --listen "127.0.0.1:$1" --data-dir "$data" --port-file "$port_file" >&2 8>&- 9>&- &
  service_pid=$!
  for _ in $(seq 1 600); do
    [ -s "$port_file" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      wait "$service_pid" 2>/dev/null || true
      service_pid=""
      rm -f "$port_file"
      return 1
    fi
    sleep 0.05
  done
  if [ ! -s "$port_file" ]; then
    stop_service
    service_pid=""
    rm -f "$port_file"
    return 1
  fi
  cat "$port_file"
  rm -f "$port_file"
}

# Two starts at the same moment: one brings the service up while the other waits, then finds it
# running and uses it.
exec 9>>"$data/launch.lock"
locked=""
if command -v flock >/dev/null && flock 9; then
  locked=1
fi

port=""
if ! port="$(running_port)"; then
  remembered=""
  if [ -s "$port_record" ]; then
    remembered="$(cat "$port_record")"
    [[ "$remembered" =~ ^[0-9]+$ ]] || remembered=""
  fi
  trap stop_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # start_service runs in this shell (not a subshell) so that its process stays ours to stop.
  port_file_out="$(mktemp)"
  if start_service "${remembered:-0}" > "$port_file_out"; then
    port="$(cat "$port_file_out")"
  elif [ -z "$locked" ] && port="$(wait_for_running_port)"; then
    # Another start got there first: its service is the one to use.
    :
  elif [ -n "$remembered" ] && start_service 0 > "$port_file_out"; then
    # Another program holds the remembered port: this start's service takes a free one, and the
    # next start tries the remembered one again. The sign-in stays good: the program knows the
    # service again by what it says it is.
    port="$(cat "$port_file_out")"
    echo "orelo-service: port $remembered is held by another program; the local service listens on $port for this start" >&2
  else
    rm -f "$port_file_out"
    echo "orelo-service did not start" >&2
    exit 1
  fi
  rm -f "$port_file_out"
  if [ -n "$service_pid" ]; then
    if [ -z "$remembered" ]; then
      echo "$port" > "$port_record.new" && mv -f "$port_record.new" "$port_record"
    fi
    echo "$service_pid $port" > "$running_record.new" && mv -f "$running_record.new" "$running_record"
  fi
fi
# This start uses the service from here on; taken before the start lock is let go, so that a start
# whose program ends meanwhile sees it.
if [ -n "$locked" ]; then
  exec 8>>"$users_lock"
  if flock -s 8; then
    using=1
    trap leave_service EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
  fi
fi
flock -u 9 2>/dev/null || true
exec 9>&-

export ORELO_SERVICE_URL="http://127.0.0.1:$port"
status=0
start_program "$@" || status=$?
exit "$status"
