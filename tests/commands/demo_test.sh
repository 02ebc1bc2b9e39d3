#!/usr/bin/env bash
# demo_test.sh SOURCE_DIR PROGRAM WORKDIR: the demonstration, headless, from
# start to finish, started the way README's first command starts it (from the
# source directory, with relative paths); and its refusal next to a real
# crypto provider.
set -uo pipefail
src=$1 program=$2 work=$3
if [ "$(id -u)" -ne 0 ] || ! command -v Xvfb >/dev/null; then
  echo "SKIP: needs root and Xvfb"; exit 77
fi
passed=0 failed=0
check() { if eval "$2"; then passed=$((passed+1)); echo "PASS: $1"; else failed=$((failed+1)); echo "FAIL: $1"; fi; }

cd "$src" || exit 1
rel_program=$(realpath --relative-to=. "$program")
rel_work=$(realpath -m --relative-to=. "$work")
env -u DISPLAY python3 tools/demo/run_demo.py "$rel_program" "$rel_work" > "$work.log" 2>&1
rc=$?
check "demonstration ends with the program's exit code 0" "[ $rc -eq 0 ]"
for shot in 1_selection 2_checked 3_finished; do
  check "screenshot $shot" "[ -s '$work/screens/$shot.png' ]"
done
check "configuration finished" "grep -q 'InstallingAndConfiguringPackages: successful' '$work'/data/Kavrel/Logs/*.txt"
check "sample packages removed afterwards" "! dpkg-query -W 'kavrel-sample-*' >/dev/null 2>&1"

# What the user saw last: every row a success, and the kit's success text.
final_screen() {
  python3 - "$work/screens/3_finished.json" "$1" <<'PY'
import json, sys
screen = json.load(open(sys.argv[1]))
rows = [l["text"] for l in screen["labels"] if l["area"] == "pkgStatusFrame"]
message = [l["text"] for l in screen["labels"] if l["area"] == "messagePopupFrame"]
names = ["Соединение с интернетом", "КриптоПро CSP (образец)", "Плагин ЭЦП (образец)",
         "Драйверы (образец)", "Панель управления (образец)", "Корневые сертификаты"]
what = sys.argv[2]
if what == "rows":
    ok = len(rows) == len(names) and all(
        any(r in ("Нашли " + n, "Установили " + n) for r in rows) for n in names)
else:
    # The line under the fixed text only beside a readiness block that says
    # it wants attention.
    attention = ("Настройка выполнена, но проверка готовности нашла, что требует внимания: "
                 "см. «Готовность к работе» ниже.")
    heading = [l["text"] for l in screen["labels"] if l["area"] == "readinessFrame"
               and l["text"].startswith("Готовность к работе")]
    wants = heading == ["Готовность к работе: требуется внимание"]
    ok = message == ["Компьютер настроен для работы с Крипто ПРО CSP.\nВы можете завершить настройку ПК."] + (
        [attention] if wants else [])
if not ok:
    print("    rows: %r\n    message: %r" % (rows, message))
sys.exit(0 if ok else 1)
PY
}
check "last screen: every row is a success" "final_screen rows"
check "last screen: the kit's success text" "final_screen message"

if [ ! -e /opt/cprocsp ]; then
  mkdir -p /opt/cprocsp
  env -u DISPLAY python3 tools/demo/run_demo.py "$rel_program" "$rel_work-refused" > "$work-refused.log" 2>&1
  rc=$?
  rmdir /opt/cprocsp
  check "refuses next to a real crypto provider" "[ $rc -eq 3 ] && grep -q '/opt/cprocsp' '$work-refused.log'"
fi
[ $failed -eq 0 ] || cat "$work.log"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
