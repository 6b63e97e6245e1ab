#!/usr/bin/env bash
# The program on a GrayLink in a real terminal: the virtual calculator behind a GrayLink runs
# as its own process (marqil --calc --gray=pty, SEND pressed through its standard input) and
# the program opens the pseudo-terminal it prints with --gray. R (with SEND pressed long
# after libticables2's own read timeout), S, X and the break (Ctrl-C) in a wait.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1


# The calculator, its standard input a pipe held open here (a line presses SEND).
mkfifo "$E2E_DIR/calcin"
exec 3<>"$E2E_DIR/calcin"
"$E2E_BIN" --calc --gray=pty <&3 >"$E2E_DIR/calcout" 2>"$E2E_DIR/calcerr" &
calcpid=$!
trap 'rc=$?; kill "$calcpid" 2>/dev/null; wait "$calcpid" 2>/dev/null; (exit $rc); e2e_cleanup' EXIT
for ((i = 0; i < 400; i++)); do
  grep -q . "$E2E_DIR/calcout" 2>/dev/null && break
  sleep 0.05
done
pts=$(head -1 "$E2E_DIR/calcout")
check "the calculator prints its pseudo-terminal" test -c "$pts"

e2e_start "--gray=$pts"
check "starts on the GrayLink" e2e_wait "Cable: the GrayLink on $pts."

e2e_keys r
check "R waits" e2e_wait "Waiting..."
sleep 2 # longer than libticables2's default timeout of 1.5 s: the wait has no limit
echo >&3
check "R lists a header" e2e_wait "TI-85 header: type"
check "R asks for a file" lastrow "Save to file? (empty quits):"
e2e_text "mem.85g"
e2e_keys Enter
check "R saves" lastrow "Done!"
check_eq "group file signature" "$(head8 mem.85g)" "**TI85**"
check_eq "group file length" "$(size mem.85g)" "$((55 + $(word mem.85g 53) + 2))"

e2e_keys s
check "S draws in block characters" drawn 15
e2e_keys Space
sleep 0.2
e2e_keys Space
check "S asks for a file" lastrow "Save to file? (empty quits):"
e2e_text "scr.dmp"
e2e_keys Enter
check "S saves" lastrow "Done!"
check_eq "screen dump size" "$(size scr.dmp)" "$((55 + 2 + 1024))"

e2e_keys x
check "X asks for a file" lastrow "Send what file? (empty quits):"
e2e_text "mem.85g"
e2e_keys Enter
check "X sends" lastrow "Data transfered successfully."

e2e_keys r
check "R waits again" lastrow "Waiting..."
sleep 1
e2e_keys C-c
check "the break ends the wait" lastrow "Ready."
check "with the user break" e2e_wait "User break."

e2e_keys q
check "quits" e2e_wait "Thank you for using Marrowquill."
check_eq "exit status" "$(e2e_wait_exit)" 1
e2e_done
