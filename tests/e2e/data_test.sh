#!/usr/bin/env bash
# The L and V commands in the real binary, driven through tmux: L lists the calculator
# files of a directory that holds others too; V on a buffer that was never filled lists
# eight all-zero records and offers no save.
# Usage: bash data_test.sh path/to/marqil
set -u
bin=$(realpath "${1:?usage: data_test.sh path/to/marqil}")

sock=marqil-data-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/marqil-data.XXXXXX")
passed=0 failed=0
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

screen() { tmux -L "$sock" capture-pane -p -t main 2>/dev/null; }

# Waits up to 10 s for the screen to show a fixed text.
waitfor() {
  local i
  for ((i = 0; i < 100; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

check() { # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "FAIL - $name"
    echo "---- screen ----"
    screen
    echo "----------------"
    failed=$((failed + 1))
  fi
}

shows() { screen | grep -qF -- "$1"; }
lacks() { # lacks TEXT ANCHOR: the screen shows ANCHOR but not TEXT
  local s
  s=$(screen)
  grep -qF -- "$2" <<<"$s" && ! grep -qF -- "$1" <<<"$s"
}
count() { [[ $(screen | grep -cF -- "$1") -eq $2 ]]; }

cd "$work" || exit 1
for f in calc.85g CALC.85G prog.82p a.8 b.85 notes.txt README .hidden.85g x.8abc; do echo x >"$f"; done
mkdir dir.85g

tmux -L "$sock" new-session -d -s main -x 80 -y 25 -c "$work" "$bin --sim; sleep 5"
check "starts" waitfor "Ready."
if ((failed)); then
  echo "$passed passed, $failed failed"
  exit 1
fi

tmux -L "$sock" send-keys -t main l
check "listing header" waitfor " Directory listing of *.8?? in ${work#/}."
for n in calc.85g CALC.85G prog.82p a.8 b.85; do check "lists $n" shows " $n"; done
for n in notes.txt README .hidden.85g x.8abc dir.85g; do check "leaves out $n" lacks "$n" "Directory listing"; done

tmux -L "$sock" send-keys -t main v
line=" TI-82 header: type 00 (DATA-part), len 0, name --."
for ((i = 0; i < 50; i++)); do count "$line" 8 && break; sleep 0.1; done
check "V lists eight empty records" count "$line" 8
check "V offers no save" lacks "Save to file?" "$line"

tmux -L "$sock" send-keys -t main q
check "quits" waitfor "Thank you for using Marrowquill."

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
