# bash completion for vornx
# Installed as share/bash-completion/completions/vornx; loaded on first use of `vornx`.

# Group names of a hosts file: the trimmed lines of the form [name] (comments and empty lines
# skipped), as vornx reads them with -g (the same reader as completion/vorn.bash's). Names vornx
# would reject are not offered.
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

# The 'hosts' setting of the defaults file ($XDG_CONFIG_HOME/vorn/config when that is an
# absolute path, else ~/.config/vorn/config): lines "key = value", "#" comments.
_vornx_defaults_hosts() {
  local config line key value
  if [[ ${XDG_CONFIG_HOME-} == /* ]]; then
    config=$XDG_CONFIG_HOME/vorn/config
  else
    config=$HOME/.config/vorn/config
  fi
  [[ -r $config ]] || return 0
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line == *=* ]] || continue
    key=${line%%=*}
    key=${key#"${key%%[![:space:]]*}"}
    key=${key%"${key##*[![:space:]]}"}
    [[ $key == hosts ]] || continue
    value=${line#*=}
    value=${value#"${value%%[![:space:]]*}"}
    value=${value%"${value##*[![:space:]]}"}
    printf '%s\n' "$value"
    return 0
  done <"$config"
}

_vornx() {
  local cur prev words cword split
  # With hostcomplete on, "@" breaks words for readline: joined again here, so that -w @FILE is
  # one word.
  _init_completion -s -n @ || return

  # Options come first: after the command, or after --, there is nothing left to complete.
  local i hosts_file=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --) return ;;
      -h) hosts_file=${words[i + 1]} ;;
    esac
    case ${words[i]} in
      -w | -x | -g | -h | -l | -K | -p | -t | -F | --outdir | --failed) ((i++)) ;;
      --outdir=* | --failed=*) ;;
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
    -F)
      # An ssh_config file, or "none".
      _filedir
      mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -W none -- "$cur")
      return
      ;;
    -K)
      # The private key, never its .pub: vornx finds no key in a public one.
      _filedir
      local name keys=()
      for name in "${COMPREPLY[@]}"; do [[ $name == *.pub ]] || keys+=("$name"); done
      COMPREPLY=("${keys[@]}")
      return
      ;;
    -w | -x)
      # Targets are the user's to write; "@FILE" names a file of them.
      [[ $cur == @* ]] || return
      cur=${cur#@}
      _filedir
      if [[ $COMP_WORDBREAKS == *@* ]]; then
        # Readline replaces only what follows the last "@" of the word.
        [[ $cur == *@* ]] && COMPREPLY=("${COMPREPLY[@]#"${cur%"${cur##*@}"}"}")
      else
        # The whole word is replaced, "@" and all; readline cannot tell that "@dir" is a
        # directory, so the "/" is added here.
        local name entries=()
        for name in "${COMPREPLY[@]}"; do
          [[ -d $name ]] && name+=/
          entries+=("@$name")
        done
        COMPREPLY=("${entries[@]}")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
      fi
      return
      ;;
    -g)
      # The hosts file given with -h, else the defaults file's. A value is a comma-separated
      # list: complete the name after the last comma.
      [[ -n $hosts_file ]] || hosts_file=$(_vornx_defaults_hosts)
      [[ $hosts_file == \~/* ]] && hosts_file=$HOME/${hosts_file:2}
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
    mapfile -t COMPREPLY < <(compgen -W '-w -x -g -h -l -K -a -p -t -k --kestrid --check -G -F
      -L --json --diff --outdir --overwrite --failed --help --version' -- "$cur")
  fi
} &&
  complete -F _vornx vornx
