#!/usr/bin/env bash
# Bridge benchmarks: builds them, runs the three one after another (never
# together: they would share the two cores they measure on) and ends with
# one table. Figures and ratios only; nothing here passes or fails on time.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/bridge/run.sh [options]
  --build-dir DIR     build directory (default \$MORVANE_BUILD_DIR, else $repo/build)
  --jobs N            parallel build jobs (default: number of CPUs)
  --no-build          run what is already built
  --repetitions N     round-trip repetitions (default 7)
  --rounds N          spawn rounds (default 30)
  --keep              keep the temporary directory with the programs' full output
EOF
}

build_dir=${MORVANE_BUILD_DIR:-$repo/build}
jobs=$(nproc)
build=1
repetitions=7
rounds=30
keep=0
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
for value in "$jobs" "$repetitions" "$rounds"; do
  [[ $value =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: counts must be positive integers" >&2; exit 2; }
done

targets=(bench_bridge_access_check bench_bridge_spawn bench_bridge_round_trips)
if ((build)); then
  bench_configure "$build_dir"
  cmake --build "$build_dir" --target "${targets[@]}" -j "$jobs"
fi
bin=$build_dir/bench/bridge

work=$(mktemp -d /tmp/morvane-bridge-bench-XXXXXX)
if ((keep)); then
  echo "output kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# Each program's own report goes to the terminal as it runs; its "summary"
# lines are collected for the table at the end.
failed=()
run() {
  local name=$1
  shift
  echo
  echo "=== $name"
  if ! "$@" 2>&1 | tee "$work/$name.log"; then
    failed+=("$name")
  fi
}

run access_check "$bin/bench_bridge_access_check" \
  --benchmark_out="$work/access_check.json" --benchmark_out_format=json
run spawn "$bin/bench_bridge_spawn" --rounds "$rounds"
run round_trips "$repo/scripts/with-display.sh" "$bin/bench_bridge_round_trips" \
  --repetitions "$repetitions"

echo
echo "=== summary"
python3 - "$work" <<'EOF'
import json, os, sys

work = sys.argv[1]
rows = []
for name in ("round_trips", "spawn"):
    path = os.path.join(work, name + ".log")
    if not os.path.exists(path):
        continue
    for line in open(path, encoding="utf-8", errors="replace"):
        if line.startswith("summary\t"):
            rows.append(line.rstrip("\n").split("\t")[1:])
checks = os.path.join(work, "access_check.json")
if os.path.exists(checks) and os.path.getsize(checks) > 0:
    for b in json.load(open(checks))["benchmarks"]:
        if b.get("error_occurred"):
            rows.append(["access check, " + b["name"], "error", "", "", ""])
        else:
            rows.append(["access check, " + b["name"], "%.1f ns" % b["cpu_time"], "", "", ""])

header = ["measure", "ours", "reference", "ratio", "goal"]
widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
for r in [header] + rows:
    print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                    for i, cell in enumerate(r)))
print()
print("round trips: ratio = bridge rate / raw transport rate (higher is better)")
print("spawn: ratio = run_command time / bare posix_spawnp time (lower is better)")
print("access check: CPU time of one AccessPolicy::allows, no reference")
EOF

if ((${#failed[@]})); then
  echo "run.sh: did not finish: ${failed[*]}" >&2
  exit 1
fi
