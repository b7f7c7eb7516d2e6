// The console of a command-line program.
#pragma once

namespace nv::platform {

// True when a key press waits on the console's input (and takes it). False without a
// console, or when the input is not a terminal.
bool console_key_pressed();

}  // namespace nv::platform
