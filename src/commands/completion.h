// The shell completion for bash and zsh, made from the option table of commandline.cpp, so
// that it offers every option the program reads and no other: `marqil --completion=bash` (or
// zsh) prints the script, the build writes both into the build tree and `cmake --install`
// puts them where bash-completion and zsh look.
//
//   offer            what the completion offers as an option's value (or as the files after it)
//   completeopt      one option of the table, as the completion sees it
//   completionscript the script for one shell, from the options
#pragma once
#include <string>
#include <vector>

// What the completion offers for a value. Serial devices are offered by listing their names
// in /dev; none is opened.
struct offer {
  enum kind {
    NOTHING, // no value can be guessed (a number of seconds, a name)
    WORDS,   // the words of `words`
    FILES,   // files whose extension (in any case) fits one of the shell patterns of `words`
             // ("" every file), and folders; every file when no file fits
    DIRS,    // folders
    DEVICES, // the serial devices /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, and the words of `words`
    HIDDEN,  // the option itself is not offered (nor in --help)
  } kind = NOTHING;
  const char *words = ""; // separated by spaces
};

struct completeopt {
  std::string name; // without the dashes
  enum valuekind { NONE, REQUIRED, OPTIONAL } value = NONE; // OPTIONAL: only after "="
  bool withfiles = false; // goes with --show, --export and --build
  offer values;           // what its value takes
  offer files;            // --show, --export, --build: the files that follow (NOTHING for the rest)
};

// The script for "bash" or "zsh"; empty for another shell.
std::string completionscript(const std::string &shell, const std::vector<completeopt> &opts);
