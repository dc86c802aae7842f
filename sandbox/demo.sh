#!/usr/bin/env bash
# vorn in five commands, on a throwaway fleet of SSH hosts on this machine (sandbox/fleet.sh).
#
#   sandbox/demo.sh            (`make demo` installs what is missing and builds first)
#
# Starts the fleet, runs vorn on it as an operator would -- a command on every host, one group with
# -g, a failing command and an unreachable host, the JSON report -- shows the output, checks that
# each step did what it says, and stops the fleet again, also when interrupted. vorn runs with the
# fleet's own home directory (known_hosts, key) and never sees ~/.ssh.
#
# Then vorn-report on a JSON run: summary, folded results, and the timeline picture, written to
# build/demo-timeline.svg (beside VORN_BIN; VORN_DEMO_TIMELINE names another file). Last, vornx on
# the same hosts: the fold with its differences, and -L lines.
#
# Environment: VORN_BIN (default build/vorn), VORN_DEMO_HOSTS (default 4).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
export VORN_BIN="${VORN_BIN:-$repo/build/vorn}"
hosts_n="${VORN_DEMO_HOSTS:-4}"
fleet="$here/fleet.sh"

[[ -x "$VORN_BIN" ]] || { echo "demo: no vorn binary at $VORN_BIN; build it first (make build)" >&2; exit 1; }
report_bin="$(dirname "$VORN_BIN")/vorn-report"
timeline="${VORN_DEMO_TIMELINE:-$(dirname "$VORN_BIN")/demo-timeline.svg}"
[[ -x "$report_bin" ]] || { echo "demo: no vorn-report at $report_bin; build it first (make build)" >&2; exit 1; }

