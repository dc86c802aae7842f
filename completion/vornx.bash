# bash completion for vornx
# Installed as share/bash-completion/completions/vornx; loaded on first use of `vornx`.

# Group names of a hosts file: the trimmed lines of the form [name], as vornx reads them with -g.
_vornx_groups() {
  local file=$1 line name
  [[ -r $file ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    [[ ${#line} -ge 2 && $line == \[*\] ]] || continue
    name=${line:1:${#line}-2}
    name=${name#"${name%%[![:space:]]*}"}
    name=${name%"${name##*[![:space:]]}"}
    [[ $name =~ ^[A-Za-z0-9]+$ ]] && printf '%s\n' "$name"
  done <"$file"
}

# The hosts file the defaults file names ("hosts = FILE"; a leading ~/ is the home directory).
_vornx_default_hosts() {
  local config line value
  if [[ -n ${XDG_CONFIG_HOME:-} && $XDG_CONFIG_HOME == /* ]]; then
    config=$XDG_CONFIG_HOME/vorn/config
  else
    config=$HOME/.config/vorn/config
  fi
  [[ -r $config ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ ^[[:space:]]*hosts[[:space:]]*=[[:space:]]*(.*[^[:space:]])[[:space:]]*$ ]] || continue
    value=${BASH_REMATCH[1]}
  done <"$config"
  [[ -n ${value:-} ]] || return 0
  [[ $value == "~/"* ]] && value=$HOME/${value:2}
  printf '%s\n' "$value"
}

_vornx() {
  local cur prev words cword split
  _init_completion -s || return

  # Options come first: after the command, or after --, there is nothing left to complete.
  local i hosts_file=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --) return ;;
      -h) hosts_file=${words[i + 1]} ;;
    esac
    case ${words[i]} in
      -w | -x | -g | -h | -l | -K | -p | -t | --outdir | --failed) ((i++)) ;;
      -?*) ;;
      *) return ;;
    esac
  done

  case $prev in
    -h | --failed)
      _filedir
      return
      ;;
    --outdir)
      _filedir -d
      return
      ;;
    -K)
      # The private key, never its .pub: no key is found in a public one.
      _filedir
      local name keys=()
      for name in "${COMPREPLY[@]}"; do [[ $name == *.pub ]] || keys+=("$name"); done
      COMPREPLY=("${keys[@]}")
      return
      ;;
    -w | -x)
      # @FILE reads the targets from a file; anything else is a list to type.
      if [[ $cur == @* ]]; then
        local at=${cur:1}
        cur=$at
        _filedir
        COMPREPLY=("${COMPREPLY[@]/#/@}")
      fi
      return
      ;;
    -g)
      [[ -n $hosts_file ]] || hosts_file=$(_vornx_default_hosts)
      [[ $hosts_file == "~/"* ]] && hosts_file=$HOME/${hosts_file:2}
      # A value is a comma-separated list: complete the name after the last comma.
      local done_part="" last=$cur
      if [[ $cur == *,* ]]; then
        done_part=${cur%,*},
        last=${cur##*,}
      fi
      mapfile -t COMPREPLY < <(compgen -P "$done_part" -W "$(_vornx_groups "$hosts_file")" -- "$last")
      compopt -o nospace 2>/dev/null
      [[ ${#COMPREPLY[@]} -eq 1 ]] && COMPREPLY[0]+=" "
      return
      ;;
    -l | -p | -t)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    # The options of `vornx --help`.
    mapfile -t COMPREPLY < <(compgen -W '-w -x -g -h -l -K -a -p -t -k --kestrid --check -L
      --json --diff --outdir --overwrite --failed --help --version' -- "$cur")
  fi
}
complete -F _vornx vornx
