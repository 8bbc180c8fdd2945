#!/bin/sh
# The executable's start-up checks, run before any window exists.
# Usage: command_line_test.sh PATH-TO-TARVELO
exe=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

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

echo "command line checks passed"
