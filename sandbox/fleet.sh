#!/usr/bin/env bash
# A local fleet of SSH hosts for trying vorn, for the demo and for the benchmark.
#
#   sandbox/fleet.sh start [N]        start N hosts (default 4, at most 2000)
#   sandbox/fleet.sh status           show the fleet and whether its processes are alive
#   sandbox/fleet.sh exec -- CMD ...  run CMD where the fleet is reachable (inside its network namespace)
#   sandbox/fleet.sh vorn ARGS ...    run vorn against the fleet as an operator would: sandbox home,
#                                     login name and key given, the rest of the command line is yours
#   sandbox/fleet.sh vornx ARGS ...   the same for vornx, whose defaults file in the sandbox home
#                                     names the key, the login and the hosts file (groups web, db)
#   sandbox/fleet.sh env              print the fleet's paths as shell assignments
#   sandbox/fleet.sh stop             stop every process of the fleet, by the pids it recorded
#
# As root the hosts live in a private network namespace: each OpenSSH sshd listens on 0.0.0.0:PORT
# there, and since all of 127.0.0.0/8 is local, 127.0.K.y reaches the K-th sshd from inside the
# namespace and from nowhere else. One sshd serves at most VORN_SANDBOX_PER_LISTENER hosts (100):
# an sshd listens with a backlog of 128, and connections beyond what it has accepted wait for a SYN
# retransmission (a second or more) or are reset, which a real fleet of separate servers never does.
# 2000 connects at once took up to 1.06 s at 250 hosts per sshd and at most 0.23 s at 100, where
# every connection fits in its sshd's backlog. Hosts are listed round-robin over the sshds so that
# any slice of the list spreads over all of them.
#
# Without root there is no namespace: one sshd bound to up to 16 loopback addresses (127.0.0.1 to
# 127.0.0.16, sshd's limit of listen sockets), logging in as the current user.
#
# Nothing here reads or writes ~/.ssh. Host and user keys are throwaway keys made at start in the
# state directory (VORN_SANDBOX_DIR, default sandbox/run/), whose home/ serves as HOME for vorn and
# whose ssh_config carries the same key and known_hosts for OpenSSH clients.
#
# Environment:
#   VORN_SANDBOX_DIR           state directory (default: sandbox/run next to this script)
#   VORN_SANDBOX_MODE          netns or loopback (default: netns as root, loopback otherwise)
#   VORN_SANDBOX_PER_LISTENER  hosts per sshd in netns mode (default 100, at most 250)
#   VORN_SANDBOX_NICE          niceness of the sshd processes (default 19: the client comes first)
#   VORN_SANDBOX_PORT          first port (default 2201 in netns mode, first free from 22001 in loopback mode)
#   VORN_SANDBOX_SSHD          the sshd program (default /usr/sbin/sshd), e.g. another OpenSSH build
#   VORN_BIN                   the vorn binary for the `vorn` subcommand (default: build/vorn);
#                              `vornx` runs the vornx beside it
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
state="${VORN_SANDBOX_DIR:-$here/run}"
max_hosts=2000
# How long start waits for the namespace and for each sshd to let us in (seconds).
start_limit=60
sshd_bin=${VORN_SANDBOX_SSHD:-/usr/sbin/sshd}

die() { echo "fleet: $*" >&2; exit 1; }
note() { echo "fleet: $*" >&2; }

