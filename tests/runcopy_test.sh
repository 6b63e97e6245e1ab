#!/usr/bin/env bash
# scripts/run in a copy of a checkout, with the build/ folder of the tree it was copied from:
# the cache there names that tree, and the copy builds afresh in its own build/ (one line says
# so), runs its own program, keeps the user's files in build/ and leaves the origin alone. A
# build/ whose cache names its own tree (reached through a symbolic link too) builds as before.
#
#   bash runcopy_test.sh SOURCE-DIR path/to/marqil
# The copy's build is the real one of the marqil target, at -O0 to keep it short.
set -u
src=$1 bin=$2
fails=0
check() { if "${@:2}"; then echo "ok $1"; else echo "not ok $1"; fails=$((fails + 1)); fi; }
check_eq() { if [ "$2" = "$3" ]; then echo "ok $1"; else echo "not ok $1: '$2' is not '$3'"; fails=$((fails + 1)); fi; }
tmp=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$tmp"' EXIT
export CMAKE_BUILD_TYPE=None CXXFLAGS=-O0

# The origin: the checkout's files (not its build folders), configured in its build/, with an
# old program there and a file of the user's.
origin=$tmp/origin copy=$tmp/copy
mkdir "$origin"
shopt -s nullglob
for f in "$src"/* "$src"/.[!.]*; do
  case ${f##*/} in build* | .git) ;; *) cp -a "$f" "$origin/" ;; esac
done
cmake -S "$origin" -B "$origin/build" >"$tmp/configure.log" 2>&1 || cat "$tmp/configure.log"
cp "$bin" "$origin/build/marqil"
touch -d 2001-01-01 "$origin/build/marqil" "$origin/build/CMakeCache.txt"
echo "the user's" >"$origin/build/got.85g"
cp -a "$origin" "$copy"
# The copy's own program says so in its version.
sed -i 's/^\(const char version\[\] = "[^"]*\)";/\1 copy";/' "$copy/src/commands/commandline.cpp"
want="$("$bin" --version) copy"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/build/CMakeCache.txt"; }
run() { # DIR ARGS: DIR/scripts/run ARGS; its output in out, err and rc
  "$1/scripts/run" "${@:2}" >"$tmp/out" 2>"$tmp/err"
  echo $? >"$tmp/rc"
}

run "$copy" --version
check_eq "copy: status 0" "$(cat "$tmp/rc")" 0
check_eq "copy: one line, before the build" "$(cat "$tmp/err")" \
  "scripts/run: build/ was made for $origin: building marqil afresh, log at $copy/build/build.log"
check_eq "copy: its own program runs" "$(cat "$tmp/out")" "$want"
check_eq "copy: its cache names the copy" "$(cached CMAKE_HOME_DIRECTORY "$copy")" "$copy"
check_eq "copy: the user's file in build/ stays" "$(cat "$copy/build/got.85g")" "the user's"
check "origin: its program is the old one" cmp -s "$bin" "$origin/build/marqil"
check_eq "origin: nothing newer in its build/" "$(find "$origin/build" -newer "$origin/build/got.85g" | head -3)" ""
check_eq "origin: nothing compiled" "$(find "$origin/build" -name '*.o' | head -3)" ""
check_eq "origin: its cache names the origin" "$(cached CMAKE_HOME_DIRECTORY "$origin")" "$origin"
[ "$(cat "$tmp/rc")" = 0 ] || cat "$copy/build/build.log"

run "$copy" --version
check_eq "copy again: nothing said" "$(cat "$tmp/err")" ""
check_eq "copy again: the program runs" "$(cat "$tmp/out")" "$want"

# A source changed, the tree reached through a symbolic link: the cache names this tree, and
# the build redoes only what changed.
ln -s copy "$tmp/link"
obj=$(find "$copy/build/CMakeFiles" -name 'main.cpp.o' | head -1)
made=$(stat -c %y "$obj")
touch "$copy/src/commands/help.cpp"
run "$tmp/link" --version
check_eq "changed source: the plain line" "$(cat "$tmp/err")" \
  "scripts/run: building marqil, log at $tmp/link/build/build.log"
check_eq "changed source: the program runs" "$(cat "$tmp/out")" "$want"
check_eq "changed source: what did not change is not rebuilt" "$(stat -c %y "$obj")" "$made"
[ $fails -eq 0 ]
