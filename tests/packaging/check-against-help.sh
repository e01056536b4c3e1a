#!/usr/bin/env bash
# Checks the man page and the shell completions of velkin-cli against what
# velkin-cli --help says, both ways: every verb and option the program has
# must be in the file, and nothing the file offers may be missing from the
# program. Run by ctest:
#   check-against-help.sh man  VELKIN-CLI MAN-PAGE
#   check-against-help.sh bash VELKIN-CLI COMPLETION-FILE
#   check-against-help.sh zsh  VELKIN-CLI COMPLETION-FILE
#   check-against-help.sh fish VELKIN-CLI COMPLETION-FILE
# Prints each difference and exits 1 when there is one; exits 77 (skipped)
# when the shell a check needs is not installed.
set -uo pipefail

mode=$1
cli=$2
file=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
failures=0

# The shells write their history and caches under the home directory
# (fish makes ~/.config/fish and ~/.local/share/fish at its first start):
# they get a private one, removed on every way out.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
  XDG_CACHE_HOME=$scratch/cache XDG_STATE_HOME=$scratch/state
mkdir -p "$HOME"

fail() {
  echo "$file: $*"
  failures=$((failures + 1))
}

# The entries of one section ("Subcommands:", "Options:") of a help text:
# the first word of each indented line, whatever the letter case of the
# heading.
section_words() {
  awk -v want="$1" '
    /^[^ ]/ { on = (tolower($0) ~ "^" want ":") ; next }
    on && /^  [^ ]/ { print $1 }'
}

verbs() { "$cli" --help | section_words subcommands | sort -u; }

# The options of velkin-cli, or of one verb, one per line: "-h,--help" gives
# "-h" and "--help", "--path DIR" gives "--path", "--color=WHEN" "--color".
options() {
  "$cli" "$@" --help | section_words options | tr ',' '\n' | sed 's/[=\[].*//' | grep -E '^-' | sort -u
}

# The options of a verb without the help flags every verb has.
verb_options() { options "$1" | grep -vxE -- '-h|--help'; }

# Lines only in the first or only in the second list.
compare() {
  local what=$1 have=$2 want=$3
  local missing extra
  missing=$(comm -13 <(echo "$have" | sed '/^$/d' | sort -u) <(echo "$want" | sed '/^$/d' | sort -u))
  extra=$(comm -23 <(echo "$have" | sed '/^$/d' | sort -u) <(echo "$want" | sed '/^$/d' | sort -u))
  [ -z "$missing" ] || fail "$what: missing $(echo "$missing" | tr "\n" " ")"
  [ -z "$extra" ] || fail "$what: not in velkin-cli --help: $(echo "$extra" | tr "\n" " ")"
}

roff_plain() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\e/\\/g'; }

check_man() {
  # Each verb has a .SS line under COMMANDS naming every option it takes.
  local commands
  commands=$(awk '/^\.SH/ { on = ($0 ~ /COMMANDS/) ; next } on && /^\.SS/' "$file" | roff_plain |
    sed -e 's/^\.SS *"\{0,1\}//' -e 's/"$//')
  compare "verbs" "$(echo "$commands" | awk '{ print $1 }')" "$(verbs)"
  local verb line
  for verb in $(verbs); do
    line=$(echo "$commands" | awk -v v="$verb" '$1 == v')
    [ -n "$line" ] || continue
    compare "options of $verb" "$(echo "$line" | grep -oE -- '(^| |\[|\|)--?[a-z][a-z0-9-]*' | grep -oE -- '-.*' | sort -u)" \
      "$(verb_options "$verb")"
  done
  # Each option of the program and of every verb is described under OPTIONS.
  local described all
  described=$(awk '/^\.SH/ { on = ($0 ~ /OPTIONS/) ; next } on && prev ~ /^\.TP/ { print } { prev = $0 }' "$file" |
    roff_plain | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u)
  all=$( (options; for verb in $(verbs); do options "$verb"; done) | sort -u)
  compare "options described under OPTIONS" "$described" "$all"
  # The page names the version the program prints.
  local version
  version=$("$cli" --version)
  grep -q "^\.TH .*\"$version\"" "$file" || fail "the .TH line does not name \"$version\""
  # Exit statuses and the environment are there.
  for section in "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -q "^\.SH \"\{0,1\}$section" "$file" || fail "no $section section"
  done
}

# Runs the bash completion as readline would for the words given, in the
# current directory, and prints the candidates, one per line, sorted.
bash_complete() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _velkin_cli velkin-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$file" "$@" | sed '/^$/d' | sort
}

# A directory with a file, a directory and a directory with a space in its
# name, for the argument checks.
make_tree() {
  tree=$scratch/tree
  mkdir "$tree"
  mkdir "$tree/dlls" "$tree/with space"
  : >"$tree/app.exe"
  cd "$tree" || exit 1
}