usage() {
  sed -n '2,9s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

# Reads one value recorded at start.
getv() { cat "$state/$1" 2>/dev/null || true; }

# A process is ours only if it is still the program we started: pids get reused.
pid_is() {  # pid pattern
  local pid=$1 pat=$2 cmd
  [[ -n "$pid" && -r /proc/$pid/cmdline ]] || return 1
  cmd=$(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null) || return 1
  [[ "$cmd" == *"$pat"* ]]
}

# A process started in the background runs this script's code, and shows its command line, until
# it has exec'd; on a machine with cold caches or still busy that takes a while. So a process we
# started has failed only once it is gone (or a zombie), never because it does not look like its
# program yet.
gone() {  # pid
  local st
  st=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' /proc/"$1"/status 2>/dev/null) || return 0
  [[ -z "$st" || "$st" == Z ]]
}

# The last lines of a log, for the message that gives up on the process that wrote it.
log_tail() { tail -n 5 "$1" 2>/dev/null || true; }

raise_nofile() { ulimit -n "$(ulimit -Hn)" 2>/dev/null || true; }

# The user id vorn runs as: one without a passwd entry, so that vorn takes its home from HOME
# (the sandbox's) instead of the passwd entry of the operator.
pick_vorn_uid() {
  local uid=4242
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  echo "$uid"
}

in_ns() {  # run a command in the fleet's network (nothing to enter in loopback mode)
  local holder
  holder=$(getv pids/netns.pid)
  if [[ "$(getv mode)" == netns ]]; then
    pid_is "$holder" "sleep" || die "the fleet's namespace holder is gone; run: $0 stop; $0 start"
    nsenter -t "$holder" -n -- "$@"
  else
    "$@"
  fi
}

free_port() {  # first port from $1 on which every loopback address 127.0.0.1..$2 can be bound
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
while port < 65000:
    socks = []
    try:
        for i in range(1, n + 1):
            s = socket.socket()
            socks.append(s)
            s.bind((f"127.0.0.{i}", port))
        print(port)
        break
    except OSError:
        port += 1
    finally:
        for s in socks:
            s.close()
EOF
}

write_sshd_config() {  # file port login listen-addresses...
  local conf=$1 port=$2 login=$3
  shift 3
  {
    echo "# sshd of the vorn sandbox fleet; generated by sandbox/fleet.sh"
    echo "Port $port"
    for a in "$@"; do echo "ListenAddress $a"; done
    echo "HostKey $state/server/ssh_host_ed25519_key"
    echo "AuthorizedKeysFile $state/server/authorized_keys"
    echo "PidFile none"
    echo "StrictModes no"
    echo "AllowUsers $login"
    if [[ "$login" == root ]]; then echo "PermitRootLogin prohibit-password"; fi
    # PAM costs time per login; without root, though, sshd alone takes a key-only account (password
    # field "!" or "*") for a locked one, while PAM's account check lets it in.
    if [[ $(id -u) -eq 0 ]]; then echo "UsePAM no"; else echo "UsePAM yes"; fi
    cat <<'EOF'
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UseDNS no
LogLevel ERROR
# Thousands of handshakes at once are the point of this fleet.
MaxStartups 10000:30:10000
MaxSessions 100
LoginGraceTime 120
PrintMotd no
PrintLastLog no
Banner none
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitTunnel no
Subsystem sftp internal-sftp
AcceptEnv none
# The login shell reads no start-up files for a command when SHLVL is already set (bash run by
# sshd sources ~/.bashrc otherwise, which is slow on developer machines).
PermitUserEnvironment SHLVL
SetEnv SHLVL=1
EOF
  } >"$conf"
}

# Starts sshd k in the background at the given niceness, behind the command given after it (nsenter
# into the fleet's namespace, or nothing).
start_sshd() {  # k niceness [command...]
  local k=$1 niceness=$2 log="$state/server/sshd_$1.log"
  shift 2
  # sshd appends to its log (-E), and its standard error does too: what it says before it has
  # opened the log (an option it refuses) and what the launch says (no such program) land there.
  # shellcheck disable=SC2094
  "$@" nice -n "$niceness" "$sshd_bin" -D -f "$state/server/sshd_$k.conf" -E "$log" \
    </dev/null >/dev/null 2>>"$log" &
  echo $! >"$state/pids/sshd_$k.pid"
}

cmd_start() {
  local n=${1:-4}
  if ! [[ "$n" =~ ^[0-9]+$ ]] || ((n < 1 || n > max_hosts)); then
    die "number of hosts must be 1 to $max_hosts, not '$n'"
  fi
  if [[ -f "$state/mode" ]]; then
    die "a fleet is already recorded in $state; stop it first: $0 stop"
  fi
  local mode=${VORN_SANDBOX_MODE:-}
  if [[ -z "$mode" ]]; then
    if [[ $(id -u) -eq 0 ]]; then mode=netns; else mode=loopback; fi
  fi
  [[ "$mode" == netns || "$mode" == loopback ]] || die "VORN_SANDBOX_MODE must be netns or loopback"
  if [[ "$mode" == netns && $(id -u) -ne 0 ]]; then die "netns mode needs root"; fi
  [[ -x "$sshd_bin" ]] || die "$sshd_bin missing (apt-get install openssh-server)"
  command -v ssh-keygen >/dev/null || die "ssh-keygen missing (apt-get install openssh-client)"

  local login
  if [[ $(id -u) -eq 0 ]]; then login=root; else login=$(id -un); fi

  local per=${VORN_SANDBOX_PER_LISTENER:-100} listeners base
  if ! [[ "$per" =~ ^[0-9]+$ ]] || ((per < 1 || per > 250)); then die "VORN_SANDBOX_PER_LISTENER must be 1 to 250"; fi
  if [[ "$mode" == netns ]]; then
    listeners=$(((n + per - 1) / per))
    base=${VORN_SANDBOX_PORT:-2201}
  else
    ((n <= 16)) || die "without root the fleet has at most 16 hosts (one sshd, 16 loopback addresses); asked for $n"
    listeners=1
    base=${VORN_SANDBOX_PORT:-$(free_port 22001 "$n")}
    [[ -n "$base" ]] || die "no free port on 127.0.0.1..127.0.0.$n"
  fi

  # Anything that fails from here on leaves nothing running behind, also a process that has not
  # become its program yet (stop knows processes by their program).
  trap 'rc=$?; if ((rc != 0)); then note "start failed; stopping what was started"; cmd_stop >/dev/null 2>&1 || true; end_jobs; fi' EXIT

  mkdir -p "$state"/{server,home/.ssh,pids}
  chmod 755 "$state" "$state/home"
  chmod 700 "$state/home/.ssh"
  echo "$mode" >"$state/mode"
  echo "$n" >"$state/count"
  echo "$login" >"$state/login"
  echo "$listeners" >"$state/listeners"

  ssh-keygen -q -t ed25519 -N '' -C "vorn-sandbox-host" -f "$state/server/ssh_host_ed25519_key"
  ssh-keygen -q -t ed25519 -N '' -C "vorn-sandbox-user" -f "$state/home/.ssh/id_ed25519"
  local hostkey userkey
  hostkey=$(cut -d' ' -f1,2 "$state/server/ssh_host_ed25519_key.pub")
  userkey=$(cat "$state/home/.ssh/id_ed25519.pub")
  echo "environment=\"SHLVL=1\" $userkey" >"$state/server/authorized_keys"

  # Addresses: host i sits on sshd k = i mod L, as the (i div L + 1)-th address of its subnet.
  local -a hosts=() names=()
  local i k subnet port
  for ((i = 0; i < n; i++)); do
    if [[ "$mode" == netns ]]; then
      k=$((i % listeners))
      names+=("127.0.$((k + 1)).$((i / listeners + 1))")
      hosts+=("${names[-1]}:$((base + k))")
    else
      names+=("127.0.0.$((i + 1))")
      hosts+=("${names[-1]}:$base")
    fi
  done
  printf '%s\n' "${hosts[@]}" >"$state/hosts.all"
  printf '%s\n' "${names[@]}" >"$state/hosts.names"
  # The operator's hosts file: two groups, web the first half and db the rest.
  local half=$(((n + 1) / 2))
  {
    echo "# vorn sandbox fleet: $n hosts, started $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    echo "[web]"
    printf '%s\n' "${hosts[@]:0:half}"
    echo "[db]"
    if ((n > half)); then printf '%s\n' "${hosts[@]:half}"; fi
  } >"$state/hosts"

  # known_hosts: one wildcard line per sshd; ssh_config: the port of each subnet.
  {
    for ((k = 0; k < listeners; k++)); do
      if [[ "$mode" == netns ]]; then subnet="127.0.$((k + 1)).*"; else subnet="127.0.0.*"; fi
      echo "[$subnet]:$((base + k)) $hostkey"
    done
  } >"$state/home/.ssh/known_hosts"
  {
    echo "# OpenSSH client settings for the vorn sandbox fleet: the same key and known_hosts as vorn,"
    echo "# no agent, no user or system configuration. Use: ssh -F $state/ssh_config ${names[0]} true"
    for ((k = 0; k < listeners; k++)); do
      if [[ "$mode" == netns ]]; then subnet="127.0.$((k + 1)).*"; else subnet="127.0.0.*"; fi
      echo "Host $subnet"
      echo "  Port $((base + k))"
    done
    cat <<EOF
Host *
  User $login
  IdentityFile $state/home/.ssh/id_ed25519
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $state/home/.ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  UpdateHostKeys no
  CheckHostIP no
  BatchMode yes
  LogLevel ERROR
  ControlMaster no
  ControlPath none
  ForwardAgent no
  ForwardX11 no
EOF
  } >"$state/ssh_config"

  # vornx's defaults: what an operator writes once in ~/.config/vorn/config.
  mkdir -p "$state/home/.config/vorn"
  {
    echo "# vornx's defaults for the sandbox fleet"
    echo "key = $state/home/.ssh/id_ed25519"
    echo "login = $login"
    echo "hosts = $state/hosts"
  } >"$state/home/.config/vorn/config"

  # vorn runs as a user id without a passwd entry: it reads the key and known_hosts from here.
  local vuid
  vuid=$(pick_vorn_uid)
  echo "$vuid" >"$state/vorn_uid"
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$vuid:$vuid" "$state/home"
    # That user id must reach the state directory, which a directory above it can forbid (/root
    # is closed to other users): better said now than as "permission denied" from every vorn run.
    setpriv --reuid="$vuid" --regid="$vuid" --clear-groups test -r "$state/home/.ssh/id_ed25519" ||
      die "vorn runs as user id $vuid, which cannot reach $state (a directory above it is closed" \
        "to other users, as /root is); give the fleet a directory it can reach:" \
        "export VORN_SANDBOX_DIR=/tmp/vorn-fleet"
  fi

  # The servers share this machine's cores with the client, which a real fleet does not: at the
  # lowest priority they take only what the client leaves, so a client with thousands of hosts at
  # once is not starved by the sshd processes forking for it.
  local niceness=${VORN_SANDBOX_NICE:-19}
  raise_nofile
  if [[ "$mode" == netns ]]; then
    mkdir -p /run/sshd
    chmod 755 /run/sshd
    # The holder keeps the namespace alive; everything else enters it by this pid.
    unshare -n -- sleep infinity </dev/null >/dev/null 2>"$state/server/netns.log" &
    local holder=$!
    echo "$holder" >"$state/pids/netns.pid"
    local ours mine deadline=$((SECONDS + start_limit))
    mine=$(readlink /proc/self/ns/net)
    while :; do
      ours=$(readlink /proc/"$holder"/ns/net 2>/dev/null || true)
      [[ -n "$ours" && "$ours" != "$mine" ]] && pid_is "$holder" sleep && break
      gone "$holder" && die "the namespace holder (unshare -n) exited: $(log_tail "$state/server/netns.log")"
      ((SECONDS < deadline)) || die "network namespace did not come up within $start_limit s"
      sleep 0.05
    done
    echo "$ours" >"$state/netns"
    nsenter -t "$holder" -n -- ip link set lo up
    for ((k = 0; k < listeners; k++)); do
      write_sshd_config "$state/server/sshd_$k.conf" "$((base + k))" "$login" 0.0.0.0
      start_sshd "$k" "$niceness" nsenter -t "$holder" -n --
    done
  else
    local -a addrs=()
    for ((i = 1; i <= n; i++)); do addrs+=("127.0.0.$i"); done
    write_sshd_config "$state/server/sshd_0.conf" "$base" "$login" "${addrs[@]}"
    start_sshd 0 "$niceness"
  fi

  # Ready when every sshd answers a real login on its first host.
  local first log pid deadline=$((SECONDS + start_limit))
  for ((k = 0; k < listeners; k++)); do
    first=${hosts[k]%:*}
    log="$state/server/sshd_$k.log"
    pid=$(getv pids/sshd_$k.pid)
    until in_ns ssh -F "$state/ssh_config" -o ConnectTimeout=5 "$first" true </dev/null 2>/dev/null; do
      gone "$pid" && die "sshd $k exited: $(log_tail "$log")"
      ((SECONDS < deadline)) ||
        die "sshd $k does not let us log in on $first within $start_limit s: $(log_tail "$log")"
      sleep 0.1
    done
  done

  write_env
  trap - EXIT
  cmd_status
  cat <<EOF

Try it (the fleet is reachable only through '$0 exec' or '$0 vorn'$([[ "$mode" == netns ]] && echo ": it lives in a network namespace")):
  $0 vorn -h $state/hosts.all uptime
  $0 vorn -h $state/hosts -g web hostname
  $0 vorn -h $state/hosts -g web,db -j 'echo \$SSH_CONNECTION'
  $0 vornx -g web,db uptime
  $0 exec -- ssh -F $state/ssh_config ${names[0]} uptime
The 'vorn' subcommand runs, in the fleet's network:
  $(vorn_prefix_text) ARGS...
Stop it with: $0 stop
EOF
}

vorn_bin() { echo "${VORN_BIN:-$repo/build/vorn}"; }

vorn_prefix_text() {
  local vuid
  vuid=$(getv vorn_uid)
  if [[ $(id -u) -eq 0 ]]; then
    echo "setpriv --reuid=$vuid --regid=$vuid --clear-groups env HOME=$state/home USER=$(getv login) $(vorn_bin) -l $(getv login) -K $state/home/.ssh/id_ed25519"
  else
    echo "unshare --user --map-user=$vuid --map-group=$vuid env HOME=$state/home USER=$(getv login) $(vorn_bin) -l $(getv login) -K $state/home/.ssh/id_ed25519"
  fi
}

write_env() {
  cat >"$state/env.sh" <<EOF
# The vorn sandbox fleet; source this file or read it.
VORN_SANDBOX_DIR='$state'
VORN_SANDBOX_MODE='$(getv mode)'
VORN_SANDBOX_COUNT='$(getv count)'
VORN_SANDBOX_LOGIN='$(getv login)'
VORN_SANDBOX_HOME='$state/home'
VORN_SANDBOX_KEY='$state/home/.ssh/id_ed25519'
VORN_SANDBOX_KNOWN_HOSTS='$state/home/.ssh/known_hosts'
VORN_SANDBOX_HOSTS='$state/hosts'
VORN_SANDBOX_HOSTS_ALL='$state/hosts.all'
VORN_SANDBOX_HOSTS_NAMES='$state/hosts.names'
VORN_SANDBOX_SSH_CONFIG='$state/ssh_config'
VORN_SANDBOX_VORN_UID='$(getv vorn_uid)'
VORN_SANDBOX_NETNS_PID='$(getv pids/netns.pid)'
VORN_SANDBOX_SSHD_PIDS='$(cat "$state"/pids/sshd_*.pid 2>/dev/null | tr '\n' ' ' | sed 's/ $//')'
EOF
}

cmd_status() {
  [[ -f "$state/mode" ]] || { echo "no fleet in $state"; return 1; }
  local k pid alive=0 total=0
  echo "fleet in $state: $(getv count) hosts, mode $(getv mode), login $(getv login), $(getv listeners) sshd"
  if [[ "$(getv mode)" == netns ]]; then
    pid=$(getv pids/netns.pid)
    if pid_is "$pid" sleep; then echo "  namespace holder pid $pid: running"; else echo "  namespace holder pid $pid: gone"; fi
  fi
  for f in "$state"/pids/sshd_*.pid; do
    [[ -f "$f" ]] || continue
    k=$(basename "$f" .pid)
    pid=$(cat "$f")
    total=$((total + 1))
    if pid_is "$pid" "$state/server/$k.conf"; then alive=$((alive + 1)); fi
  done
  echo "  sshd: $alive of $total running (pids: $(cat "$state"/pids/sshd_*.pid 2>/dev/null | tr '\n' ' '))"
  echo "  hosts file (groups web, db): $state/hosts"
  echo "  all hosts, one per line:     $state/hosts.all"
  echo "  key:                         $state/home/.ssh/id_ed25519"
  echo "  known_hosts:                 $state/home/.ssh/known_hosts"
  echo "  OpenSSH client config:       $state/ssh_config"
  ((alive == total))
}

# Ends one recorded process: TERM, then KILL if it lingers.
end_pid() {  # pid pattern label
  local pid=$1 pat=$2 label=$3 i
  pid_is "$pid" "$pat" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    pid_is "$pid" "$pat" || return 0
    sleep 0.1
  done
  note "$label (pid $pid) ignored TERM; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

# Ends the processes this shell started and that are still running.
end_jobs() {
  local pid
  for pid in $(jobs -p); do kill -KILL "$pid" 2>/dev/null || true; done
}

cmd_stop() {
  [[ -d "$state" ]] || { note "nothing to stop in $state"; return 0; }
  local f pid ns p
  for f in "$state"/pids/sshd_*.pid; do
    [[ -f "$f" ]] || continue
    pid=$(cat "$f")
    end_pid "$pid" "$state/server/$(basename "$f" .pid).conf" "sshd"
    rm -f "$f"
  done
  # Sessions still open in the namespace (a client that was interrupted) end with it: every
  # process in our namespace was started by us.
  ns=$(getv netns)
  pid=$(getv pids/netns.pid)
  if [[ -n "$ns" ]]; then
    # The holder's namespace file is compared by inode ([[ -ef ]]): no command forked per
    # process, which on a loaded machine made stopping take minutes. Without a live holder each
    # process's namespace is read by name.
    local ref=""
    if [[ -n "$pid" && "$(readlink /proc/"$pid"/ns/net 2>/dev/null)" == "$ns" ]]; then
      ref=/proc/$pid/ns/net
    fi
    for p in /proc/[0-9]*; do
      p=${p#/proc/}
      [[ "$p" == "$pid" || "$p" == "$$" || "$p" == "$BASHPID" ]] && continue
      if [[ -n "$ref" ]]; then
        [[ /proc/$p/ns/net -ef $ref ]] || continue
      elif [[ "$(readlink /proc/"$p"/ns/net 2>/dev/null)" != "$ns" ]]; then
        continue
      fi
      kill -KILL "$p" 2>/dev/null || true
    done
  fi
  if [[ -n "$pid" ]]; then end_pid "$pid" "sleep" "namespace holder"; fi
  local d=${state:?}
  rm -rf "${d:?}/pids" "${d:?}/server" "${d:?}/home" "$d"/{mode,count,login,listeners,netns,vorn_uid,env.sh} \
    "$d"/{hosts,hosts.all,hosts.names,ssh_config}
  rmdir "$d" 2>/dev/null || true
  note "stopped"
}

cmd_exec() {
  [[ "${1:-}" == -- ]] && shift
  (($# > 0)) || die "exec needs a command: $0 exec -- CMD ..."
  [[ -f "$state/mode" ]] || die "no fleet in $state; start one: $0 start"
  raise_nofile
  in_ns "$@"
}

# Runs a program of the build as the fleet's operator: the sandbox home, the fleet's network.
as_operator() {  # binary, its arguments
  local bin=$1 vuid login
  shift
  [[ -f "$state/mode" ]] || die "no fleet in $state; start one: $0 start"
  [[ -x "$bin" ]] || die "no binary at $bin (build it: make build, or set VORN_BIN)"
  vuid=$(getv vorn_uid)
  login=$(getv login)
  raise_nofile
  if [[ $(id -u) -eq 0 ]]; then
    in_ns setpriv --reuid="$vuid" --regid="$vuid" --clear-groups \
      env HOME="$state/home" USER="$login" "$bin" "$@"
  else
    unshare --user --map-user="$vuid" --map-group="$vuid" true 2>/dev/null ||
      die "running vorn here would read your own ~/.ssh: it needs root or user namespaces (unshare --user)"
    in_ns unshare --user --map-user="$vuid" --map-group="$vuid" \
      env HOME="$state/home" USER="$login" "$bin" "$@"
  fi
}

cmd_vorn() {
  as_operator "$(vorn_bin)" -l "$(getv login)" -K "$state/home/.ssh/id_ed25519" "$@"
}

# vornx takes the key, the login and the hosts file from the defaults file written at start.
cmd_vornx() {
  as_operator "$(dirname "$(vorn_bin)")/vornx" "$@"
}

cmd_env() {
  [[ -f "$state/env.sh" ]] || die "no fleet in $state"
  cat "$state/env.sh"
}

main() {
  local sub=${1:-}
  (($# > 0)) && shift
  case "$sub" in
    start) cmd_start "$@" ;;
    stop) cmd_stop ;;
    status) cmd_status ;;
    exec) cmd_exec "$@" ;;
    vorn) cmd_vorn "$@" ;;
    vornx) cmd_vornx "$@" ;;
    env) cmd_env ;;
    -h | --help | help) usage ;;
    *) usage >&2; exit 2 ;;
  esac
}

main "$@"
