#!/usr/bin/env bash
# The create workload of the shared database benchmarks with its structure
# file written beforehand (create-prepared.vls), timed by hyperfine against
# the peers' create programs, in the shared set's work folder (which its
# run.sh sets up). Prints each program's median wall and mean CPU seconds and
# the CPU ratio veldlx / program.
# usage, from the project's root after building:  bench/db/run-create.sh
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
SHARED=${SHARED:-$(cd "$HERE/../../../shared/bench/db" 2>/dev/null && pwd || echo /work/shared/bench/db)}
BIN=${BIN:-build/veldlx}
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
DBWORK=${DBWORK:-${XDG_CACHE_HOME:-$HOME/.cache}/veldar-bench-db}
PY=${PY:-/usr/bin/python3}
"$SHARED/setup.sh" >/dev/null
cd "$DBWORK"
printf 'NAME;C;20;0\nCITY;C;15;0\nAMOUNT;N;10;2\nDAY;D;8;0\nFLAG;L;1;0\n' > NEW.STR
rm -f NEW.DBF
[ "$("$BIN" "$HERE/create-prepared.vls")" = "100000 1638582788" ] || { echo "FAIL: output"; exit 1; }
for line in "version 3 fields NAME:C:20:0 CITY:C:15:0 AMOUNT:N:10:2 DAY:D:8:0 FLAG:L:1:0" \
            "records 100000 crc32 947d8359" "end marker 0x1a"; do
  "$PY" "$SHARED/dbdigest.py" NEW.DBF | grep -qxF "$line" || { echo "FAIL: NEW.DBF lacks: $line"; exit 1; }
done
json=$(mktemp)
hyperfine -N --style basic --warmup 1 --runs "${RUNS:-5}" --prepare "rm -f NEW.DBF" --export-json "$json" \
  -n veldlx "$BIN $HERE/create-prepared.vls" -n xbase64 "$DBWORK/bin/create-xb" \
  -n python3-dbf "$PY $SHARED/create.py" >&2
"$PY" - "$json" <<'PYEOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v = r["veldlx"]["user"] + r["veldlx"]["system"]
for name, x in r.items():
    cpu = x["user"] + x["system"]
    print(f"{name:12s} median wall {x['median']:.4f}  mean cpu {cpu:.4f}  ratio cpu {v / cpu:.3f}")
PYEOF
rm -f "$json"
