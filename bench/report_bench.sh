#!/usr/bin/env bash
# vorn-report on large reports: time and peak memory, written to bench/RESULTS.md as a section of
# its own (replaced on each run; bench/run.sh's tables are left alone).
#
#   bench/report_bench.sh [--repeats N] [--out FILE]
#
# Cases: 100,000 records (20 distinct outputs, every outcome) summarised and folded, also with
# the timeline picture; 2000 records whose outputs are the same 1 MB each, read from a pipe.
# Environment: VORN_REPORT_BIN (default build/vorn-report).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bin="${VORN_REPORT_BIN:-$repo/build/vorn-report}"
gen="$here/report_bench_gen.py"
repeats=3
out="$here/RESULTS.md"
while (($#)); do
  case "$1" in
    --repeats) repeats=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--repeats N] [--out FILE]" >&2; exit 2 ;;
  esac
done
[[ -x "$bin" ]] || { echo "report_bench: no vorn-report at $bin (make build)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "report_bench: needs /usr/bin/time (package time)" >&2; exit 1; }

started=$(date -u '+%Y-%m-%d %H:%M')
load=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d /tmp/vorn-report-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$gen" many 100000 >"$work/many.json"
many_mb=$(awk -v b="$(stat -c %s "$work/many.json")" 'BEGIN { printf "%.1f", b / 1048576 }')

# One measurement: wall seconds and peak RSS (KiB) of vorn-report alone, exit 0 or 1 accepted.
measure() {  # label, then a shell command with $BIN for vorn-report
  local label=$1 cmd=$2 i
  : >"$work/$label.times"
  for ((i = 0; i < repeats; i++)); do
    BIN=$bin WORK=$work GEN=$gen bash -c "$cmd" 2>>"$work/$label.times" >/dev/null || {
      rc=$?
      ((rc == 1)) || { echo "report_bench: $label exited $rc" >&2; cat "$work/$label.times" >&2; exit 1; }
    }
  done
  # Median of the runs by wall time; "Command exited with non-zero status 1" lines dropped.
  grep -E '^[0-9.]+ [0-9]+ [0-9.]+ [0-9.]+$' "$work/$label.times" | sort -n |
    awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }'
}

# /usr/bin/time writes "wall peak-KiB user sys" for the command it runs; only vorn-report is timed.
T='/usr/bin/time -f "%e %M %U %S"'
many=$(measure many "$T \$BIN \$WORK/many.json")
many_svg=$(measure many_svg "$T \$BIN -s --timeline \$WORK/t.svg \$WORK/many.json")
svg_mb=$(awk -v b="$(stat -c %s "$work/t.svg")" 'BEGIN { printf "%.1f", b / 1048576 }')
big=$(measure big "/usr/bin/python3 \$GEN big 2000 1048576 | $T \$BIN")

row() {  # case, input, "wall KiB user sys"
  local wall kib user sys
  read -r wall kib user sys <<<"$3"
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
}

section=$(
  echo "<!-- vorn-report benchmark: written by bench/report_bench.sh -->"
  echo "## vorn-report"
  echo
  echo "Run $started to $(date -u '+%H:%M') UTC by \`bench/report_bench.sh --repeats $repeats\` on $(nproc) cores"
  echo "(load average at the start: $load; the machine was shared with other work)."
  echo "$("$bin" --version). Figures are the median of $repeats runs; wall time, CPU time and peak"
  echo "RSS of the vorn-report process alone, from \`/usr/bin/time\`; its standard output goes to"
  echo "/dev/null. In the pipe case the generator (Python) shares the cores and paces the input."
  echo
  echo "| case | input | wall s | CPU s (user+sys) | peak RSS MB |"
  echo "|---|---|---|---|---|"
  row "100,000 records, summary and folded output (20 distinct outputs)" "file, $many_mb MB" "$many"
  row "the same, summary and \`--timeline\` (SVG of $svg_mb MB)" "file, $many_mb MB" "$many_svg"
  row "2000 records, the same 1 MB output each, summary and folded output" "pipe, 2000 MB" "$big"
  echo
  echo "Memory follows the distinct outputs, not the input: the 2000 MB report needs one copy of"
  echo "its output, the parser's copy of the string being read and the records themselves."
  echo "<!-- end of vorn-report benchmark -->"
)

# Replace an earlier section, keep everything else.
if [[ -f "$out" ]]; then
  awk '/^<!-- vorn-report benchmark:/ { skip = 1 } !skip { print } /^<!-- end of vorn-report benchmark -->/ { skip = 0 }' \
    "$out" >"$work/results"
else
  : >"$work/results"
fi
{
  sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$work/results"
  echo
  printf '%s\n' "$section"
} >"$out"
printf '%s\n' "$section"
