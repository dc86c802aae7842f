#!/usr/bin/env bash
# Benchmark: `true` on N hosts of the sandbox fleet with vorn, pssh (parallel-ssh), pdsh -R ssh, clush
# and xargs -P with the OpenSSH client; medians of wall time, client CPU, memory, hosts succeeded and
# the sshd side's CPU, as a markdown table on standard output and in bench/RESULTS.md.
#
#   bench/run.sh                 N = 100, 500, 1000, 2000; parallelism 200 and 2000; 3 repeats
#   bench/run.sh --quick         N = 100, 500; one repeat (a few minutes)
#   bench/run.sh [--sizes 100,500] [--parallel 200,2000] [--repeats 3] [--tools vorn,vornx,pssh,pdsh,clush,xargs]
#                [--peer-kex same|default] [--no-tree-rss] [--deadline SECONDS]
#                [--run-limit SECONDS] [--out FILE] [--verbose]
#
# Needs root (the fleet lives in a private network namespace) and the peers from Debian's packages
# (pssh pdsh clustershell; `make deps` installs them). VORN_BIN names the vorn binary (default
# build/vorn). The fleet is started for the run in a directory of its own and stopped on every way
# out.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
vorn="${VORN_BIN:-$repo/build/vorn}"
out="$here/RESULTS.md"
sizes="100,500,1000,2000"
parallel="200,2000"
repeats=3
tools="vorn,vornx,pssh,pdsh,clush,xargs"
extra=()
cmdline="bench/run.sh${*:+ $*}"

while (($#)); do
  case "$1" in
    --quick) sizes="100,500"; repeats=1 ;;
    --sizes) sizes=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --repeats) repeats=$2; shift ;;
    --tools) tools=$2; shift ;;
    --out) out=$2; shift ;;
    --peer-kex) extra+=(--peer-kex "$2"); shift ;;
    --no-tree-rss) extra+=(--no-tree-rss) ;;
    --run-limit) extra+=(--run-limit "$2"); shift ;;
    --deadline) extra+=(--deadline "$2"); shift ;;
    --verbose) extra+=(--verbose) ;;
    -h | --help) sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "bench: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

[[ $(id -u) -eq 0 ]] || { echo "bench: needs root (network namespace for the fleet)" >&2; exit 1; }
declare -A need=([pssh]=parallel-ssh [pdsh]=pdsh [clush]=clush [xargs]=xargs)
kept=()
IFS=, read -ra asked <<<"$tools"
for t in "${asked[@]}"; do
  if [[ "$t" == vorn ]]; then
    if [[ -x "$vorn" ]]; then kept+=(vorn); else echo "bench: no vorn binary at $vorn; vorn left out" >&2; fi
  elif [[ "$t" == vornx ]]; then
    vornx="$(dirname "$vorn")/vornx"
    if [[ -x "$vornx" ]]; then kept+=(vornx); else echo "bench: no vornx binary at $vornx; vornx left out" >&2; fi
  elif [[ -n "${need[$t]:-}" ]]; then
    if command -v "${need[$t]}" >/dev/null; then kept+=("$t"); else echo "bench: ${need[$t]} missing; $t left out" >&2; fi
  else
    echo "bench: unknown tool $t" >&2; exit 2
  fi
done
((${#kept[@]})) || { echo "bench: no tool to run" >&2; exit 1; }
tools=$(IFS=,; echo "${kept[*]}")

largest=0
IFS=, read -ra ns <<<"$sizes"
for n in "${ns[@]}"; do ((n > largest)) && largest=$n; done

fleet_dir=$(mktemp -d /tmp/vorn-bench-fleet.XXXXXX)
export VORN_SANDBOX_DIR="$fleet_dir"
bench_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ -n "$bench_pid" ]]; then kill -TERM "$bench_pid" 2>/dev/null || true; wait "$bench_pid" 2>/dev/null || true; fi
  "$repo/sandbox/fleet.sh" stop >/dev/null 2>&1 || true
  rm -rf "$fleet_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ulimit -n "$(ulimit -Hn)"
"$repo/sandbox/fleet.sh" start "$largest" >/dev/null
# In the background so that a signal reaches the trap at once, not after the whole benchmark.
/usr/bin/python3 "$here/bench.py" --fleet-dir "$fleet_dir" --vorn "$vorn" --sizes "$sizes" --parallel "$parallel" \
  --repeats "$repeats" --tools "$tools" --out "$out" --command-line "$cmdline" "${extra[@]}" &
bench_pid=$!
rc=0
wait "$bench_pid" || rc=$?
bench_pid=
exit "$rc"