VORN_SANDBOX_DIR=$(mktemp -d /tmp/vorn-demo.XXXXXX)
export VORN_SANDBOX_DIR
cleanup() {
  "$fleet" stop >/dev/null 2>&1 || true
  rm -rf "$VORN_SANDBOX_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

bold() { if [[ -t 1 ]]; then printf '\033[1m%s\033[0m\n' "$*"; else printf '%s\n' "$*"; fi; }
problems=()
expect() {  # condition-description, then a command that must succeed
  local what=$1
  shift
  if ! "$@"; then problems+=("$what"); fi
}

bold "== Starting a fleet of $hosts_n SSH hosts (OpenSSH sshd, throwaway keys, in $VORN_SANDBOX_DIR)"
started=$("$fleet" start "$hosts_n")
sed -n '/^$/q;p' <<<"$started"
# shellcheck disable=SC1091
source "$VORN_SANDBOX_DIR/env.sh"
H=$VORN_SANDBOX_DIR

# An address where nothing listens: refused at once.
if [[ "$VORN_SANDBOX_MODE" == netns ]]; then
  down="127.0.200.1:2200"
else
  down="127.0.0.1:$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
fi

echo
echo "The hosts file, with two groups:"
sed 's/^/    /' "$H/hosts"
echo
echo "Every command below is run as"
echo "    sandbox/fleet.sh vorn ARGS"
echo "which, inside the fleet's network, runs"
if [[ $(id -u) -eq 0 ]]; then
  echo "    setpriv --reuid=$VORN_SANDBOX_VORN_UID --regid=$VORN_SANDBOX_VORN_UID --clear-groups \\"
else
  echo "    unshare --user --map-user=$VORN_SANDBOX_VORN_UID --map-group=$VORN_SANDBOX_VORN_UID \\"
fi
echo "      env HOME=$VORN_SANDBOX_HOME USER=$VORN_SANDBOX_LOGIN \\"
echo "      $VORN_BIN -l $VORN_SANDBOX_LOGIN -K $VORN_SANDBOX_KEY ARGS"
echo "(a user id without a passwd entry, so vorn takes HOME, and with it known_hosts, from the sandbox)."

step() {  # title, then vorn's arguments; leaves vorn's output in $out and its exit status in $rc
  local title=$1
  shift
  echo
  bold "== $title"
  local shown="vorn" a
  for a in "$@"; do
    if [[ "$a" =~ [^A-Za-z0-9_./:,=@-] ]]; then shown+=" '${a//\'/\'\\\'\'}'"; else shown+=" $a"; fi
  done
  bold "\$ $shown"
  set +e
  out=$("$fleet" vorn "$@" 2>"$H/stderr")
  rc=$?
  set -e
  printf '%s\n' "$out"
  if [[ -s "$H/stderr" ]]; then sed 's/^/(stderr) /' "$H/stderr"; fi
  echo "(exit status $rc)"
  expect "'$shown' exits 0" test "$rc" -eq 0
}

count() { grep -cE "$1" <<<"$out" || true; }

# The commands are the remote shell's to expand, hence single quotes.
# shellcheck disable=SC2016

step "A command on every host" -h "$H/hosts.all" 'set -- $SSH_CONNECTION; echo "host $3, port $4: $(uptime -p)"'
expect "every host succeeds" test "$(count '^\[[0-9]+\] [0-9]+s \[true:0\] ')" -eq "$hosts_n"

db_n=$((hosts_n - (hosts_n + 1) / 2))
# shellcheck disable=SC2016
step "Only the hosts of group db" -h "$H/hosts" -g db 'set -- $SSH_CONNECTION; echo "db host $3"'
expect "the db group alone answers" test "$(count '\[true:0\]')" -eq "$db_n"

first=$(sed -n 1p "$H/hosts.all")
first_ip=${first%:*}
step "A command that fails on one host, and a host that is down" \
  -h "$H/hosts" -g web -H "$down" \
  "case \$SSH_CONNECTION in *' $first_ip '*) echo 'disk full' >&2; exit 3 ;; esac; echo fine"
expect "the failing command reports exit code 3" test "$(count "\[false:3\] $first ")" -eq 1
expect "the host that is down reports -1" test "$(count "\[false:-1\] $down ")" -eq 1

step "The JSON report (one array at the end)" -h "$H/hosts" -g db -H "$down" -j 'uname -sr'
echo "Pretty-printed:"
if printf '%s' "$out" | /usr/bin/python3 -m json.tool >"$H/pretty.json" 2>/dev/null; then
  sed 's/^/    /' "$H/pretty.json"
  expect "JSON holds one record per host, the host that is down with -1" /usr/bin/python3 -c '
import json, sys
rows = json.load(open(sys.argv[1]))
down = [r for r in rows if r["address"] == sys.argv[2]]
ok = len(rows) == int(sys.argv[3]) + 1 and len(down) == 1 and down[0]["exit_code"] == -1 and not down[0]["success"]
ok = ok and all(r["success"] and r["exit_code"] == 0 for r in rows if r["address"] != sys.argv[2])
sys.exit(0 if ok else 1)' "$H/pretty.json" "$down" "$db_n"
else
  echo "    (not valid JSON)"
  problems+=("the JSON report parses")
fi

# shellcheck disable=SC2016
step "vorn-report: the JSON report of every host and the one that is down, read by vorn-report" \
  -h "$H/hosts.all" -H "$down" -j 'sleep 0.$((RANDOM % 9)); uname -sr'
bold "\$ vorn ... -j ... | vorn-report --failed retry.txt --timeline $timeline"
set +e
printf '%s\n' "$out" | "$report_bin" --failed "$H/retry.txt" --timeline "$timeline"
rc=$?
set -e
echo "(exit status $rc; 1 means a host failed)"
echo "The retry list, for vorn -h retry.txt ...:"
sed 's/^/    /' "$H/retry.txt"
expect "vorn-report exits 1 for the host that is down" test "$rc" -eq 1
expect "the retry list holds just the host that is down" test "$(cat "$H/retry.txt")" = "$down"
expect "the timeline picture is written" grep -q '<svg' "$timeline"
echo "The timeline picture: $timeline (open it in a browser, or: rsvg-convert -o timeline.png $timeline)"

# vornx: the same hosts through the everyday front end, its key, login and hosts file from the
# defaults file the fleet wrote in its home.
vornx_bin="$(dirname "$VORN_BIN")/vornx"
if [[ -x "$vornx_bin" ]]; then
  echo
  bold "== vornx, the everyday front end: the fold of identical results and how the groups differ"
  # shellcheck disable=SC2016
  bold "\$ vornx --diff -g web,db 'uname -s; case \$SSH_CONNECTION in *\" $first_ip \"*) echo odd;; esac'"
  set +e
  # shellcheck disable=SC2016
  out=$("$fleet" vornx --diff -g web,db \
    "uname -s; case \$SSH_CONNECTION in *' $first_ip '*) echo odd;; esac" 2>"$H/stderr")
  rc=$?
  set -e
  printf '%s\n' "$out"
  echo "(exit status $rc)"
  expect "vornx folds the hosts into two groups" test "$(count '^==== ')" -eq 2
  expect "vornx shows how the odd host differs" grep -q '^+odd$' <<<"$out"
  bold "\$ vornx -L -g db 'echo to-out; echo to-err >&2'"
  set +e
  out=$("$fleet" vornx -L -g db 'echo to-out; echo to-err >&2' 2>"$H/stderr")
  rc=$?
  set -e
  printf '%s\n' "$out"
  sed 's/^/(stderr) /' "$H/stderr"
  echo "(exit status $rc)"
  expect "vornx -L prints a line per host and stream" test "$(count ': to-out$|!: to-err$')" -eq $((2 * db_n))
else
  echo "(no vornx beside $VORN_BIN: its part of the demo is left out)"
fi

echo
bold "== Stopping the fleet"
"$fleet" stop
trap - EXIT
rm -rf "$VORN_SANDBOX_DIR"

echo
if ((${#problems[@]})); then
  bold "demo: ${#problems[@]} step(s) did not behave as expected:"
  printf '  - %s\n' "${problems[@]}"
  exit 1
fi
bold "demo: every step behaved as expected"
