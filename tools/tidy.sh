#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over common/*.cpp, core/*.cpp, render/*.cpp,
# vorn/*.cpp, hostset/*.cpp, results/*.cpp and vornx/*.cpp (and the headers they include) using
# the compilation database of the normal build.
# Exits non-zero on any finding.
#
#   tools/tidy.sh [FILE...]        BUILD=dir picks the build directory (default build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# Configuring refreshes the database (new files) and writes the generated headers; no compile
# is needed.
cmake -S . -B "$build" -G Ninja >/dev/null

if [ $# -gt 0 ]; then
  files=("$@")
else
  files=(common/*.cpp core/*.cpp render/*.cpp vorn/*.cpp hostset/*.cpp results/*.cpp vornx/*.cpp)
fi

tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
[ -n "$tidy" ] || { echo "tidy: clang-tidy is not installed" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet >"$out" 2>/dev/null || status=$?

# Headers are checked once per including file; show each finding once.
findings=$(grep -E '^[^ ].*: (warning|error): ' "$out" | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy: $(echo "$findings" | wc -l) finding(s); details:" >&2
  cat "$out" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$out" >&2
  echo "tidy: clang-tidy failed (status $status)" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files clean"
