#!/usr/bin/env bash
# Downloads one file from the loopback HTTPS test server with DownloadFile and
# with curl, and prints the throughput of each, their ratio and the peak
# resident memory of each process. Prints figures; passes or fails nothing.
# Usage: [ROUNDS=3] bench/download_bench.sh [BYTES] [BUILD_DIR]   (default 1 GiB, ./build)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1073741824}
build=${2:-build}
rounds=${ROUNDS:-3}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target download_bench >/dev/null
bench="$build/bench/download_bench"

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 tests/fixtures/https_server.py --certs "$work/certs" >"$work/ready" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/ready" ] || { echo "server did not start" >&2; exit 1; }
port=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["https"])' "$work/ready")
ca="$work/certs/ca.pem"
url="https://127.0.0.1:$port/gen/$size"
mkdir -p "$work/kavrel" "$work/curl"

now() { date +%s.%N; }
# Peak RSS in KiB and CPU seconds (user + system) from GNU time's report.
peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
cpu() { awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u + s}' "$1"; }

# The machine may be shared: alternate the two tools for a few rounds and
# report medians.
: >"$work/figures"
for round in $(seq 1 "$rounds"); do
  rm -f "$work/curl/bench.bin" "$work/kavrel/bench.bin"
  t0=$(now)
  /usr/bin/time -v -o "$work/curl.time" curl -sS --fail --cacert "$ca" -o "$work/curl/bench.bin" "$url"
  t1=$(now)
  /usr/bin/time -v -o "$work/kavrel.time" "$bench" "$url" "$ca" "$work/kavrel" bench.bin >/dev/null
  t2=$(now)
  curl_bytes=$(stat -c %s "$work/curl/bench.bin")
  kavrel_bytes=$(stat -c %s "$work/kavrel/bench.bin")
  if [ "$curl_bytes" != "$size" ] || [ "$kavrel_bytes" != "$size" ]; then
    echo "size mismatch: asked $size, curl $curl_bytes, DownloadFile $kavrel_bytes" >&2
    exit 1
  fi
  cmp -s "$work/curl/bench.bin" "$work/kavrel/bench.bin" || { echo "contents differ" >&2; exit 1; }
  echo "$t0 $t1 $t2 $(peak "$work/curl.time") $(peak "$work/kavrel.time")" \
    "$(cpu "$work/curl.time") $(cpu "$work/kavrel.time")" >>"$work/figures"
done

python3 - "$size" "$work/figures" <<'PY'
import statistics
import sys
size = int(sys.argv[1])
mib = 1024 * 1024
rows = [list(map(float, line.split())) for line in open(sys.argv[2])]
curl = [size / (r[1] - r[0]) / mib for r in rows]
kavrel = [size / (r[2] - r[1]) / mib for r in rows]
curl_cpu = statistics.median(r[5] for r in rows)
kavrel_cpu = statistics.median(r[6] for r in rows)
curl_rss = max(r[3] for r in rows) / 1024
kavrel_rss = max(r[4] for r in rows) / 1024
c, k = statistics.median(curl), statistics.median(kavrel)
print(f"file: {size / mib:.0f} MiB from the loopback HTTPS server, {len(rows)} rounds, "
      "wall clock per process, median")
print(f"curl:          {c:8.1f} MiB/s   peak RSS {curl_rss:6.1f} MiB   CPU {curl_cpu:5.2f} s   rounds: "
      + " ".join(f"{v:.0f}" for v in curl))
print(f"DownloadFile:  {k:8.1f} MiB/s   peak RSS {kavrel_rss:6.1f} MiB   CPU {kavrel_cpu:5.2f} s   rounds: "
      + " ".join(f"{v:.0f}" for v in kavrel))
print(f"ratio DownloadFile/curl: {k / c:.2f}   (goal >= 0.80; peak RSS goal < 64 MiB)")
PY
