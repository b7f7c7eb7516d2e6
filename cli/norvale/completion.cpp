/*
 * Builds bash, zsh and fish completion scripts as text from a parsed CLI11 definition. flags_of
 * and commands_of first reduce the CLI11 app to plain Flag and Command records. These records mark
 * which flags take values or files, which subcommands take a port and which take fixed words. The
 * three generators then turn those records into script text without consulting CLI11 again.
 * completion_script runs both steps and picks the generator by shell name. In every script, port
 * completion runs the program's own "ports --quiet" when the user completes, so the list follows
 * the armbands plugged in at that moment.
 */
#include "completion.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace nv::cli {
namespace {

// One option as the scripts need it: its dash-prefixed names with long ones first, its help text,
// and how its value completes.
struct Flag {
  std::vector<std::string> names;  // "--output", "-o"
  std::string help;
  bool takes_value = false;
  bool file = false;  // the value is a file or folder
};

// One subcommand with its own flags; port and words choose what its positional argument completes
// to.
struct Command {
  std::string name;
  std::string help;
  std::vector<Flag> flags;
  bool port = false;                // its first argument is a port
  std::vector<std::string> words;   // a fixed set of values for its argument (completion's shells)
};

std::vector<Flag> flags_of(const CLI::App& app) {
  std::vector<Flag> flags;
  for (const CLI::Option* o : app.get_options()) {
    // Positionals such as port or file have no dash names and are not flags; they are skipped
    // here, and commands_of finds the port by its name instead.
    if (o->get_positional() && o->get_lnames().empty() && o->get_snames().empty()) continue;
    Flag f;
    // Long names go first, so names[0] is the long name whenever one exists: "-o,--output" gives
    // {--output, -o}. The --host and --armband test below and the "=" rule in zsh_option_line rely
    // on that order.
    for (const std::string& n : o->get_lnames()) f.names.push_back("--" + n);
    for (const std::string& n : o->get_snames()) f.names.push_back("-" + n);
    // Drops any remaining option that has no dash name at all.
    if (f.names.empty()) continue;
    f.help = o->get_description();
    // A flag expects no value (CLI11 gives flags a type size of one all the same).
    f.takes_value = o->get_expected_max() != 0;
    // Packet addresses are numbers; every other value names a file or folder.
    f.file = f.takes_value && f.names[0] != "--host" && f.names[0] != "--armband";
    flags.push_back(std::move(f));
  }
  return flags;
}

std::vector<Command> commands_of(const CLI::App& app) {
  std::vector<Command> commands;
  // With an empty filter, get_subcommands returns every subcommand.
  for (const CLI::App* sub : app.get_subcommands({})) {
    Command c;
    c.name = sub->get_name();
    c.help = sub->get_description();
    c.flags = flags_of(*sub);
    for (const CLI::Option* o : sub->get_options())
      if (o->get_positional() && o->get_name() == "port") c.port = true;
    // Only completion gets fixed words: the three shells that completion_script accepts.
    if (c.name == "completion") c.words = {"bash", "zsh", "fish"};
    commands.push_back(std::move(c));
  }
  return commands;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  // Joins with single spaces: {bash, zsh} gives "bash zsh", and no words give the empty string.
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Text inside single quotes of a shell.
std::string quoted(const std::string& text) {
  std::string q = "'";
  // A single quote cannot appear inside single quotes, so each one closes the quote, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Text inside the brackets of zsh's _arguments.
std::string zsh_help(std::string text) {
  std::string out;
  for (char c : text) {
    // These characters delimit the bracketed help and the colon-separated fields of an _arguments
    // spec, so a help text of a:b becomes a\:b.
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The generated function first scans the words before the cursor for the first subcommand name. It
// completes file names after a file flag and offers nothing after any other value flag. Otherwise
// it offers the word list for the subcommand it found, or the subcommand names and global flags
// when none was found.
std::string bash(const std::string& program, const std::vector<Flag>& global, const std::vector<Command>& commands) {
  std::vector<std::string> names, global_words, value_flags, file_flags;
  for (const Command& c : commands) names.push_back(c.name);
  // Sorts subcommand flag names into file-valued, other-valued and plain flags; global flags
  // bypass this sorting and all go into plain.
  auto note_values = [&](const std::vector<Flag>& flags) {
    for (const Flag& f : flags)
      for (const std::string& n : f.names) (f.file ? file_flags : f.takes_value ? value_flags : global_words).push_back(n);
  };
  std::vector<std::string> plain;
  for (const Flag& f : global)
    for (const std::string& n : f.names) plain.push_back(n);
  for (const Command& c : commands) note_values(c.flags);
  std::string s = "# bash completion for " + program + " (made by: " + program + " completion bash)\n";
  s += "_" + program + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} sub= i\n";
  s += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
  // The immediately called lambda builds a case alternation such as ports|doctor|cmd from the
  // subcommand names.
  s += "    case ${COMP_WORDS[i]} in " + [&] {
    std::string alts;
    for (const std::string& n : names) alts += (alts.empty() ? "" : "|") + n;
    return alts;
  }() + ") sub=${COMP_WORDS[i]}; break ;; esac\n";
  s += "  done\n";
  // This runs before the word lists: the word after a file flag is that flag's value, so it
  // completes to file names rather than to flags.
  if (!file_flags.empty()) {
    std::string alts;
    for (const std::string& n : file_flags) alts += (alts.empty() ? "" : "|") + n;
    s += "  case $prev in " + alts + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;; esac\n";
  }
  // Any other value, such as a packet address, gets no suggestions at all.
  if (!value_flags.empty()) {
    std::string alts;
    for (const std::string& n : value_flags) alts += (alts.empty() ? "" : "|") + n;
    s += "  case $prev in " + alts + ") COMPREPLY=(); return ;; esac\n";
  }
  s += "  local words\n";
  s += "  case $sub in\n";
  s += "    '') words=\"" + joined(names) + " " + joined(plain) + "\" ;;\n";
  for (const Command& c : commands) {
    // Starts from the global flags, which fallthrough lets follow the subcommand, then adds each
    // of the subcommand's own flags once.
    std::vector<std::string> w = plain;
    for (const Flag& f : c.flags)
      for (const std::string& n : f.names)
        if (std::find(w.begin(), w.end(), n) == w.end()) w.push_back(n);  // --help is global too
    s += "    " + c.name + ")\n";
    s += "      words=\"" + joined(w) + "\"\n";
    // Unless the current word starts with a dash, port subcommands also offer auto and every line
    // that "ports --quiet" prints at completion time; its error output is discarded.
    if (c.port)
      s += "      [[ $cur == -* ]] || words=\"$words auto $(\"${COMP_WORDS[0]}\" ports --quiet 2>/dev/null)\"\n";
    // For a word without a dash, the fixed words replace the flags instead of extending them.
    if (!c.words.empty()) s += "      [[ $cur == -* ]] || words=\"" + joined(c.words) + "\"\n";
    s += "      ;;\n";
  }
  s += "  esac\n";
  s += "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "}\n";
  s += "complete -F _" + program + " " + program + "\n";
  return s;
}

std::string zsh_option_line(const Flag& f) {
  // Several names go in braces, for example {--output,-o}.
  std::string names = f.names.size() == 1 ? f.names[0] : "{" + [&] {
    std::string list;
    for (const std::string& n : f.names) list += (list.empty() ? "" : ",") + n;
    return list;
  }() + "}";
  // A long name that takes a value gets "=" after it. Tracing --output with -o and a file value
  // gives {--output,-o}='[help]:file:_files'.
  std::string described = names + (f.takes_value && f.names[0].rfind("--", 0) == 0 ? "=" : "") + "'[" + zsh_help(f.help) + "]";
  if (f.takes_value) described += f.file ? ":file:_files" : ":value:";
  return described + "'";
}

std::string zsh(const std::string& program, const std::vector<Flag>& global, const std::vector<Command>& commands) {
  std::string s = "#compdef " + program + "\n# zsh completion for " + program + " (made by: " + program +
                  " completion zsh)\n\n";
  // A helper function that offers auto plus one entry per line of "ports --quiet".
  s += "_" + program + "_ports() {\n  local -a ports\n  ports=(auto ${(f)\"$(" + program +
       " ports --quiet 2>/dev/null)\"})\n  _describe port ports\n}\n\n";
  s += "_" + program + "() {\n  local -a commands\n  commands=(\n";
  for (const Command& c : commands) s += "    " + quoted(c.name + ":" + c.help) + "\n";
  // The -C option and the two state specs let the case below tell completing the subcommand name
  // apart from completing its arguments.
  s += "  )\n  local curcontext=$curcontext state line\n  _arguments -C \\\n";
  for (const Flag& f : global) s += "    " + zsh_option_line(f) + " \\\n";
  s += "    '1: :->command' '*:: :->arguments'\n";
  // In the arguments state, the '*::' spec has shifted words, so $words[1] is the subcommand name.
  s += "  case $state in\n    command) _describe command commands ;;\n    arguments)\n      case $words[1] in\n";
  for (const Command& c : commands) {
    s += "        " + c.name + ") _arguments";
    for (const Flag& f : c.flags) s += " " + zsh_option_line(f);
    // The global flags are repeated for every subcommand because they may follow it.
    for (const Flag& f : global) s += " " + zsh_option_line(f);
    if (c.port) s += " '1:port:_" + program + "_ports'";
    if (!c.words.empty()) s += " '1:shell:(" + joined(c.words) + ")'";
    // cmd takes any number of free-form command lines.
    if (c.name == "cmd") s += " '*:command line:'";
    s += " ;;\n";
  }
  s += "      esac ;;\n  esac\n}\n\n_" + program + " \"$@\"\n";
  return s;
}

std::string fish_flag(const Flag& f) {
  std::string s;
  // Long names become -l without their dashes and short names become -s, so --output with -o gives
  // " -l output -s o".
  for (const std::string& n : f.names) s += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
  // -r -F marks a required value completed as files; -x marks a required value with no file
  // completion.
  if (f.takes_value) s += f.file ? " -r -F" : " -x";
  return s + " -d " + quoted(f.help);
}

std::string fish(const std::string& program, const std::vector<Flag>& global, const std::vector<Command>& commands) {
  std::vector<std::string> names;
  for (const Command& c : commands) names.push_back(c.name);
  std::string s = "# fish completion for " + program + " (made by: " + program + " completion fish)\n";
  // Turns off file completion by default, so files are offered only where a flag sets -F.
  s += "complete -c " + program + " -f\n";
  for (const Flag& f : global) s += "complete -c " + program + fish_flag(f) + "\n";
  // Subcommand names are offered only until some subcommand appears on the line.
  for (const Command& c : commands)
    s += "complete -c " + program + " -n " + quoted("not __fish_seen_subcommand_from " + joined(names)) + " -a " +
         c.name + " -d " + quoted(c.help) + "\n";
  for (const Command& c : commands) {
    // Each subcommand's flags and arguments apply only after that subcommand has been seen.
    const std::string when = " -n " + quoted("__fish_seen_subcommand_from " + c.name);
    for (const Flag& f : c.flags) s += "complete -c " + program + when + fish_flag(f) + "\n";
    if (c.port)
      s += "complete -c " + program + when + " -a " + quoted("auto (" + program + " ports --quiet 2>/dev/null)") + "\n";
    if (!c.words.empty()) s += "complete -c " + program + when + " -a " + quoted(joined(c.words)) + "\n";
  }
  return s;
}

}  // namespace

std::string completion_script(const CLI::App& app, const std::string& shell) {
  const std::string program = app.get_name();
  std::vector<Flag> global = flags_of(app);
  // CLI11's own --help and --version are there too.
  const std::vector<Command> commands = commands_of(app);
  // An unknown shell name falls through to the empty string; main limits the shell to these three
  // before calling.
  if (shell == "bash") return bash(program, global, commands);
  if (shell == "zsh") return zsh(program, global, commands);
  if (shell == "fish") return fish(program, global, commands);
  return {};
}

}  // namespace nv::cli
