#!/usr/bin/env bash
# vorn's cost per host in instructions (callgrind) and system calls (strace), figures the machine's
# load cannot move, and optionally client CPU per host; see bench/per_host.py --help.
#
#   bench/per_host.sh [--vorn [NAME=]BIN ...] [--known-hosts-lines N] [--hosts-file-lines N]
#                     [--cpu [SIZES]] [--figures LIST] [--repeats 2] [--small 10] [--large 50] [--keep DIR]
#
# Needs root (the sandbox fleet lives in a private network namespace), valgrind and strace.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/per_host.py" --command-line "bench/per_host.sh${*:+ $*}" "$@"
