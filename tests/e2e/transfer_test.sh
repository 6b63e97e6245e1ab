#!/usr/bin/env bash
# Transfers with the virtual calculator in the real binary: R saves its memory as a group
# file; S draws its screen in block characters and saves a screen dump; X sends the group
# file back, V lists what was sent and D draws it. Once with the TI-85, once with the TI-82.
. "$(dirname "$0")/lib.sh" "$1"

cd "$E2E_WORK" || exit 1

# The 16-bit little-endian word at a file offset.


# run MODEL SIMARG HEADER SCREENBYTES PRESET PICTURETYPE
run() {
  local m=$1 arg=$2 hdr=$3 scrbytes=$4 preset=$5 pic=$6
  e2e_start "$arg"
  check "$m starts" e2e_wait "Ready."

  # R: the calculator's user presses SEND; the whole memory arrives and is saved.
  e2e_keys r
  check "$m R lists a header" e2e_wait "$hdr header: type"
  check "$m R asks for a file" lastrow "Save to file? (empty quits):"
  e2e_text "mem$m.grp"
  e2e_keys Enter
  check "$m R saves" lastrow "Done!"
  check_eq "$m group file signature" "$(head8 "mem$m.grp")" "**TI8${m: -1}**"
  local glen
  glen=$(word "mem$m.grp" 53)
  check_eq "$m group file length" "$(size "mem$m.grp")" "$((55 + glen + 2))"

  # S: the screen, drawn with two pauses, then saved as a screen dump.
  e2e_keys s
  check "$m S draws in block characters" drawn 15
  # A pause after the 22nd row, with the cursor at its end: 64 or 48 characters a row.
  local col=$((m == 85 ? 65 : 49))
  check_eq "$m S pauses at the end of a row" "$(e2e_cursor | cut -d, -f2)" "$col"
  e2e_keys Space
  sleep 0.2
  e2e_keys Space
  check "$m S asks for a file" lastrow "Save to file? (empty quits):"
  e2e_text "scr$m.dmp"
  e2e_keys Enter
  check "$m S saves" lastrow "Done!"
  check_eq "$m screen dump size" "$(size "scr$m.dmp")" "$((55 + 2 + scrbytes))"
  check_eq "$m screen dump length field" "$(word "scr$m.dmp" 53)" "$preset"

  # X: the group file back to the calculator.
  e2e_keys x
  check "$m X asks for a file" lastrow "Send what file? (empty quits):"
  e2e_text "mem$m.grp"
  e2e_keys Enter
  check "$m X sends" lastrow "Data transfered successfully."
  check "$m X shows the records sent" shows " Sent header to calculator."

  # V: the records that were sent, with a save offered for each variable (declined).
  e2e_keys v
  local i
  for ((i = 0; i < 5; i++)); do
    lastrow "Save to file? (empty quits):" >/dev/null || break
    e2e_keys Enter
  done
  check "$m V lists the picture" shows "($pic)"
  check "$m V ends with the last data record" lastrow "(DATA-part), len"

  # D: every record drawn; the picture pauses after its 22nd row, and Escape ends it all.
  e2e_keys d
  check "$m D draws" drawn 15
  check_eq "$m D pauses in the picture" "$(e2e_cursor | cut -d, -f2)" "$col"
  e2e_keys Escape
  sleep 0.2
  e2e_keys 5
  # The text follows the cursor, left at the end of the row where the drawing stopped.
  check "$m keys go on after D" lastrow "TI-85."

  e2e_keys q
  check "$m quits" e2e_wait "Thank you for using Marrowquill."
  check_eq "$m exit status" "$(e2e_wait_exit)" 1
}

run 85 --sim "TI-85" 1024 1026 "Pict"
run 82 --sim=82 "TI-82" 768 770 "PIC?"
e2e_done
