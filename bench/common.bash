# Shared by the benchmark scripts: sourced, never run on its own.
#
# Expects `runs` (how many times each side runs) to be set by the caller.

# The qlane binary to measure: $QLANE, or the default build.
qlane_binary() {
  local qlane=${QLANE:-build/qlane}
  if [[ ! -x $qlane ]]; then
    echo "$(basename "$0"): $qlane not found; build qlane first" >&2
    exit 1
  fi
  printf '%s' "$qlane"
}

# The best wall-clock time, in seconds, of `runs` runs of the command, so
# that a passing hiccup of the machine does not decide the result.
best_of() {
  local best="" start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    elapsed=$(echo "$end - $start" | bc)
    if [[ -z $best ]] || (($(echo "$elapsed < $best" | bc))); then best=$elapsed; fi
  done
  printf '%.3f' "$best"
}

# One result line: both times, their ratio and the target ratio.
report() {
  local what=$1 qlane_time=$2 baseline_time=$3 target=$4
  local ratio
  ratio=$(echo "scale=3; $qlane_time / $baseline_time" | bc)
  printf '%s: qlane %ss, baseline %ss, ratio %s (target %s)\n' \
    "$what" "$qlane_time" "$baseline_time" "$ratio" "$target"
}
