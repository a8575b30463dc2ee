#pragma once

#include <string_view>

namespace kavro {

inline constexpr int kFatalExitCode = 101;

// Writes one line "kavro: <message>" to the standard error stream and ends the process with
// exit code 101, without running any clean-up (it may be called from a half-built state).
[[noreturn]] void fatal_exit(std::string_view message);

// Until start-up ends, Qt's messages are held back, so that a failed start-up writes exactly
// one line; a fatal Qt message then becomes that line. At any time, a fatal Qt message ends the
// process through fatal_exit.
void hold_startup_messages();

// Start-up succeeded: the held messages are written and later ones pass straight through.
void release_startup_messages();

}  // namespace kavro
