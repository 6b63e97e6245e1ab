#!/usr/bin/env bash
# The L and V commands in the real binary: L lists the calculator files of a directory that
# holds others too; V on a buffer that was never filled lists eight all-zero records and
# offers no save.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1
for f in calc.85g CALC.85G prog.82p a.8 b.85 notes.txt README .hidden.85g x.8abc; do echo x >"$f"; done
mkdir dir.85g

# lacksbut TEXT ANCHOR: the screen shows ANCHOR (so it is the screen meant) but not TEXT
lacksbut() {
  local s
  s=$(e2e_screen)
  grep -qF -- "$2" <<<"$s" && ! grep -qF -- "$1" <<<"$s"
}
count() { [ "$(e2e_screen | grep -cF -- "$1")" -eq "$2" ]; }

e2e_start --sim
check "starts" e2e_wait "Ready."

e2e_keys l
check "listing header" e2e_wait " Directory listing of *.8?? in ${E2E_WORK#/}."
for n in calc.85g CALC.85G prog.82p a.8 b.85; do check "lists $n" shows " $n"; done
for n in notes.txt README .hidden.85g x.8abc dir.85g; do check "leaves out $n" lacksbut "$n" "Directory listing"; done

e2e_keys v
line=" TI-82 header: type 00 (DATA-part), len 0, name --."
for ((i = 0; i < 100; i++)); do count "$line" 8 && break; sleep 0.05; done
check "V lists eight empty records" count "$line" 8
check "V offers no save" lacksbut "Save to file?" "$line"

e2e_keys q
check "quits" e2e_wait "Thank you for using Marrowquill."
e2e_done
