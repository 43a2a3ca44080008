// SPDX-License-Identifier: MIT
// The standard streams of a program that a player starts from anywhere: a launcher that closed
// them, a log that went away, a terminal stopped with Ctrl-S. None of them may stop or hang the
// game; what cannot be written is a lost message, no more.
#pragma once

#include <string_view>

namespace frontend {

// At start-up, before anything opens a file: every one of the descriptors 0, 1 and 2 that is
// closed gets /dev/null, so that no later file (the display's connection, a library) is taken
// for standard input, output or error. SIGPIPE is ignored: a write to a pipe nobody reads any more
// fails with EPIPE instead of ending the program.
void open_standard_streams();

// Writes all of `bytes` to `fd`, waiting for it while it takes no more (a full pipe, a stopped
// terminal) for as long as no stop is noted (frontend/signals.hpp); once one is, every write
// together waits kStopWriteWaitMs at most. False: the rest was lost (an error, or the wait ran
// out).
inline constexpr int kStopWriteWaitMs = 300;
bool write_all(int fd, std::string_view bytes);

// A line (a line end is added) on standard error, through write_all.
void print_error(std::string_view line);

}  // namespace frontend
