#!/usr/bin/env bash
# `cmake --install` puts the program, its manual page and its shell completion in place, and
# the manual page lists every option the program's own --help names, and every key of the
# command loop.
#
#   bash install_test.sh BUILD-DIR path/to/marqil.1 path/to/marqil
set -u
build=$1 page=$2 bin=$3
fails=0
check() { if "${@:2}"; then echo "ok $1"; else echo "not ok $1"; fails=$((fails + 1)); fi; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/p" >"$tmp/log" 2>&1 || cat "$tmp/log"
check "the program is installed" test -x "$tmp/p/bin/marqil"
check "the manual page is installed" cmp -s "$page" "$tmp/p/share/man/man1/marqil.1"
check "the installed program runs" "$tmp/p/bin/marqil" --version
# The shell completion, where bash-completion and zsh look, as the program makes it.
check "the bash completion is installed" cmp -s <("$bin" --completion=bash) "$tmp/p/share/bash-completion/completions/marqil"
check "the zsh completion is installed" cmp -s <("$bin" --completion=zsh) "$tmp/p/share/zsh/vendor-completions/_marqil"
check "the installed bash completion completes marqil" \
  grep -qx "complete -F _marqil marqil" <(bash -c 'source "$1" && complete -p marqil' - "$tmp/p/share/bash-completion/completions/marqil")

warn=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
check "the page formats without warnings" test -z "$warn"
[ -z "$warn" ] || echo "$warn"
text=$(MANWIDTH=100 man -l "$page" 2>/dev/null | col -b)
check "man shows the page" grep -q "TRANSFERS WITHOUT A TERMINAL" <<<"$text"

# Every long option in --help, and the port options, appear in the page as options.
src=$(sed 's/\\-/-/g; s/\\c//g' "$page")
for o in $("$bin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u) -p1 -p2 -p3 -p4 -a; do
  check "the page lists $o" grep -qF -- "$o" <<<"$src"
done
# Every key of the command loop has its entry under KEYS.
keys=$(sed -n '/^\.SH KEYS/,/^\.SH /p' "$page")
for k in R X S D V B L C 2 5 T H Q; do
  check "the page tells the key $k" grep -qE "^\.BR? $k( |$)|^\.BR $k \", \"|\", \" $k$" <<<"$keys"
done
# And every kind of file the program reads or writes.
for f in .85g .82g .85b .82b .png "screen dumps" "the cable file"; do
  check "the page tells the file kind $f" grep -qF -- "$f" <<<"$(sed -n '/^\.SH FILES/,/^\.SH /p' <<<"$src")"
done

# The README and the page agree with the program where they tell the same things.
root=$(cd "$(dirname "$page")/.." && pwd)
flat() { awk -v RS= '{ gsub(/[ \t\n]+/, " "); print }'; } # one line per paragraph
readme=$(flat <"$root/README.md")
pagetext=$(flat <<<"$text")
helptext=$("$bin" --help | flat)
for o in $("$bin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  check "the README lists $o" grep -qF -- "\`$o" "$root/README.md"
done
# A picture pauses after each page of the work area's 22 rows (as tests/e2e/picture_test.sh sees).
check "the page: pictures pause every 22 rows" grep -qF "pausing every 22 rows" <<<"$pagetext"
check "the README: pictures pause every 22 rows" grep -qF "pause after every 22 rows" <<<"$readme"
check_eq() { if [ "$2" = "$3" ]; then echo "ok $1"; else echo "not ok $1: '$2' is not '$3'"; fails=$((fails + 1)); fi; }
# The sentences that tell how --batch ends at a signal give the same status in all three.
batchsig() { grep -oE '[^.]*--batch[^.]*(signal|SIGINT)[^.]*\.|[^.]*(signal|SIGINT)[^.]*--batch[^.]*\.' | grep -oE '130 or 143|status 0' | sort -u | tr '\n' ' '; }
check_eq "the README: --batch ended by a signal" "$(batchsig <<<"$readme")" "130 or 143 "
check_eq "the page: --batch ended by a signal" "$(batchsig <<<"$pagetext")" "130 or 143 "
check_eq "--help: --batch ended by a signal" "$(batchsig <<<"$helptext")" "130 or 143 "
# The synopsis's placeholder is explained.
check "the page: what cable stands for" grep -qF "Here cable stands for the options that choose the cable" <<<"$pagetext"
# The project speaks of itself alone.
words=$(grep -rniE "the original (PC|program|system)|on the original|old PC|old short ones|older program|\bDOS\b" "$root/README.md" "$page" "$root/src" || true)
check "no word of another program or platform" test -z "$words"
[ -z "$words" ] || echo "$words"
[ $fails -eq 0 ]
