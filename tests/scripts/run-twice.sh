#!/usr/bin/env bash
# scripts/run without a display says so and stops before building or
# starting anything. Then scripts/run started twice in a row, as a user does
# who starts the demo again while it runs: the second start uses the first's
# local API server and reaches the running program, which keeps running, and
# says so instead of printing the demo users; the demo writes nothing into
# the user's own configuration. Then the run that started a server ends
# while another run's program uses it (the server stays until that run
# ends), and two runs start at the same moment (one server, one program,
# the demo users printed by its run only). Runs on an Xvfb of its own.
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
xvfb_pid="" first="" others=()
# Ends the process group of run $1, whole.
end_group() {
  if [ -n "$1" ] && kill -0 -- "-$1" 2>/dev/null; then
    kill -TERM -- "-$1" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 -- "-$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$1" 2>/dev/null || true
  fi
}
cleanup() {
  local group
  for group in "$first" "${others[@]}"; do end_group "$group"; done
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

# No display: a message at once, nothing installed, built or started.
status=0
env -u DISPLAY VELQUORA_HOME="$work/run" timeout 60 "$root/scripts/run" > "$work/nodisplay.txt" 2>&1 || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "without a display the run ended with $status: $(cat "$work/nodisplay.txt")"
grep -q '^run: Velquora needs an X display, and DISPLAY is not set' "$work/nodisplay.txt" \
  || fail "without a display: $(cat "$work/nodisplay.txt")"
[ "$(wc -l < "$work/nodisplay.txt")" -eq 1 ] || fail "without a display more was done: $(cat "$work/nodisplay.txt")"
[ ! -e "$work/run" ] || fail "without a display the run made its folder"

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
# What a run says: that it only brought the running panel forward, or what
# a new demo says.
brought() { grep -q "^run: Velquora already runs from $work/run; this start brought its panel to the front\$" "$1"; }
announced() { grep -q '^run: demo users: \|^run: local API server at ' "$1"; }

# First start: in a process group of its own, so that it can be ended whole.
setsid "$root/scripts/run" > "$work/first.txt" 2>&1 &
first=$!
wait_for 240 log_says " started" || fail "the first program did not start: $(cat "$work/first.txt")"
first_runs || fail "the first start ended: $(cat "$work/first.txt")"
wait_for 30 grep -q '^run: demo users: demo / demo123 (team editor), member / member123 (team reader)$' "$work/first.txt" \
  || fail "no demo users printed: $(cat "$work/first.txt")"
brought "$work/first.txt" && fail "the first start said it reached another: $(cat "$work/first.txt")"

# Its autostart entry stays in the demo's folder and names that folder.
entry="$work/run/xdg/config/autostart/velquora.desktop"
wait_for 60 test -f "$entry" || fail "no autostart entry in the demo's folder"
grep -q "^Exec=env VELQUORA_HOME=$work/run .*/velquora -start\$" "$entry" || fail "autostart entry: $(cat "$entry")"
base="$(sed -n 's/^base: //p' "$work/run/devserver/started.txt")"
[ -n "$base" ] || fail "the server wrote no address"

# Second start: uses the same server, reaches the first program, says so
# and ends.
status=0
timeout 120 "$root/scripts/run" > "$work/second.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$work/second.txt")"
grep -q '^run: using the local API server that already runs' "$work/second.txt" \
  || fail "the second start did not reuse the server: $(cat "$work/second.txt")"
brought "$work/second.txt" || fail "the second start did not say it brought the panel forward: $(cat "$work/second.txt")"
announced "$work/second.txt" && fail "the second start spoke as a new demo: $(cat "$work/second.txt")"
wait_for 30 log_says "activated by a second start" || fail "the running program was not reached"
[ "$(sed -n 's/^base: //p' "$work/run/devserver/started.txt")" = "$base" ] || fail "the server's addresses were lost"
first_runs || fail "the first start ended: $(cat "$work/first.txt")"

# Nothing of the demo in the user's own configuration.
for path in .config/autostart .config/velquora .local/share/keyrings .local/share/velquora-devserver; do
  [ ! -e "$work/home/$path" ] || fail "the demo wrote $path into the home folder"
done

# The ids of the demo's servers that run.
demo_servers() {
  local dir exe
  for dir in /proc/[0-9]*; do
    exe="$(readlink "$dir/exe" 2>/dev/null)" || continue
    [ "${exe##*/}" = velquora-devserver ] || continue
    if tr '\0' '\n' < "$dir/cmdline" 2>/dev/null | grep -qxF "$work/run/devserver"; then
      echo "${dir#/proc/}"
    fi
  done
}
no_demo_server() { [ -z "$(demo_servers)" ]; }
# Whether the server that wrote started.txt last answers on its port.
server_answers() {
  local port
  port="$(sed -n 's|^base: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/run/devserver/started.txt")"
  [ -n "$port" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}
