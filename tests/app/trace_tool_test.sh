#!/bin/sh
# tarvelo-trace as a script uses it: info, cat, convert, exit statuses and one-line errors.
# Usage: trace_tool_test.sh PATH-TO-TARVELO-TRACE
tool=$1
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/in.log" <<'LOG'
(1798761599.999999) can0 123#1122 R
(1798761600.000001) can1 1FFFFFFF#0102030405060708 T
not a frame
(1798761600.500000) can0 123##1000102030405060708090A0B
(1798761601.000000) can0 20000080#0000000000000000
LOG

"$tool" info "$tmp/in.log" >"$tmp/out" 2>"$tmp/err" || fail "info exited $?"
cat >"$tmp/expected" <<'OUT'
format: candump
frames: 4 (1 sent, 1 CAN FD, 1 error frames)
channels: CAN1 CAN2
first: 2026-12-31 23:59:59.999999 UTC
last: 2027-01-01 00:00:01.000000 UTC
identifiers: 2
skipped: 1 line skipped: 3
OUT
diff "$tmp/expected" "$tmp/out" || fail "info output differs"

"$tool" cat "$tmp/in.log" >"$tmp/out" 2>"$tmp/err" || fail "cat exited $?"
cat >"$tmp/expected" <<'OUT'
(1798761599.999999) can0 123#1122 R
(1798761600.000001) can1 1FFFFFFF#0102030405060708 T
(1798761600.500000) can0 123##1000102030405060708090A0B R
(1798761601.000000) can0 20000080#0000000000000000 R
OUT
diff "$tmp/expected" "$tmp/out" || fail "cat output differs"
[ "$(cat "$tmp/err")" = "tarvelo-trace: $tmp/in.log: 1 line skipped: 3" ] || fail "cat: skipped lines not reported: $(cat "$tmp/err")"

"$tool" convert "$tmp/in.log" "$tmp/copy.log" 2>"$tmp/err" || fail "convert exited $?"
diff "$tmp/expected" "$tmp/copy.log" || fail "converted file differs"
"$tool" convert --to=candump "$tmp/in.log" "$tmp/copy.txt" 2>/dev/null || fail "convert --to exited $?"
cmp -s "$tmp/copy.log" "$tmp/copy.txt" || fail "--to=candump wrote something else"

# Through ASC and back: the same frames.
"$tool" convert "$tmp/in.log" "$tmp/out.asc" 2>/dev/null || fail "convert to ASC exited $?"
grep -q "^End TriggerBlock" "$tmp/out.asc" || fail "ASC not completed"
"$tool" convert "$tmp/out.asc" "$tmp/back.log" || fail "convert from ASC exited $?"
diff "$tmp/copy.log" "$tmp/back.log" || fail "candump -> ASC -> candump changed the frames"

# And through every other format that keeps all of these frames.
for fmt in blf trc csv; do
  "$tool" convert "$tmp/in.log" "$tmp/out.$fmt" 2>/dev/null || fail "convert to $fmt exited $?"
  "$tool" convert "$tmp/out.$fmt" "$tmp/back-$fmt.log" || fail "convert from $fmt exited $?"
  diff "$tmp/copy.log" "$tmp/back-$fmt.log" || fail "candump -> $fmt -> candump changed the frames"
done

# Interface names: info shows the channel each name got, cat and a compressed
# candump copy keep them, and the copy reads back as the original.
cat >"$tmp/named.log" <<'LOG'
(1798761600.000100) vcan0 123#11
(1798761600.000200) can0 124#22
(1798761600.000300) any 125#33
LOG
"$tool" info "$tmp/named.log" >"$tmp/out" 2>&1 || fail "info on named exited $?"
grep -qx "channels: CAN1 (vcan0) CAN2 (can0) CAN3 (any)" "$tmp/out" || fail "named channels: $(cat "$tmp/out")"
"$tool" convert "$tmp/named.log" "$tmp/named.log.gz" || fail "convert to .log.gz exited $?"
[ "$(head -c 2 "$tmp/named.log.gz" | od -An -tx1 | tr -d ' ')" = "1f8b" ] || fail "not gzip"
"$tool" cat "$tmp/named.log.gz" >"$tmp/out" || fail "cat .log.gz exited $?"
sed 's/$/ R/' "$tmp/named.log" | diff - "$tmp/out" || fail "names or frames changed through .log.gz"

"$tool" info "$tmp/missing.log" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing file: exit status not 1"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "missing file: expected one line"
grep -q "missing.log" "$tmp/err" || fail "missing file: not named"

