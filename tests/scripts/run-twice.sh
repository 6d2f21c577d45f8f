#!/usr/bin/env bash
# scripts/run started twice in a row, as a user does who starts the demo
# again while it runs: the second start uses the first's local API server
# and reaches the running program, which keeps running; the demo writes
# nothing into the user's own configuration. Runs on an Xvfb of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VELQUORA_BUILD_DIR="${VELQUORA_BUILD_DIR:-$root/build}"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  # Under CI a missing X server is a failure, as for the other x11 tests.
  [ -n "${CI:-}" ] && fail "$*"
  echo "SKIP: $*"
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || skip "no Xvfb"

work="$(mktemp -d)"
xvfb_pid="" first=""
cleanup() {
  if [ -n "$first" ] && kill -0 -- "-$first" 2>/dev/null; then
    kill -TERM -- "-$first" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 -- "-$first" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$first" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$work/display" 2>"$work/xvfb.txt" &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || skip "Xvfb did not start: $(cat "$work/xvfb.txt")"

# A private world: home, runtime folder (the single-instance lock) and ports.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" VELQUORA_HOME="$work/run"
unset XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SESSION_BUS_ADDRESS
export VELQUORA_DEVSERVER_PORT=$((20000 + RANDOM % 20000))
export VELQUORA_ADDRESS_PORT=$((VELQUORA_DEVSERVER_PORT + 1))
day_log="$work/run/Log/$(date +%Y%m%d).log"
log_says() { grep -qF -- "$1" "$day_log" 2>/dev/null; }
first_runs() { kill -0 "$first" 2>/dev/null; }

# First start: in a process group of its own, so that it can be ended whole.
setsid "$root/scripts/run" > "$work/first.txt" 2>&1 &
first=$!
wait_for 240 log_says " started" || fail "the first program did not start: $(cat "$work/first.txt")"
first_runs || fail "the first start ended: $(cat "$work/first.txt")"
grep -q '^run: demo users: demo / demo123 (team editor), member / member123 (team reader)$' "$work/first.txt" \
  || fail "no demo users printed: $(cat "$work/first.txt")"

# Its autostart entry stays in the demo's folder and names that folder.
entry="$work/run/xdg/config/autostart/velquora.desktop"
wait_for 60 test -f "$entry" || fail "no autostart entry in the demo's folder"
grep -q "^Exec=env VELQUORA_HOME=$work/run .*/velquora -start\$" "$entry" || fail "autostart entry: $(cat "$entry")"
base="$(sed -n 's/^base: //p' "$work/run/devserver/started.txt")"
[ -n "$base" ] || fail "the server wrote no address"

# Second start: uses the same server, reaches the first program and ends.
status=0
timeout 120 "$root/scripts/run" > "$work/second.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$work/second.txt")"
grep -q '^run: using the local API server that already runs' "$work/second.txt" \
  || fail "the second start did not reuse the server: $(cat "$work/second.txt")"
grep -qF "run: local API server at $base " "$work/second.txt" || fail "another address: $(cat "$work/second.txt")"
grep -q '^run: demo users: demo / demo123' "$work/second.txt" || fail "no demo users on the second start"
wait_for 30 log_says "activated by a second start" || fail "the running program was not reached"
[ "$(sed -n 's/^base: //p' "$work/run/devserver/started.txt")" = "$base" ] || fail "the server's addresses were lost"
first_runs || fail "the first start ended: $(cat "$work/first.txt")"

# Nothing of the demo in the user's own configuration.
for path in .config/autostart .config/velquora .local/share/keyrings .local/share/velquora-devserver; do
  [ ! -e "$work/home/$path" ] || fail "the demo wrote $path into the home folder"
done

# Ending the first run ends the program and stops its server: nothing of
# the run's process group is left.
kill -TERM -- "-$first"
wait_for 60 eval '! kill -0 -- "-$first" 2>/dev/null' || fail "the first run did not end: $(ps -o pid,args -g "$first")"
for dir in /proc/[0-9]*; do
  exe="$(readlink "$dir/exe" 2>/dev/null)" || continue
  [ "${exe##*/}" = velquora-devserver ] || continue
  if tr '\0' '\n' < "$dir/cmdline" 2>/dev/null | grep -qxF "$work/run/devserver"; then
    fail "a server of the demo still runs (${dir#/proc/})"
  fi
done
first=""
echo "PASS"
