# bash completion for vorn
# Installed as share/bash-completion/completions/vorn; loaded on first use of `vorn`.

# Group names of a hosts file: the trimmed lines of the form [name] (comments and empty lines
# skipped), as vorn reads them with -g. Names vorn would reject are not offered.
_vorn_groups() {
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

_vorn() {
  local cur prev words cword split
  _init_completion -s || return

  # Options come first: after the command, or after --, there is nothing left to complete.
  local i hosts_file=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --) return ;;
      -h | --h | -hosts-file | --hosts-file) hosts_file=${words[i + 1]} ;;
      -h=* | --h=* | -hosts-file=* | --hosts-file=*) hosts_file=${words[i]#*=} ;;
    esac
    case ${words[i]} in
      -h | --h | -hosts-file | --hosts-file | -H | --H | -hosts-string | --hosts-string | \
        -l | --l | -user | --user | -p | --p | -parallel-number | --parallel-number | \
        -I | --I | -interval | --interval | -t | --t | -timeout | --timeout | \
        -K | --K | -key-file | --key-file | -i | --i | -interpreter | --interpreter | \
        -params | --params | -g | --g | -group | --group | -O | --O | -outfile | --outfile)
        ((i++)) ;;
      -?*) ;;
      *) return ;;
    esac
  done

  case $prev in
    -h | --h | -hosts-file | --hosts-file | -O | --O | -outfile | --outfile)
      _filedir
      return
      ;;
    -K | --K | -key-file | --key-file)
      # The private key, never its .pub: vorn finds no key in a public one.
      _filedir
      local name keys=()
      for name in "${COMPREPLY[@]}"; do [[ $name == *.pub ]] || keys+=("$name"); done
      COMPREPLY=("${keys[@]}")
      return
      ;;
    -i | --i | -interpreter | --interpreter)
      mapfile -t COMPREPLY < <(compgen -W 'shell python perl' -- "$cur")
      return
      ;;
    -g | --g | -group | --group)
      # A value is a comma-separated list: complete the name after the last comma.
      [[ $hosts_file == "~"* ]] && hosts_file=$HOME${hosts_file:1}
      local done_part="" last=$cur
      if [[ $cur == *,* ]]; then
        done_part=${cur%,*},
        last=${cur##*,}
      fi
      mapfile -t COMPREPLY < <(compgen -P "$done_part" -W "$(_vorn_groups "$hosts_file")" -- "$last")
      compopt -o nospace 2>/dev/null
      [[ ${#COMPREPLY[@]} -eq 1 ]] && COMPREPLY[0]+=" "
      return
      ;;
    -H | --H | -hosts-string | --hosts-string | -l | --l | -user | --user | \
      -p | --p | -parallel-number | --parallel-number | -I | --I | -interval | --interval | \
      -t | --t | -timeout | --timeout | -params | --params)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    # The options of `vorn --help`, by long name and by alias.
    mapfile -t COMPREPLY < <(compgen -W '--hosts-file -h --hosts-string -H --user -l
      --parallel-number -p --interval -I --timeout -t --timeout-kill -k --askpass -A
      --key-file -K --async -a --result-success -s --result-failure -f --smart-output -S
      --disable-color -d --json -j --one-line -o --quiet -q --interpreter -i --params
      --datetime --group -g --outfile -O --help --version -v' -- "$cur")
  fi
} &&
  complete -F _vorn vorn
