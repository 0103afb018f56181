#!/usr/bin/env bash
# Times reading a large configuration tree: `qlane --list` against reading
# every settings file with find and cat, on the same tree, and reports
# qlane's peak memory.
#
# Usage: bench/read-tree.sh [QLANE_BINARY] [APPLICATIONS] [MODULES] [RUNS]
# Targets: qlane within 1.5 times the baseline, peak memory under 50 MiB.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/qlane}"
applications="${2:-1000}"
modules="${3:-10}"
runs="${4:-5}"

if [ ! -x "$binary" ]; then
  echo "no qlane binary at $binary (build it first or pass its path)" >&2
  exit 1
fi

tree="$(mktemp -d "${TMPDIR:-/tmp}/qlane-read-tree-XXXXXX")"
trap 'rm -rf "$tree"' EXIT
cp "$binary" "$tree/qlane"

build_tree() {
  local app module folder
  for ((app = 0; app < applications; app++)); do
    folder="$tree/config/$(printf 'app%04d' "$app")"
    mkdir -p "$folder"
    printf 'name: Application %d\n' "$app" >"$folder/config.yml"
    for ((module = 0; module < modules; module++)); do
      mkdir "$folder/$(printf 'module%02d' "$module")"
      printf 'name: Module %d\ncheck-url: http://127.0.0.1:8080/health 200\n' "$module" \
        >"$folder/$(printf 'module%02d' "$module")/config.yml"
    done
  done
}

# The best wall-clock time of RUNS runs of the command, in milliseconds.
best_time_ms() {
  local best="" start end elapsed
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    elapsed=$(((end - start) / 1000))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.1f", us / 1000 }'
}

list_tree() { (cd "$tree" && ./qlane --list); }
cat_tree() { (cd "$tree" && find config -name config.yml -exec cat {} +); }

build_tree
files=$(find "$tree/config" -name config.yml | wc -l)
echo "tree: $applications applications x $modules modules, $files settings files"

# Warm the page cache so that both sides read from memory.
list_tree >/dev/null
cat_tree >/dev/null

qlane_ms=$(best_time_ms list_tree)
baseline_ms=$(best_time_ms cat_tree)
ratio=$(awk -v a="$qlane_ms" -v b="$baseline_ms" 'BEGIN { printf "%.2f", a / b }')
echo "qlane --list:            $qlane_ms ms (best of $runs)"
echo "find + cat (baseline):   $baseline_ms ms (best of $runs)"
echo "ratio:                   ${ratio}x (target: at most 1.5x)"

if [ -x /usr/bin/time ]; then
  peak_kib=$(cd "$tree" && /usr/bin/time -f %M ./qlane --list 2>&1 >/dev/null | tail -n 1)
  awk -v k="$peak_kib" 'BEGIN { printf "peak memory:             %.1f MiB (target: under 50 MiB)\n", k / 1024 }'
else
  echo "peak memory:             unknown (GNU time is not installed)"
fi

# Hostile settings files must not hold the tool: deeply nested brackets and
# a long chain of anchors, each in one module of an otherwise small tree.
rm -rf "$tree/config"
mkdir -p "$tree/config/hostile/brackets" "$tree/config/hostile/anchors"
awk 'BEGIN { n = 200000; printf "x: "; for (i = 0; i < n; i++) printf "["; for (i = 0; i < n; i++) printf "]"; print "" }' \
  >"$tree/config/hostile/brackets/config.yml"
awk 'BEGIN { print "a0: &a0 {name: x}"; for (i = 1; i < 100000; i++) printf "a%d: &a%d {<<: *a%d}\n", i, i, i - 1; print "<<: *a99999" }' \
  >"$tree/config/hostile/anchors/config.yml"
hostile_ms=$(best_time_ms list_tree)
echo "hostile settings files:  $hostile_ms ms (200,000 nested brackets; 100,000 chained anchors)"
