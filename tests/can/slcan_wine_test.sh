#!/bin/sh
# The SLCAN backend's Windows serial code under Wine, against an adapter on a
# pseudo-terminal of this machine, linked into Wine's prefix as COM9.
# Usage: slcan_wine_test.sh TEST.exe PEER.py
exe=$1
peer=$2
fail() { echo "FAIL: $*"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
[ -n "$WINEPREFIX" ] || fail "WINEPREFIX is not set"
mkdir -p "$WINEPREFIX/dosdevices"
/usr/bin/python3 "$peer" "$WINEPREFIX/dosdevices/com9" 1 >"$tmp/peer.out" 2>&1 &
pid=$!
i=0
until grep -q ready "$tmp/peer.out" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 100 ] || fail "the peer did not start: $(cat "$tmp/peer.out")"
  sleep 0.1
done
TARVELO_SLCAN_TEST_PORT=COM9 wine "$exe" || fail "the test program failed"
wait $pid
grep -qx "t32120102" "$tmp/peer.out" || fail "the adapter did not receive the frame sent: $(cat "$tmp/peer.out")"
echo "SLCAN over a COM port under Wine: frames both ways"
