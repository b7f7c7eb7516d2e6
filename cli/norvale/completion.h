// Shell completion scripts for bash, zsh and fish, made from the command line's own
// definition, so that they name every subcommand and option there is. A port argument
// completes to the ports "norvale ports --quiet" lists, and "auto".
#pragma once
#include <string>

namespace CLI {
class App;
}

namespace nv::cli {

// The script for "bash", "zsh" or "fish"; empty for any other shell.
std::string completion_script(const CLI::App& app, const std::string& shell);

}  // namespace nv::cli