starts() { grep -cE -- ' Velquora [^ ]+ started' "$day_log" 2>/dev/null || true; }
ended() { ! kill -0 -- "-$1" 2>/dev/null; }

# Ending the first run ends the program and stops its server: nothing of
# the run's process group is left.
end_group "$first"
wait_for 60 ended "$first" || fail "the first run did not end: $(ps -o pid,args -g "$first")"
no_demo_server || fail "a server of the demo still runs ($(demo_servers))"
first=""

# --- The run that started the server ends while another run's program uses it.
# Run A's program runs; its server goes (killed), so run B starts a server
# of its own, and B's program only reaches A's and ends. B leaves its server
# to A's program, and A, ending last, stops it.
before="$(starts)"
setsid "$root/scripts/run" > "$work/a.txt" 2>&1 &
run_a=$!
others+=("$run_a")
wait_for 240 eval '[ "$(starts)" -gt "$before" ]' || fail "run A's program did not start: $(cat "$work/a.txt")"
for pid in $(demo_servers); do kill -KILL "$pid"; done
wait_for 30 no_demo_server || fail "run A's server did not go"
status=0
timeout 120 "$root/scripts/run" > "$work/b.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "run B ended with $status: $(cat "$work/b.txt")"
grep -q '^run: using the local API server' "$work/b.txt" && fail "run B found a server: $(cat "$work/b.txt")"
grep -q "^run: the local API server keeps running for another run's program$" "$work/b.txt" \
  || fail "run B did not leave its server to run A: $(cat "$work/b.txt")"
brought "$work/b.txt" && ! announced "$work/b.txt" || fail "run B spoke as a new demo: $(cat "$work/b.txt")"
[ -n "$(demo_servers)" ] || fail "run B stopped the server that run A's program uses"
server_answers || fail "the server run A's program uses does not answer"
ended "$run_a" && fail "run A ended: $(cat "$work/a.txt")"
end_group "$run_a"
wait_for 60 ended "$run_a" || fail "run A did not end"
no_demo_server || fail "run A, ending last, left the server of run B running ($(demo_servers))"

# --- Two runs at the same moment: they take turns, so one server starts and
# the other run uses it; one program runs, the other only reaches it. The
# run whose program ended leaves the server to the other; ending that one
# stops it.
before="$(starts)"
setsid "$root/scripts/run" > "$work/c.txt" 2>&1 &
run_c=$!
setsid "$root/scripts/run" > "$work/d.txt" 2>&1 &
run_d=$!
others+=("$run_c" "$run_d")
wait_for 240 eval 'ended "$run_c" || ended "$run_d"' \
  || fail "neither run ended: $(cat "$work/c.txt" "$work/d.txt")"
if ended "$run_c"; then
  gone="$run_c" left="$run_d" gone_out="$work/c.txt" left_out="$work/d.txt"
else
  gone="$run_d" left="$run_c" gone_out="$work/d.txt" left_out="$work/c.txt"
fi
status=0
wait "$gone" || status=$?
[ "$status" -eq 0 ] || fail "the run that reached the other ended with $status: $(cat "$gone_out")"
[ "$(starts)" -eq $((before + 1)) ] || fail "not one program started: $(cat "$work/c.txt" "$work/d.txt")"
[ "$(grep -h '^run: using the local API server' "$work/c.txt" "$work/d.txt" | wc -l)" -eq 1 ] \
  || fail "not one run used the other's server: $(cat "$work/c.txt" "$work/d.txt")"
grep -qh 'cannot listen\|cannot stat\|No such file' "$work/c.txt" "$work/d.txt" \
  && fail "the runs got in each other's way: $(cat "$work/c.txt" "$work/d.txt")"
[ "$(demo_servers | wc -l)" -eq 1 ] || fail "not one server runs: $(demo_servers)"
brought "$gone_out" && ! announced "$gone_out" || fail "the run that reached the other spoke as a new demo: $(cat "$gone_out")"
wait_for 30 grep -q '^run: demo users: ' "$left_out" || fail "the run of the running program printed no demo users: $(cat "$left_out")"
brought "$left_out" && fail "the run of the running program said it reached another: $(cat "$left_out")"
server_answers || fail "the server of the running program does not answer"
ended "$left" && fail "the run of the running program ended"
end_group "$left"
wait_for 60 ended "$left" || fail "the other run did not end"
no_demo_server || fail "a server of the demo still runs ($(demo_servers))"
others=()
echo "PASS"
