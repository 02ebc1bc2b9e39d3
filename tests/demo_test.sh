#!/usr/bin/env bash
# demo_test.sh SOURCE_DIR PROGRAM WORKDIR: the demonstration, headless, from
# start to finish; and its refusal next to a real crypto provider.
set -uo pipefail
src=$1 program=$2 work=$3
if [ "$(id -u)" -ne 0 ] || ! command -v Xvfb >/dev/null; then
  echo "SKIP: needs root and Xvfb"; exit 77
fi
passed=0 failed=0
check() { if eval "$2"; then passed=$((passed+1)); echo "PASS: $1"; else failed=$((failed+1)); echo "FAIL: $1"; fi; }

env -u DISPLAY python3 "$src/tools/demo/run_demo.py" "$program" "$work" > "$work.log" 2>&1
rc=$?
check "demonstration ends with the program's exit code 0" "[ $rc -eq 0 ]"
for shot in 1_selection 2_checked 3_finished; do
  check "screenshot $shot" "[ -s '$work/screens/$shot.png' ]"
done
check "configuration finished" "grep -q 'InstallingAndConfiguringPackages: successful' '$work'/data/Kavrel/Logs/*.txt"
check "sample packages removed afterwards" "! dpkg-query -W 'kavrel-sample-*' >/dev/null 2>&1"

if [ ! -e /opt/cprocsp ]; then
  mkdir -p /opt/cprocsp
  env -u DISPLAY python3 "$src/tools/demo/run_demo.py" "$program" "$work-refused" > "$work-refused.log" 2>&1
  rc=$?
  rmdir /opt/cprocsp
  check "refuses next to a real crypto provider" "[ $rc -eq 3 ] && grep -q '/opt/cprocsp' '$work-refused.log'"
fi
[ $failed -eq 0 ] || cat "$work.log"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
