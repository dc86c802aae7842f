# bash completion for vorn-report
# Installed as share/bash-completion/completions/vorn-report; loaded on first use of `vorn-report`.

_vorn_report() {
  local cur prev words cword split
  _init_completion -s || return

  # Options and report files may come in any order; after -- every word is a file.
  local i
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir
      return
    fi
  done

  case $prev in
    --failed)
      _filedir
      return
      ;;
    --split)
      _filedir -d
      return
      ;;
    --timeline)
      _filedir svg
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    # The options of `vorn-report --help`.
    mapfile -t COMPREPLY < <(compgen -W '--all-runs -a --summary -s --failed --split --overwrite
      --timeline --help -h --version -V' -- "$cur")
    return
  fi
  # vorn's JSON reports, from -j or an -O file.
  _filedir
} &&
  complete -F _vorn_report vorn-report
