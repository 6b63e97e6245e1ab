#!/usr/bin/env bash
# The line prompts as a person on a terminal uses them: Ctrl-C and Esc give any prompt up
# (nothing saved, sent or changed), control keys stay out of a typed name, a name with
# letters beyond ASCII reaches the disk in UTF-8 (one with no glyph shows a stand-in glyph
# and keeps every character), a file that cannot be opened is reported with its reason, B
# where no file can be made says so before it receives, Ctrl-C ends V's walk over the
# buffer, keys typed while R waits never answer the overwrite question, and a mistyped option
# (two cables among them) is named.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1

files() { find . -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%f\n' | LC_ALL=C sort | tr '\n' ' '; }
# The program still takes commands: 2 answers with its protocol line.
alive() {
  e2e_keys 2
  lastrow " Protocol set to TI-82."
}

# Receives the virtual calculator's memory with R, up to the save prompt.
receive() {
  e2e_keys r
  lastrow "Save to file? (empty quits):"
}

e2e_start --sim
check "starts" e2e_wait " Ready." 30

# ---- the save prompt: given up with Ctrl-C or Esc, whatever was typed ----------------------
# name | keys after it | what the table shows
while IFS='|' read -r what name keys; do
  receive || continue
  e2e_text "$name"
  # shellcheck disable=SC2086
  e2e_keys $keys
  check "save, $what: back at the commands" alive
  check_eq "save, $what: nothing saved" "$(files)" ""
done <<'EOF'
Ctrl-C then Enter|abc|C-c Enter
Ctrl-C alone|abc|C-c
Esc|abc|Escape
Esc then Enter|abc|Escape Enter
Ctrl-C on an empty line|x|BSpace C-c
EOF

# ---- control keys never reach a name; letters beyond ASCII arrive in UTF-8 ----------------
receive
e2e_text "x"
e2e_keys C-a Tab C-t C-v
e2e_text "y.85g"
e2e_keys Enter
check "control keys left out of the name" lastrow "Done!"
check_eq "the file is xy.85g" "$(files)" "xy.85g "
rm -f xy.85g

receive
e2e_text "café ½.85g"
check "the typed name shows as glyphs" shows "Save to file? (empty quits): café ½.85g"
e2e_keys Enter
check "a UTF-8 name is saved" lastrow "Done!"
check_eq "the name on disk is UTF-8" "$(files)" "café ½.85g "
check "the file is the group file" grep -q '^\*\*TI85\*\*' "café ½.85g"

# ---- the reason a file cannot be opened ------------------------------------------------------
mkdir adir
echo x >plain
while IFS='|' read -r name reason; do
  receive
  e2e_text "$name"
  e2e_keys Enter
  check "can't open $name: $reason" said " Can't open file $name: $reason. "
done <<'EOF'
nodir/x.85g|No such file or directory
adir|Is a directory
plain/x.85g|Not a directory
EOF
if [ "$(id -u)" != 0 ]; then
  mkdir ro && chmod 555 ro
  receive
  e2e_text "ro/x.85g"
  e2e_keys Enter
  check "can't open in a read-only directory" said " Can't open file ro/x.85g: Permission denied. "
  chmod 755 ro && rmdir ro
fi
rmdir adir
rm -f plain "café ½.85g"

# ---- characters with no code page 437 glyph: one stand-in glyph each, every one on disk ------
# The last non-blank row of the work area ends in exactly TEXT (trailing blanks aside), and the
# cursor stands just after it: one cell a character.
prompt_reads() {
  local want=$1 i row line
  for ((i = 0; i < 600; i++)); do
    row=$(e2e_screen | sed -n '2,23p' | grep -n -v '^ *$' | tail -1)
    line=${row#*:}
    if [ "${line%"$want"}" != "$line" ] && [ "$(e2e_cursor)" == "$((${row%%:*} + 1)),$((${#line} + 1))" ]; then
      e2e_settle
      return 0
    fi
    sleep 0.05
  done
  echo "# the last row is '$line' (cursor $(e2e_cursor)), not one that ends in '$want' with the cursor after it"
  return 1
}

names_without_glyphs() {
  local p="Save to file? (empty quits): "
  receive
  e2e_text "日€x"
  check "no glyph: one stand-in each" prompt_reads "$p■■x"
  e2e_keys BSpace
  check "Backspace takes the last character" prompt_reads "$p■■"
  e2e_keys BSpace
  check "Backspace takes a whole character with no glyph" prompt_reads "$p■"
  e2e_text "€.85g"
  check "the name shows two stand-ins" prompt_reads "$p■■.85g"
  e2e_keys Enter
  check "a name with no glyphs is saved" lastrow "Done!"
  check_eq "every character is on disk" "$(files)" "日€.85g "
  check "it is the group file" grep -q '^\*\*TI85\*\*' "日€.85g"
  e2e_keys l
  check "the listing shows the name as before" lastrow " ??.85g"

  # Asked about by its full name, and sent back by it.
  receive
  e2e_text "日€.85g"
  e2e_keys Enter
  check "the overwrite question shows stand-ins" lastrow "File ■■.85g exists, overwrite (Y/N)?"
  e2e_keys y
  check "overwritten" lastrow "Done!"
  e2e_keys x
  lastrow "Send what file? (empty quits):"
  e2e_text "日€.85g"
  e2e_keys Enter
  check "sent by a name with no glyphs" said "Data transfered successfully."

  # Letters that have glyphs show them and reach the disk in UTF-8, as before.
  receive
  e2e_text "é ü ñ.85g"
  check "glyphs show" prompt_reads "${p}é ü ñ.85g"
  e2e_keys Enter
  check "a name with glyphs is saved" lastrow "Done!"
  check_eq "both names on disk" "$(files)" "é ü ñ.85g 日€.85g "

  # A directory by such a name.
  mkdir "日€"
  e2e_keys c
  lastrow " Change to what directory? >"
  e2e_text "日€"
  e2e_keys Enter
  check "chdir by a name with no glyphs" said " Directory changed to $E2E_WORK/??."
  e2e_keys c
  lastrow " Change to what directory? >"
  e2e_text ".."
  e2e_keys Enter
  check "and back out of it" said " Directory changed to $E2E_WORK."
  rmdir "日€"
  rm -f "日€.85g" "é ü ñ.85g"
}

names_without_glyphs

# ---- the overwrite question: Ctrl-C is a No --------------------------------------------------
echo OLD >old.85g
receive
e2e_text "old.85g"
e2e_keys Enter
check "overwrite asked" lastrow "File old.85g exists, overwrite (Y/N)?"
e2e_keys C-c
check "Ctrl-C answers No" said "overwrite (Y/N)? No."
check_eq "the old file stays" "$(cat old.85g)" "OLD"
rm old.85g

# ---- the send prompt ---------------------------------------------------------------------------
receive
e2e_text "mem.85g"
e2e_keys Enter
check "a group file to send" lastrow "Done!"
while IFS='|' read -r what keys; do
  e2e_keys x
  lastrow "Send what file? (empty quits):"
  e2e_text "mem.85g"
  # shellcheck disable=SC2086
  e2e_keys $keys
  check "send, $what: back at the commands" alive
  check "send, $what: nothing sent" lacks "Data transfered successfully."
done <<'EOF'
Ctrl-C then Enter|C-c Enter
Esc|Escape
EOF

# ---- the directory prompt ------------------------------------------------------------------------
mkdir sub
while IFS='|' read -r what keys; do
  e2e_keys c
  lastrow " Change to what directory? >"
  e2e_text "sub"
  # shellcheck disable=SC2086
  e2e_keys $keys
  check "chdir, $what: back at the commands" alive
  check "chdir, $what: no change reported" lacks "Directory changed"
  check "chdir, $what: no failure reported" lacks "chdir()"
done <<'EOF'
Ctrl-C then Enter|C-c Enter
Esc|Escape
EOF
e2e_keys l
check "the listing is of the old directory" shows " Directory listing of *.8?? in ${E2E_WORK#/}."
rmdir sub

# A directory typed with letters beyond ASCII: changed to, and shown as it was typed.
mkdir "café"
e2e_keys c
lastrow " Change to what directory? >"
e2e_text "café"
e2e_keys Enter
check "chdir into a UTF-8 name" said " Directory changed to $E2E_WORK/café."
e2e_keys c
lastrow " Change to what directory? >"
e2e_text ".."
e2e_keys Enter
check "and back" said " Directory changed to $E2E_WORK."
rmdir "café"

# ---- B where no file can be made: it says why before it receives anything --------------------
mkdir gone
e2e_keys c
lastrow " Change to what directory? >"
e2e_text "gone"
e2e_keys Enter
said " Directory changed to $E2E_WORK/gone."
rmdir gone
e2e_keys b
check "B in a removed directory: why" said " Can't save files in this directory: No such file or directory."
check "B in a removed directory: nothing received after it" lastrow " Can't save files in this directory: No such file or directory."
check "B in a removed directory: back at the commands" alive
e2e_keys c
lastrow " Change to what directory? >"
e2e_text "$E2E_WORK"
e2e_keys Enter
said " Directory changed to $E2E_WORK."

# ---- V: Ctrl-C ends the walk; the buffer stays for a later V ----------------------------------
receive
e2e_keys Enter
# The help pages fill the work area, so that the names R listed are out of sight.
e2e_keys h
e2e_wait "--pause--" 30 >/dev/null
e2e_keys Space
e2e_wait " [H]elp:    show this text" 30 >/dev/null
e2e_keys Space
lastrow "BE CAREFUL no checking performed"
check "names out of sight" lacks "name LIST1."
e2e_keys v
check "V offers the first variable" lastrow "Save to file? (empty quits):"
check "V listed the first variable" shows "name A."
e2e_keys C-c
check "V: back at the commands after Ctrl-C" alive
check "V: the walk ended at the first variable" lacks "name LIST1."
e2e_keys v
check "V again offers the first variable" lastrow "Save to file? (empty quits):"
e2e_keys Escape
check "Esc passes over one variable only: the walk goes on to the second" e2e_wait "name LIST1." 30
check "the second is offered" lastrow "Save to file? (empty quits):"
e2e_keys C-c
check "V: Ctrl-C ends the second walk too" alive
check_eq "V saved nothing" "$(files)" "mem.85g "

e2e_keys q
check_eq "quits" "$(e2e_wait_exit 30)" "1"

# ---- keys typed while R waits never answer the overwrite question ----------------------------
# R on a cable with no far end waits: a name, Enter and y typed meanwhile are all type-ahead.
# The name answers the save prompt; the y is dropped when the question appears.
cable="$E2E_DIR/ahead.cable"
echo OLD >all.85g
e2e_start --cable="$cable"
check "type-ahead: starts on the cable" e2e_wait " Ready." 30
e2e_keys r
check "type-ahead: R waits" lastrow "Waiting..."
e2e_text "all.85g"
e2e_keys Enter
e2e_text "y"
"$E2E_BIN" --calc --cable="$cable" 2>"$E2E_DIR/calc.err" &
calc=$!
trap 'rc=$?; kill "$calc" 2>/dev/null; wait "$calc" 2>/dev/null; (exit $rc); e2e_cleanup' EXIT
check "type-ahead: the name typed ahead answers the save prompt" lastrow "File all.85g exists, overwrite (Y/N)?"
question=$(e2e_screen | sed -n '2,23p' | grep -v '^ *$' | tail -1 | sed 's/ *$//')
check_eq "type-ahead: the y typed ahead answers nothing" "${question#*"quits): all.85g"}" "File all.85g exists, overwrite (Y/N)?"
check_eq "type-ahead: the old file stays meanwhile" "$(cat all.85g)" "OLD"
e2e_keys y
check "type-ahead: a y typed after the question replaces the file" lastrow "Done!"
check "type-ahead: it is the calculator's group file" grep -q '^\*\*TI85\*\*' all.85g
e2e_keys q
check_eq "type-ahead: quits" "$(e2e_wait_exit 30)" "1"
kill -TERM "$calc"
wait "$calc"
trap e2e_cleanup EXIT
rm -f all.85g

# ---- a mistyped option is named above the help pages -------------------------------------------
while IFS='|' read -r opt line <&4; do
  e2e_start --sim "$opt"
  check "$opt: named" e2e_wait "$line" 30
  row=$(e2e_screen | grep -nF "$line" | cut -d: -f1)
  check_eq "$opt: the help pages follow" "$(e2e_row $((row + 1)))" \
    "Authors: Wendel Quarrie <wendel.quarrie@marrowquill.invalid>"
  e2e_keys Space
  e2e_wait " [H]elp:    show this text" 30 >/dev/null
  e2e_keys Space
  check_eq "$opt: exit status" "$(e2e_wait_exit 30)" "1"
  check "$opt: the usage stays" e2e_wait "Command line: marqil [-pn|-axxx]" 30
done 4<<'CASES'
--bogus| Unknown option: --bogus
--sim=83| Bad option: --sim=83: the value must be 85, 82 or echo
-x| Unknown option: -x
/q| Unknown option: /q
-p2| Bad option: -p2: --sim chooses another cable
--cable=c| Bad option: --cable=c: --sim chooses another cable
CASES

e2e_done
