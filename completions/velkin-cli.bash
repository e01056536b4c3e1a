# bash completion for velkin-cli: verbs, each verb's options, directories
# after --path, --root and for root, files for the other arguments.
# Plain bash (compgen), so it works with or without the bash-completion
# package.

_velkin_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local verb="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --path | --root | --loaded-by) ((i++)) ;;
      --jobs)
        # "--jobs N", or "--jobs = N" when readline splits at "=".
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then ((i += 2)); else ((i++)); fi
        ;;
      --color)
        # "--color = WHEN" or "--color WHEN"; --color alone means always and
        # leaves the next word (the verb) alone.
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
          ((i += 2))
        elif [[ ${COMP_WORDS[i + 1]} =~ ^(auto|always|never)$ ]]; then
          ((i++))
        fi
        ;;
      -*) ;;
      *)
        verb=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  COMPREPLY=()
  # --color WHEN and --color=WHEN, before the verb or after it.
  local before=""
  ((COMP_CWORD >= 2)) && before=${COMP_WORDS[COMP_CWORD - 2]}
  if [[ $prev == --color || ($prev == = && $before == --color) ]]; then
    local value=$cur
    [[ $value == = ]] && value=""
    mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$value")
    return
  fi
  if [[ $cur == --color=* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "${cur#--color=}")
    return
  fi
  # A number is typed after --jobs, before the verb or after it.
  if [[ $prev == --jobs || ($prev == = && $before == --jobs) ]]; then
    return
  fi
  if [[ -z $verb ]]; then
    mapfile -t COMPREPLY < <(compgen -W "list tree locate-dll locate-usage root path check why bundle run imports exports info --help --version --color --jobs" -- "$cur")
    return
  fi
  case $prev in
    --jobs | --timeout) return ;;
    --path | --root)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --loaded-by | --wine | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac

  local locator="--path --no-default-path"
  local options
  case $verb in
    list | path) options="--json $locator" ;;
    tree) options="--json --flat --missing --documents $locator" ;;
    check) options="--json --loaded-by --altered-search-path --strict --functions $locator" ;;
    why) options="--json $locator" ;;
    bundle) options="--dry-run --force $locator" ;;
    run) options="--json --timeout --wine --output $locator" ;;
    locate-dll | locate-usage) options="--root --json $locator" ;;
    root) options="" ;;
    imports) options="--json --check --demangle $locator" ;;
    exports) options="--json --demangle $locator" ;;
    info) options="--json" ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--help $options --color --jobs" -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  if [[ $verb == root ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _velkin_cli velkin-cli
