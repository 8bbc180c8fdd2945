#!/usr/bin/env bash
# Signal decoding, Tarvelo beside canmatrix, on the same generated database (500
# messages of 8 bytes, 8 signals each, Intel and Motorola) and random frames.
#   bench/dbc_peers.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TARVELO_BENCH_WRITE_DBC="$work/bench.dbc" "$build/bench/bench_dbc" \
  --benchmark_filter=BM_DecodeSignals --benchmark_format=json >"$work/ours.json"
ours=$(/usr/bin/python3 -c 'import json,sys; b=json.load(open(sys.argv[1]))["benchmarks"][0]; print(b["items_per_second"])' "$work/ours.json")
theirs=$(/usr/bin/python3 - "$work/bench.dbc" <<'PY' 2>/dev/null
import random, sys, time
import canmatrix.formats
db = canmatrix.formats.loadp_flat(sys.argv[1])
frames = db.frames
rng = random.Random(7)
work = [(rng.choice(frames), bytearray(rng.getrandbits(8) for _ in range(8))) for _ in range(20000)]
values = 0
start = time.perf_counter()
for frame, data in work:
    decoded = frame.decode(data)
    values += len(decoded)
    for v in decoded.values():
        v.phys_value
print(values / (time.perf_counter() - start))
PY
)
python3 -c "
ours, theirs = float('$ours'), float('$theirs')
print('signal values decoded per second (one core)')
print(f'  Tarvelo    {ours/1e6:10.1f} million')
print(f'  canmatrix  {theirs/1e6:10.3f} million')
print(f'  ratio      {ours/theirs:10.0f} x')
"