# decode: one column per signal (a name two messages share is qualified), a row per
# frame the database knows, only its own signals filled, none past a short frame.
cat >"$tmp/db.dbc" <<'DBC'
BO_ 291 Engine: 8 E
 SG_ Speed : 0|16@1+ (0.01,0) [0|0] "km/h" X
 SG_ Temp : 16|8@1- (1,-40) [0|0] "" X

BO_ 2147484160 Body: 8 E
 SG_ Speed : 7|8@0+ (0.5,0) [0|0] "" X
 SG_ Door : 8|1@1+ (1,0) [0|0] "" X
 SG_ Bad : 0|8@3+ (1,0) [0|0] "" X
DBC
cat >"$tmp/signals.log" <<'LOG'
(1798761600.000001) can0 123#10270A
(1798761600.500000) can1 00000200#FF01
(1798761601.000000) can0 7FF#00
(1798761601.250000) can0 123#1027
LOG
"$tool" decode --dbc "$tmp/db.dbc" "$tmp/signals.log" >"$tmp/out" 2>"$tmp/err" || fail "decode exited $?"
cat >"$tmp/expected" <<'OUT'
time,message,Engine.Speed,Temp,Body.Speed,Door
1798761600.000001,Engine,100.00,-30,,
1798761600.500000,Body,,,127.5,1
1798761601.250000,Engine,100.00,,,
OUT
diff "$tmp/expected" "$tmp/out" || fail "decode output differs"
[ "$(cat "$tmp/err")" = "tarvelo-trace: $tmp/db.dbc: line 8, column 16: the byte order is @0 (big-endian) or @1 (little-endian), not '3'" ] ||
  fail "decode: the database's error not reported: $(cat "$tmp/err")"
"$tool" decode --dbc="$tmp/none.dbc" "$tmp/signals.log" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "decode with a missing database: exit status not 1"

for args in "" "frob x" "info" "convert a.log" "info a.xyz" "info --from=bogus a.log" "info --frob a.log" "decode a.log"; do
  # shellcheck disable=SC2086
  "$tool" $args >"$tmp/out" 2>"$tmp/err"
  [ $? -eq 2 ] || fail "'$args': exit status not 2"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "'$args': expected one line: $(cat "$tmp/err")"
done

# info says when nothing could be read from a file: status 1, with its note.
printf 'not a trace\nat all\n' >"$tmp/junk.log"
"$tool" info "$tmp/junk.log" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "info on a file with no frames: exit status not 1"
grep -q "^note: not a trace file" "$tmp/out" || fail "info on junk: $(cat "$tmp/out")"

# A BUSMASTER log is a .log told by its first line: info names it, convert reads it,
# and it is not written.
printf '***BUSMASTER Ver 3.2.2***\r\n***START DATE AND TIME 31:12:2026 23:59:59:999***\r\n***HEX***\r\n***ABSOLUTE MODE***\r\n0:00:00:0010 Rx 1 0x123 s 2 11 22\r\n0:00:00:0020 Tx 2 0x1FFFFFFF xr 3\r\n' >"$tmp/bm.log"
"$tool" info "$tmp/bm.log" >"$tmp/out" 2>"$tmp/err" || fail "info on BUSMASTER exited $?"
grep -q "^format: busmaster$" "$tmp/out" || fail "info on BUSMASTER: $(cat "$tmp/out")"
grep -q "^frames: 2 (1 sent" "$tmp/out" || fail "info on BUSMASTER: $(cat "$tmp/out")"
"$tool" convert "$tmp/bm.log" "$tmp/bm-copy.log" 2>"$tmp/err" || fail "convert from BUSMASTER exited $?"
printf '(1798761600.000000) can0 123#1122 R\n(1798761600.001000) can1 1FFFFFFF#R3 T\n' >"$tmp/expected"
diff "$tmp/expected" "$tmp/bm-copy.log" || fail "BUSMASTER -> candump changed the frames"
"$tool" convert --to=busmaster "$tmp/in.log" "$tmp/out.bm" 2>"$tmp/err"
[ $? -eq 1 ] || fail "convert --to=busmaster: exit status not 1"
grep -q "read, not written" "$tmp/err" || fail "convert --to=busmaster: $(cat "$tmp/err")"

# What is not a regular file is refused at once, never waited on.
mkfifo "$tmp/pipe.log"
for args in "info $tmp/pipe.log" "cat --from=blf /dev/zero" "info --from=asc $tmp"; do
  # shellcheck disable=SC2086
  timeout 20 "$tool" $args >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ $rc -eq 1 ] || fail "'$args': exit status $rc, expected 1"
  grep -q "not a regular file" "$tmp/err" || fail "'$args': $(cat "$tmp/err")"
done

"$tool" --help | grep -q "convert" || fail "--help does not list the commands"
echo "trace tool checks passed"
