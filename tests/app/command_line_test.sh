#!/bin/sh
# The executable's start-up checks, run before any window exists, and how a run on the
# simulated adapter ends.
# Usage: command_line_test.sh PATH-TO-TARVELO
exe=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
# Runs without a Tarvelo.ini in their folder use the configuration folder: keep it here.
export XDG_CONFIG_HOME="$tmp/config"
# And the live capture's sessions in a cache folder of its own.
export XDG_CACHE_HOME="$tmp/cache"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --driver=bogus >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -ne 0 ] || fail "--driver=bogus exited 0"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "--driver=bogus: expected one line on stderr, got: $(cat "$tmp/err")"
grep -q "bogus" "$tmp/err" || fail "--driver=bogus: message does not name the value"

"$exe" --help >"$tmp/out" 2>"$tmp/err" || fail "--help exited non-zero"
grep -q -- "--driver=" "$tmp/out" || fail "--help does not list --driver"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -ne 0 ] || fail "no display: exited 0"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "no display: expected one line, got: $(cat "$tmp/err")"
grep -q "xvfb-run" "$tmp/err" || fail "no display: message does not say how to run it"
grep -qF "xvfb-run -a $(readlink -f "$exe")" "$tmp/err" || fail "no display: hint does not name the program's path: $(cat "$tmp/err")"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --driver=vendor:/no/such/libvci.so >"$tmp/out" 2>"$tmp/err"
[ $? -ne 0 ] || fail "missing vendor library: exited 0"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "missing vendor library: expected one line, got: $(cat "$tmp/err")"
grep -q "/no/such/libvci.so" "$tmp/err" || fail "missing vendor library: path not named"

# A bad backend stored in Tarvelo.ini stops the program the same way.
mkdir "$tmp/work"
printf '[DRIVER]\r\nBACKEND=frob\r\n' >"$tmp/work/Tarvelo.ini"
(cd "$tmp/work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" >"$tmp/out" 2>"$tmp/err")
[ $? -ne 0 ] || fail "bad stored backend: exited 0"
grep -q "Tarvelo.ini" "$tmp/err" || fail "bad stored backend: message does not name the file"

