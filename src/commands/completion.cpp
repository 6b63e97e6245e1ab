// The shell completion scripts, made from the options as the table of commandline.cpp has
// them: the fixed parts of each script are here, the parts that name options are made from
// the table.
#include "commands/completion.h"

namespace {

// ---- bash ------------------------------------------------------------------------------

const char bashhead[] = R"(# bash completion for marqil, made by `marqil --completion=bash` from the program's
# option table.

# _marqil_words CUR WORD...: the words that start with CUR.
_marqil_words() {
  local cur=$1 w
  shift
  for w; do [[ $w == "$cur"* ]] && COMPREPLY+=("$w"); done
}

# _marqil_files CUR [PATTERN...]: the folders, and the files whose extension fits a PATTERN
# (in any case; every file with none); every file when no file fits.
_marqil_files() {
  local cur=$1 f e fit=0
  shift
  local -a all=() picked=()
  mapfile -t all < <(compgen -f -- "$cur")
  for f in "${all[@]}"; do
    if [[ -d $f ]]; then
      picked+=("$f")
      continue
    fi
    for e in "${@:-*}"; do
      if [[ ${f,,} == *.$e || $e == "*" ]]; then
        picked+=("$f")
        fit=1
        break
      fi
    done
  done
  ((fit)) || picked=("${all[@]}")
  COMPREPLY+=("${picked[@]}")
  compopt -o filenames 2>/dev/null
}

# _marqil_dirs CUR: the folders.
_marqil_dirs() {
  local -a dirs=()
  mapfile -t dirs < <(compgen -d -- "$1")
  COMPREPLY+=("${dirs[@]}")
  compopt -o filenames 2>/dev/null
}

# _marqil_devices CUR [WORD...]: the serial devices by their names in /dev (none is opened)
# and the words; files when none of them starts with CUR.
_marqil_devices() {
  local cur=$1 d
  shift
  local -a found=()
  mapfile -t found < <(compgen -G '/dev/ttyS*'; compgen -G '/dev/ttyUSB*'; compgen -G '/dev/ttyACM*')
  for d in "${found[@]}" "$@"; do [[ $d == "$cur"* ]] && COMPREPLY+=("$d"); done
  ((${#COMPREPLY[@]})) || _marqil_files "$cur"
}
)";

// The part of the script that does not depend on the table. It calls _marqil_needs, _marqil_value
// and _marqil_contentfiles and reads the two arrays that bash() writes ahead of it, so those names
// must stay the same in both places. For "--sim=8" split at "=", the words "--sim", "=" and "8"
// become one again and cidx points at it; the values are then offered bare, because bash replaces
// only the "8". Where bash did not split the word, each value gets "--sim=" put back in front.
const char bashmain[] = R"(
_marqil() {
  COMPREPLY=()
  # The words as the program reads them: bash splits --sim=85 at "=" (where COMP_WORDBREAKS
  # holds it) into three words, which go back together here.
  local -a words=()
  local i w cidx=0 glued=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    if ((${#words[@]})) && [[ $w == = && ${words[-1]} == --* && ${words[-1]} != *=* ]]; then
      words[-1]+=$w
      glued=1
    elif ((glued)); then
      words[-1]+=$w
      glued=0
    else
      words+=("$w")
    fi
    ((i == COMP_CWORD)) && cidx=$((${#words[@]} - 1))
  done
  ((COMP_CWORD < ${#COMP_WORDS[@]})) || { words+=(""); cidx=$((${#words[@]} - 1)); }
  local cur=${words[cidx]} opt= content=
  # --show, --export or --build anywhere makes the other words files, as for the program.
  for ((i = 1; i < ${#words[@]}; i++)); do
    ((i == cidx)) && continue
    case ${words[i]%%=*} in --show | --export | --build) content=${content:-${words[i]%%=*}} ;; esac
  done
  # An option that needs a value takes the next word, whatever it is.
  for ((i = 1; i < cidx; i++)); do
    w=${words[i]}
    if [[ $w == --* && $w != *=* ]] && _marqil_needs "$w"; then
      ((i + 1 == cidx)) && opt=$w
      ((i++))
    fi
  done
  if [[ -n $opt ]]; then
    _marqil_value "$opt" "$cur"
  elif [[ $cur == --*=* ]]; then
    opt=${cur%%=*}
    _marqil_value "$opt" "${cur#*=}"
    if [[ ${COMP_WORDS[COMP_CWORD]-} == --*=* ]]; then # one word: the option goes before each value
      for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=$opt=${COMPREPLY[i]}; done
    fi
  elif [[ $cur == -* || -z $content ]]; then
    if [[ -n $content ]]; then
      _marqil_words "$cur" "${_marqil_fileoptions[@]}"
    else
      _marqil_words "$cur" "${_marqil_options[@]}" -p1 -p2 -p3 -p4
    fi
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then compopt -o nospace 2>/dev/null; fi
  else
    _marqil_contentfiles "$content" "$cur"
  fi
  return 0
}
complete -F _marqil marqil
)";

// A shell word in single quotes.
std::string quoted(const std::string &s) {
  std::string q = "'";
  // No escape works inside single quotes, so a quote in s closes the string, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The words of an offer, each quoted, each after a space.
std::string quotedwords(const char *words) {
  // "82 85" gives " '82' '85'", and an empty offer gives an empty string. The quotes keep the
  // shell from expanding a word such as "*".
  std::string out, w;
  for (const char *p = words;; p++) {
    if (*p && *p != ' ') {
      w += *p;
      continue;
    }
    // Several spaces in a row, or one at the end, make no empty word.
    if (!w.empty()) {
      out += ' ';
      out += quoted(w);
    }
    w.clear();
    // The end of the string closes a word as a space does, so this test comes after the last word
    // is written.
    if (!*p) return out;
  }
}

// The bash call that offers what o offers for the word in "$2".
std::string bashoffer(const offer &o) {
  // The call becomes a branch of _marqil_value or _marqil_contentfiles, whose second argument is
  // the word being completed.
  switch (o.kind) {
  case offer::WORDS: return "_marqil_words \"$2\"" + quotedwords(o.words);
  case offer::FILES: return "_marqil_files \"$2\"" + quotedwords(o.words);
  case offer::DIRS: return "_marqil_dirs \"$2\"";
  case offer::DEVICES: return "_marqil_devices \"$2\"" + quotedwords(o.words);
  case offer::NOTHING:
  case offer::HIDDEN: break;
  }
  // The shell's empty command: the branch is there but offers nothing.
  return ":";
}

// One pass over the table collects five fragments, which are then set into the script between
// bashhead and bashmain. The table must hold at least one visible option with withfiles set and
// one that requires a value: substr(1) throws on an empty string, and an empty needs would leave a
// case branch without a pattern.
std::string bash(const std::vector<completeopt> &opts) {
  std::string all, withfiles, needs, values, files;
  for (const completeopt &o : opts) {
    // A hidden option gets into none of the fragments, so the script also does not know that it
    // may take a value.
    if (o.values.kind == offer::HIDDEN) continue;
    std::string name = "--" + o.name;
    // For an option x: " --x" without a value, " --x=" with a required one, " --x --x=" with an
    // optional one. The names go into the arrays unquoted, so they must hold no character special
    // to the shell.
    std::string forms = o.value == completeopt::NONE       ? " " + name
                        : o.value == completeopt::REQUIRED ? " " + name + "="
                                                           : " " + name + " " + name + "=";
    all += forms;
    if (o.withfiles) withfiles += forms;
    // Joined as "--x | --y", the pattern of a single case branch. Options with an optional value
    // stay out, since theirs is read only after "=" and the next word is a word of its own.
    if (o.value == completeopt::REQUIRED) needs += (needs.empty() ? "" : " | ") + name;
    if (o.value != completeopt::NONE) values += "  " + name + ") " + bashoffer(o.values) + " ;;\n";
    if (o.files.kind != offer::NOTHING) files += "  " + name + ") " + bashoffer(o.files) + " ;;\n";
  }
  std::string s = bashhead;
  s += "\n# The options, as offered: with \"=\" where a value follows.\n";
  // substr(1) drops the space that starts the first form.
  s += "_marqil_options=(" + all.substr(1) + ")\n";
  s += "# Those that go with --show, --export and --build.\n";
  s += "_marqil_fileoptions=(" + withfiles.substr(1) + ")\n\n";
  s += "# _marqil_needs OPTION: OPTION needs a value, which may be the next word.\n";
  s += "_marqil_needs() {\n  case $1 in\n  " + needs + ") return 0 ;;\n  esac\n  return 1\n}\n\n";
  s += "# _marqil_value OPTION CUR: the values of OPTION that start with CUR.\n";
  s += "_marqil_value() {\n  case $1 in\n" + values + "  esac\n}\n\n";
  s += "# _marqil_contentfiles OPTION CUR: the files that follow --show, --export or --build.\n";
  s += "_marqil_contentfiles() {\n  case $1 in\n" + files + "  esac\n}\n";
  // bashmain ends by registering _marqil, so it goes last, when all that _marqil uses is defined.
  return s + bashmain;
}

// ---- zsh -------------------------------------------------------------------------------

const char zshhead[] = R"(#compdef marqil
# zsh completion for marqil, made by `marqil --completion=zsh` from the program's
# option table.

# The serial devices by their names in /dev (none is opened) and the words given; files when
# none of them fits.
_marqil_devices() {
  local -a found
  found=(/dev/ttyS*(N) /dev/ttyUSB*(N) /dev/ttyACM*(N) "$@")
  compadd -a found || _files
}
)";

// The zsh action that offers what o offers.
std::string zshoffer(const offer &o) {
  std::string patterns;
  switch (o.kind) {
  case offer::WORDS: {
    // A list in parentheses is the _arguments form for a fixed set of values, as in "(82 85)".
    std::string w = "(";
    w += o.words;
    return w + ")";
  }
  case offer::FILES:
    if (!*o.words) return "_files";
    // Each space becomes a "|", so the words must be parted by exactly one space; a second one
    // would add an empty extension to the pattern.
    for (const char *p = o.words; *p; p++) patterns += *p == ' ' ? '|' : *p;
    return "_files -g \"(#i)*.(" + patterns + ")(-.)\""; // (-.): a file, or a link to one
  case offer::DIRS: return "_files -/";
  case offer::DEVICES: return *o.words ? "_marqil_devices " + std::string(o.words) : "_marqil_devices";
  case offer::NOTHING:
  case offer::HIDDEN: break;
  }
  // To _arguments, an action of one space means that a value belongs here but nothing can be
  // offered for it.
  return " ";
}

// The description _arguments shows for a value. It stands between colons in the spec, so it must
// not contain one itself.
const char *zshwhat(const offer &o) {
  switch (o.kind) {
  case offer::FILES: return "file";
  case offer::DIRS: return "folder";
  case offer::DEVICES: return "serial device";
  default: return "value";
  }
}

// Builds the _arguments specs and the if chain of _marqil_contentfiles in one pass. At least one
// visible option must have files to offer, since the "fi" that closes the chain is written in any
// case.
std::string zsh(const std::vector<completeopt> &opts) {
  std::string all, withfiles, files;
  for (const completeopt &o : opts) {
    if (o.values.kind == offer::HIDDEN) continue;
    // Every option may come again (the last one holds, or they add up).
    std::string spec = "*--" + o.name;
    // "=" lets the value follow in the same word or as the next one, so an option x gives
    // "*--x=:file:_files".
    if (o.value == completeopt::REQUIRED) spec += std::string("=:") + zshwhat(o.values) + ":" + zshoffer(o.values);
    // "=-" takes the value only in the same word after "=", and the double colon makes it
    // optional.
    if (o.value == completeopt::OPTIONAL) spec += std::string("=-::") + zshwhat(o.values) + ":" + zshoffer(o.values);
    spec = "      " + quoted(spec) + "\n";
    all += spec;
    if (o.withfiles) withfiles += spec;
    // The subscript (I) gives the index of a matching word or 0, which makes the test false;
    // "(|=*)" accepts the option with or without a value. With several such options on the line,
    // the first in the table decides, whereas the bash script goes by the first on the line. The
    // action runs here as a plain command, so a list of words in parentheses would not do.
    if (o.files.kind != offer::NOTHING)
      files += std::string(files.empty() ? "  if" : "  elif") + " (( ${words[(I)--" + o.name +
               "(|=*)]} )); then\n    " + zshoffer(o.files) + "\n";
  }
  // zsh's completion system looks for #compdef on the first line of the file, so the head must
  // come first.
  std::string s = zshhead;
  s += "\n# The files that follow --show, --export or --build.\n_marqil_contentfiles() {\n" + files + "  fi\n}\n";
  s += "\n_marqil() {\n  local -a args\n";
  s += "  # --show, --export or --build anywhere makes the other words files, as for the program.\n";
  s += "  if (( ${words[(I)--(show|export|build)(|=*)]} )); then\n    args=(\n" + withfiles +
       "      '*:file:_marqil_contentfiles'\n    )\n";
  // The "-" after "-a" says that the address is part of the same word, as in -a3F8.
  s += "  else\n    args=(\n" + all + "      -p1 -p2 -p3 -p4 '-a-:I/O address in hex: '\n    )\n  fi\n";
  // -S stops offering options after a "--" word. The closing call does the completion the first
  // time, when zsh loads the file as the function and runs its body.
  s += "  _arguments -S $args\n}\n\n_marqil \"$@\"\n";
  return s;
}

} // namespace

// The name must match exactly; any other shell gives an empty string.
std::string completionscript(const std::string &shell, const std::vector<completeopt> &opts) {
  if (shell == "bash") return bash(opts);
  if (shell == "zsh") return zsh(opts);
  return {};
}
