#!/bin/sh
# The peers' figures beside bench_trace's: python-can (Debian's python3-can) and
# can-utils reading and writing the same frames. Usage:
#   bench/trace_peers.sh [BUILD-DIR]      (default build/default)
# Prints frames per second for each; one core each, as bench_trace measures.
set -eu
build=${1:-build/default}
tool="$build/src/tarvelo-trace"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
frames=1000000

# The same busy two-channel bus as bench_trace: 1 ms apart, mixed identifiers.
awk -v n=$frames 'BEGIN {
  for (i = 0; i < n; i++) {
    t = 1798758000 + i * 0.000997123
    ext = (i % 3 == 0)
    id = ext ? sprintf("%08X", 419361024 + i % 64) : sprintf("%03X", 256 + i % 512)
    len = (i % 9 == 8) ? 2 : 8
    data = ""
    for (b = 0; b < len; b++) data = data sprintf("%02X", (i * 31 + b) % 256)
    printf("(%.6f) can%d %s#%s\n", t, i % 2, id, data)
  }
}' >"$tmp/bus.log"
"$tool" convert "$tmp/bus.log" "$tmp/bus.asc"

rate() {  # rate NAME FRAMES SECONDS
  awk -v name="$1" -v n="$2" -v s="$3" 'BEGIN { printf("%-34s %10.0f frames/s (%.2f s)\n", name, n / s, s) }'
}
timed() {  # seconds a command takes
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

rate "tarvelo-trace cat (read candump)" $frames "$(timed "$tool" cat "$tmp/bus.log")"
rate "tarvelo-trace cat (read ASC)" $frames "$(timed "$tool" cat "$tmp/bus.asc")"
rate "log2asc (candump -> ASC)" $frames "$(timed log2asc -I "$tmp/bus.log" -O "$tmp/peer.asc" can0 can1)"
rate "asc2log (ASC -> candump)" $frames "$(timed asc2log -I "$tmp/bus.asc" -O "$tmp/peer.log")"

cat >"$tmp/read.py" <<'PY'
import sys, can
reader = can.CanutilsLogReader if sys.argv[1] == "candump" else (lambda p: can.ASCReader(p, relative_timestamp=False))
n = 0
for _ in reader(sys.argv[2]):
    n += 1
PY
cat >"$tmp/write.py" <<'PY'
import sys, can
msgs = [can.Message(timestamp=1798758000 + i * 0.000997123, channel=i % 2, arbitration_id=0x100 + i % 512,
                    is_extended_id=False, data=bytes((i * 31 + b) % 256 for b in range(8))) for i in range(int(sys.argv[3]))]
writer = can.CanutilsLogWriter(sys.argv[2]) if sys.argv[1] == "candump" else can.ASCWriter(sys.argv[2])
import time
start = time.perf_counter()
for m in msgs:
    writer.on_message_received(m)
writer.stop()
print(time.perf_counter() - start)
PY
# Indexing the same two files for a trace window, beside python-can reading them.
index_rate() {  # index_rate NAME BENCHMARK
  TARVELO_BENCH_TRACE_LOG="$tmp/bus.log" TARVELO_BENCH_TRACE_ASC="$tmp/bus.asc" \
    "$build/bench/bench_trace" --benchmark_filter="$2" --benchmark_format=csv 2>/dev/null |
    awk -F, -v name="$1" -v n=$frames 'NR > 1 && $1 ~ /Index/ { s = $3 / 1000; printf("%-34s %10.0f frames/s (%.2f s)\n", name, n / s, s) }'
}
index_rate "Tarvelo index (candump)" BM_IndexCandump
index_rate "Tarvelo index (ASC)" BM_IndexAsc
rate "python-can read candump" $frames "$(timed /usr/bin/python3 "$tmp/read.py" candump "$tmp/bus.log")"
rate "python-can read ASC" $frames "$(timed /usr/bin/python3 "$tmp/read.py" asc "$tmp/bus.asc")"
rate "python-can write candump" 200000 "$(/usr/bin/python3 "$tmp/write.py" candump "$tmp/py.log" 200000)"
rate "python-can write ASC" 200000 "$(/usr/bin/python3 "$tmp/write.py" asc "$tmp/py.asc" 200000)"
