#!/usr/bin/env bash
# --build of listings typed the way published ones are: the editor's colon marks store
# nothing, a leading minus is the negation, words that look like tokens are warned of with
# their file, line and column, and the program is built all the same; a character no token
# begins with is quoted with the closest token, and nothing is written.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1
hexof() { od -An -tx1 -v "$1" | tr -d ' \n'; }

printf ':ClLCD\n:-35->yMin\n:Edn\n:DispA\n' >RND.txt
"$E2E_BIN" --build=t.85g RND.txt >out.log 2>err.log
check_eq "builds with warnings only" "$?" 0
check_eq "warns at each place" "$(cat err.log)" 'marqil: RND.txt:3:2: warning: "Edn" is a name, not the token End (one letter differs).
marqil: RND.txt:4:2: warning: "DispA" is one name, not Disp followed by A: write "Disp A".
marqil: Built t.85g: 1 program.'
# the data: its length word (23 bytes), then ClLCD, ⁻35→yMin, the names Edn and DispA
check "stores no colon and the negation" grep -q "1700ec6fa1443335000b3d066f3545646e6f3744697370416f" <<<"$(hexof t.85g)"

printf ':Disp -A\n:If A>=0\n:Disp "A-B"\n' >NEG.txt
"$E2E_BIN" --build=n.82g NEG.txt >out.log 2>err.log
check_eq "a TI-82 listing builds silently" "$?/$(cat err.log)" "0/marqil: Built n.82g: 1 program."
check "negation, ≥, and a string's own minus" grep -q "1000deb0413fce416e303fde2a4171422a3f" <<<"$(hexof n.82g)"

printf 'A\n1\xe2\x96\xb7Frac\n' >BAD.txt
"$E2E_BIN" --build=b.85g BAD.txt >out.log 2>err.log
check_eq "a refusal" "$?" 1
check_eq "quotes the character and the closest token" "$(cat err.log)" 'marqil: BAD.txt:2:2: no token begins with this character: "▷" (U+25B7); the closest token is "►Frac".
marqil: Nothing written.'
check_eq "nothing written" "$(size b.85g)" none

e2e_done
