#!/usr/bin/env bash
# The bash completion the build makes from the option table, run on command lines as bash
# hands them to it (COMP_WORDS split at "=", COMP_CWORD): the values of the options, files by
# extension, folders, serial devices by name, and every option of the table offered. The zsh
# completion is checked for its syntax where zsh is installed.
#
#   bash completion_test.sh BUILD-DIR path/to/marqil path/to/commandline.cpp
set -u
build=$1 bin=$2 table=$3
script=$build/completion/marqil
fails=0
check() { if "${@:2}"; then echo "ok $1"; else echo "not ok $1"; fails=$((fails + 1)); fi; }
check_eq() { if [ "$2" = "$3" ]; then echo "ok $1"; else echo "not ok $1: '$2' is not '$3'"; fails=$((fails + 1)); fi; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C
# The options of the table, by name and kind of value ("build REQUIRED").
names=$(sed -nE 's/^ *\{"([a-z][a-z-]*)", optvalue::([A-Z]+).*/\1 \2/p' "$table")

check "the build made the bash completion the program makes" cmp -s "$script" <("$bin" --completion=bash)
check "the build made the zsh completion the program makes" cmp -s "$build/completion/_marqil" <("$bin" --completion=zsh)
check_eq "the function completes marqil" "$(bash -c 'source "$1"; complete -p marqil' - "$script")" \
  "complete -F _marqil marqil"
if command -v zsh >/dev/null; then
  check "the zsh completion parses" zsh -n "$build/completion/_marqil"
  check_eq "the zsh completion is for marqil" "$(head -1 "$build/completion/_marqil")" "#compdef marqil"
fi

# replies CWORD WORD...: what the completion offers for COMP_WORDS=(WORD...) at COMP_CWORD,
# sorted, joined by ",".
replies() {
  bash -c 'source "$1"; COMP_CWORD=$2; shift 2; COMP_WORDS=("$@"); _marqil; printf "%s\n" "${COMPREPLY[@]}"' \
    - "$script" "$@" | sort | paste -sd,
}
# offers DESCRIPTION EXPECTED CWORD WORD...
offers() { check_eq "$1" "$(replies "${@:3}")" "$2"; }

cd "$tmp" || exit 1
mkdir dir
touch a.85g b.82G c.85b d.txt e.82p screen "sp ace.85g"
calc="a.85g,b.82G,c.85b,dir,e.82p,sp ace.85g"   # the calculator's files and the folder
every="a.85g,b.82G,c.85b,d.txt,dir,e.82p,screen,sp ace.85g"

offers "--send=: the calculator's files and folders" "$calc" 2 marqil --send =
offers "--send FILE: the value as the next word" "$calc" 2 marqil --send ""
offers "--send=s: those that start so" "sp ace.85g" 3 marqil --send = s
offers "--sim-load=" "$calc" 2 marqil --sim-load =
offers "--recv=" "$calc" 2 marqil --recv =
offers "--screen=: every file" "$every" 2 marqil --screen =
offers "--cable=: every file" "$every" 2 marqil --cable =
offers "--batch: folders" "dir" 2 marqil --batch ""
offers "--show FILE" "$calc" 2 marqil --show ""
offers "--show with none of the calculator's files fitting: every file" "d.txt,dir" 3 marqil --show a.85g d
offers "--show after the word: the word is a file" "$calc" 1 marqil "" --show
offers "--export=: folders" "dir" 2 marqil --export =
offers "--export=DIR FILE" "$calc" 4 marqil --export = dir ""
offers "--build=: group files for OUT" "a.85g,b.82G,dir,sp ace.85g" 2 marqil --build =
offers "--build=OUT SOURCE: listings" "d.txt,dir" 4 marqil --build = x.85g ""

offers "--sim=" "82,85,echo" 2 marqil --sim =
offers "--sim=e" "echo" 3 marqil --sim = e
offers "--calc=" "82,85" 2 marqil --calc =
offers "--model=" "82,85" 2 marqil --model =
offers "--model MODEL: the value as the next word" "82,85" 2 marqil --model 8
offers "--silver=" "1,2,3,4" 2 marqil --silver =
offers "--sim-send=" "backup,group" 2 marqil --sim-send =
offers "--timeout=: nothing to guess" "" 2 marqil --timeout =
offers "--sim=e in one word (no = in COMP_WORDBREAKS)" "--sim=echo" 1 marqil --sim=e
offers "--send=a in one word" "--send=a.85g" 1 marqil --send=a
offers "after a value: the options again" "$(replies 1 marqil "")" 4 marqil --sim = 82 ""

# The serial devices are those this machine has, found by name; with none, files.
devs=$(shopt -s nullglob; printf '%s\n' /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* | sort | paste -sd,)
offers "--device=: the serial devices" "${devs:-$every}" 2 marqil --device =
offers "--gray=: the serial devices and pty" "$(printf '%s\n' ${devs//,/ } pty | sort | paste -sd,)" 2 marqil --gray =
if [ -e /dev/ttyS0 ]; then
  offers "--device /dev/ttyS0: that device" "$(printf '%s\n' /dev/ttyS0* | sort | paste -sd,)" 2 marqil --device /dev/ttyS0
fi

# The options: every one of the table (as --name, --name= where a value follows, both where the
# value is optional) but the hidden --completion, and every one --help names.
options=$(replies 1 marqil -)
has() { [[ ,$options, == *,$1,* ]]; }
check "the table is read" grep -qx "build REQUIRED" <<<"$names"
while read -r name value; do
  [ "$name" = completion ] && continue
  case $value in
    NONE) check "--$name is offered" has "--$name" ;;
    REQUIRED) check "--$name= is offered" has "--$name=" ;;
    OPTIONAL) check "--$name and --$name= are offered" eval 'has "--$name" && has "--$name="' ;;
    *) check "--$name: a value kind the test knows ($value)" false ;;
  esac
done <<<"$names"
check "--completion is not offered" eval '! has --completion && ! has --completion='
for o in $("$bin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  check "$o of --help is offered" eval 'has "$o" || has "$o="'
done
check "the port options are offered" eval 'has -p1 && has -p2 && has -p3 && has -p4'
offers "--s: the options that start so" \
  "--screen=,--send-damaged,--send=,--show,--silver,--silver=,--sim,--sim-load=,--sim-memory=,--sim-quirks,--sim-send=,--sim=" \
  1 marqil --s
# With --show, --export or --build only the options that go with them.
offers "--show -: the options that go with files" "--ascii,--build=,--export=,--help,--model=,--name=,--png-scale=,--show,--version" \
  2 marqil --show -
[ $fails -eq 0 ]