check_bash() {
  local registered
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p velkin-cli' bash "$file")
  [ "$registered" = "complete -F _velkin_cli velkin-cli" ] || fail "complete -p says: $registered"
  make_tree
  compare "verbs" "$(bash_complete velkin-cli '' | grep -v '^-')" "$(verbs)"
  compare "options before the verb" "$(bash_complete velkin-cli -)" "$(options | grep -vx -- -h)"
  local verb
  for verb in $(verbs); do
    compare "options of $verb" "$(bash_complete velkin-cli "$verb" - | grep -vx -- --help)" "$(verb_options "$verb")"
  done
  local dirs=$'dlls\nwith space' files=$'app.exe\ndlls\nwith space'
  compare "list FILE" "$(bash_complete velkin-cli list '')" "$files"
  compare "list --path DIR" "$(bash_complete velkin-cli list --path '')" "$dirs"
  compare "tree --path DIR FILE" "$(bash_complete velkin-cli tree --path dlls '')" "$files"
  compare "locate-dll --root DIR" "$(bash_complete velkin-cli locate-dll --root '')" "$dirs"
  compare "locate-usage --root DIR FILE" "$(bash_complete velkin-cli locate-usage --root dlls '')" "$files"
  compare "root DIR" "$(bash_complete velkin-cli root '')" "$dirs"
  # A number follows --jobs: nothing is offered, before the verb or after.
  compare "--jobs N" "$(bash_complete velkin-cli --jobs '')" ""
  compare "--jobs = N" "$(bash_complete velkin-cli --jobs = '')" ""
  compare "list --jobs N" "$(bash_complete velkin-cli list --jobs '')" ""
  # --color alone leaves the verb its own.
  compare "--color list FILE" "$(bash_complete velkin-cli --color list '')" "$files"
  compare "--color never list FILE" "$(bash_complete velkin-cli --color never list '')" "$files"
}

fish_complete() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$file" "$1" | cut -f1 | sed '/^$/d' | sort
}

check_fish() {
  command -v fish >/dev/null || { echo "skipped: fish is not installed"; exit 77; }
  fish --no-config -n "$file" || fail "fish cannot read it"
  make_tree
  compare "verbs" "$(fish_complete 'velkin-cli ')" "$(verbs)"
  compare "options before the verb" "$(fish_complete 'velkin-cli -')" "$(options)"
  local verb
  for verb in $(verbs); do
    compare "options of $verb" "$(fish_complete "velkin-cli $verb -" | grep -vxE -- '-h|--help')" "$(verb_options "$verb")"
  done
  local dirs=$'dlls/\nwith space/' files=$'app.exe\ndlls/\nwith space/'
  compare "list FILE" "$(fish_complete 'velkin-cli list ')" "$files"
  compare "list --path DIR" "$(fish_complete 'velkin-cli list --path ')" "$dirs"
  compare "locate-dll --root DIR" "$(fish_complete 'velkin-cli locate-dll --root ')" "$dirs"
  compare "root DIR" "$(fish_complete 'velkin-cli root ')" "$dirs"
}

check_zsh() {
  command -v zsh >/dev/null || { echo "skipped: zsh is not installed"; exit 77; }
  zsh -n "$file" || fail "zsh cannot read it"
  # The verbs are the names in the verb list; a verb's options are the
  # options in its branch of the case, the shared locator options included
  # where the branch uses them.
  compare "verbs" "$(sed -n "/verbs=(/,/)/p" "$file" | grep -oE "^ *['\"][a-z-]+:" | tr -d " '\":")" "$(verbs)"
  local locator verb branch
  locator=$(sed -n '/locator=(/,/)/p' "$file" | grep -oE -- "--[a-z-]+" | sort -u | tr '\n' ' ')
  for verb in $(verbs); do
    branch=$(sed -n "/^ *$verb)$/,/;;/p" "$file")
    [ -n "$branch" ] || { fail "no branch for $verb"; continue; }
    compare "options of $verb" \
      "$( (echo "$branch" | grep -oE -- "--[a-z-]+\[|--[a-z-]+=" | tr -d '[='
           echo "$branch" | grep -q '\$locator' && echo "$locator" | tr ' ' '\n') | sort -u)" \
      "$(verb_options "$verb")"
  done
}

# velkin(1) sends the reader to velkin-cli(1) for the variables that choose
# where modules are looked for: each must be described there, and PATH,
# which no search reads, must not be among them.
check_desktop_man() {
  local cli_page=$cli names name described
  names=$(awk '/^\.SH/ { on = ($0 ~ /ENVIRONMENT/) ; next }
                on && prev ~ /^\.TP/ { entry = $0 }
                on && /[Aa]s for/ && entry != "" { print entry; entry = "" }
                { prev = $0 }' "$file" | roff_plain | sed 's/^\.BR* //' | tr -d '",' | tr ' ' '\n' | sed '/^$/d')
  [ -n "$names" ] || fail "no ENVIRONMENT entry sends the reader to velkin-cli(1)"
  described=$(awk '/^\.SH/ { on = ($0 ~ /ENVIRONMENT/) ; next } on && prev ~ /^\.TP/ { print } { prev = $0 }' "$cli_page" |
    roff_plain | sed 's/^\.BR* //' | tr -d '",' | tr ' ' '\n' | sed '/^$/d')
  for name in $names; do
    [ "$name" != PATH ] || fail "PATH is said to work as for velkin-cli, which does not search it"
    echo "$described" | grep -qx -- "$name" || fail "$name is not described in velkin-cli(1)'s ENVIRONMENT"
  done
}

case $mode in
  man) check_man ;;
  desktop-man) check_desktop_man ;;
  bash) check_bash ;;
  fish) check_fish ;;
  zsh) check_zsh ;;
  *)
    echo "usage: $0 man|bash|zsh|fish VELKIN-CLI FILE" >&2
    exit 64
    ;;
esac
[ "$failures" -eq 0 ]