# Without a Tarvelo.ini in the start folder, the one in the user's configuration folder
# serves (a launch from the desktop's menu starts in the home folder).
mkdir -p "$tmp/home" "$tmp/xdg/tarvelo"
printf '[DRIVER]\r\nBACKEND=frobxdg\r\n' >"$tmp/xdg/tarvelo/Tarvelo.ini"
(cd "$tmp/home" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$tmp/xdg" "$exe" >"$tmp/out" 2>"$tmp/err")
grep -qF "$tmp/xdg/tarvelo/Tarvelo.ini [DRIVER] BACKEND=frobxdg" "$tmp/err" || fail "configuration folder not used: $(cat "$tmp/err")"
(cd "$tmp/work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$tmp/xdg" "$exe" >"$tmp/out" 2>"$tmp/err")
grep -q "BACKEND=frob:" "$tmp/err" || fail "the start folder's Tarvelo.ini does not win: $(cat "$tmp/err")"
# With neither, the configuration folder is made, ready for the first save.
(cd "$tmp/home" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$tmp/fresh" HOME="$tmp/home" "$exe" >"$tmp/out" 2>"$tmp/err")
[ -d "$tmp/fresh/tarvelo" ] || fail "the configuration folder was not made"

# The demo opens the simulated adapter with settings of its own: the user's file stays
# byte for byte as it was.
mkdir "$tmp/demo"
printf '[DEVICE TYPE]\r\nDEFAULT=1\r\n[FILTER]\r\nACCCODE=ABCDEF01\r\n' >"$tmp/demo/Tarvelo.ini"
cp "$tmp/demo/Tarvelo.ini" "$tmp/ini.before"
(cd "$tmp/demo" && QT_QPA_PLATFORM=offscreen timeout 180 "$exe" --demo --screenshot="$tmp/demo.png" >"$tmp/out" 2>"$tmp/err")
[ $? -eq 0 ] || fail "demo run failed: $(cat "$tmp/err")"
cmp -s "$tmp/ini.before" "$tmp/demo/Tarvelo.ini" || fail "--demo changed Tarvelo.ini: $(cat "$tmp/demo/Tarvelo.ini")"

# Waits until the program's window is up (its bus worker thread, started when the
# window first shows, exists): the signal handlers are in place by then.
wait_until_running() {
  i=0
  while [ $i -lt 1500 ]; do
    for p in $(pgrep -f -- "$exe --demo"); do
      if cat /proc/"$p"/task/*/comm 2>/dev/null | grep -qx tarvelo-bus; then
        echo "$p"
        return 0
      fi
    done
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# SIGTERM, SIGINT and SIGHUP close the window as its close command does: a clean exit.
for sig in TERM INT HUP; do
  (cd "$tmp/demo" && QT_QPA_PLATFORM=offscreen exec timeout -s KILL 180 "$exe" --demo >"$tmp/out" 2>"$tmp/err") &
  pid=$!
  program=$(wait_until_running) || fail "SIG$sig: the program did not start"
  kill -$sig "$program" || fail "SIG$sig: the program was not running"
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || fail "SIG$sig: exit status $rc, expected 0: $(cat "$tmp/err")"
done

# A trace named on the command line that cannot be opened is said from the running
# window: --screenshot still ends the run, and SIGTERM still closes it.
(cd "$tmp/demo" && QT_QPA_PLATFORM=offscreen timeout -s KILL 180 "$exe" --screenshot="$tmp/missing.png" "$tmp/no-such.log" >"$tmp/out" 2>"$tmp/err")
rc=$?
[ $rc -eq 0 ] || fail "--screenshot with a missing trace: exit status $rc: $(cat "$tmp/err")"
[ -s "$tmp/missing.png" ] || fail "--screenshot with a missing trace: no picture"
(cd "$tmp/demo" && QT_QPA_PLATFORM=offscreen exec timeout -s KILL 180 "$exe" --demo "$tmp/no-such.log" >"$tmp/out" 2>"$tmp/err") &
pid=$!
program=$(wait_until_running) || fail "missing trace: the program did not start"
kill -TERM "$program" || fail "missing trace: the program was not running"
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "SIGTERM with a missing trace's message up: exit status $rc, expected 0"

# A database that cannot be read is one line and status 2, before any window.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --dbc=/no/such.dbc >"$tmp/out" 2>"$tmp/err"
rc=$?
[ "$rc" -eq 2 ] || fail "--dbc missing: exit status $rc, expected 2"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "--dbc missing: expected one line, got: $(cat "$tmp/err")"
grep -q "/no/such.dbc" "$tmp/err" || fail "--dbc missing: the file is not named"

# --demo says what it sends.
"$exe" --help | grep -q "0x123" || fail "--help does not say that --demo sends 0x123"

# Unattended: --open on a first start (no settings) opens and starts the channels,
# --record records; SIGTERM ends the run with the recording complete.
mkdir "$tmp/unattended"
(cd "$tmp/unattended" && QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/unattended/config" \
  exec timeout -s KILL 180 "$exe" --open --record="$tmp/unattended/run.blf" >"$tmp/out" 2>"$tmp/err") &
pid=$!
i=0
while [ $i -lt 1500 ] && [ "$(stat -c %s "$tmp/unattended/run.blf" 2>/dev/null || echo 0)" -lt 2000 ]; do
  sleep 0.1
  i=$((i + 1))
done
program=$(pgrep -f -- "$exe --open --record=$tmp/unattended/run.blf" | head -1)
[ -n "$program" ] || fail "--open --record: the program is not running: $(cat "$tmp/err")"
kill -TERM "$program"
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "--open --record: exit status $rc: $(cat "$tmp/err")"
info=$("$(dirname "$exe")/tarvelo-trace" info "$tmp/unattended/run.blf") || fail "--record: the file does not read: $info"
echo "$info" | grep -q "channels: CAN1 CAN2" || fail "--open did not start both channels: $info"
echo "$info" | grep -q "skipped: none" || fail "--record: the file is not complete: $info"

# A device that cannot be opened: one line and a non-zero status.
(cd "$tmp/unattended" && QT_QPA_PLATFORM=offscreen timeout -s KILL 180 "$exe" --driver=socketcand:127.0.0.1:1:can0 --open >"$tmp/out" 2>"$tmp/err")
rc=$?
[ $rc -ne 0 ] && [ $rc -ne 137 ] || fail "--open on a device that is not there: exit status $rc"
grep -q "^tarvelo: --open: " "$tmp/err" || fail "--open failure not said: $(cat "$tmp/err")"
[ "$(grep -c "^tarvelo:" "$tmp/err")" -eq 1 ] || fail "--open failure: more than one line: $(cat "$tmp/err")"

echo "command line checks passed"
