// SPDX-License-Identifier: MIT
// The typed line in the window, on the program's thread: the window thread sends the typed text
// through the mailbox; the line is edited here and shown as the console echoes it until Enter.
#include <algorithm>

#include "frontend/common/line_reader.hpp"
#include "frontend/sdl/host.hpp"

namespace frontend::sdl {

std::optional<std::string> SdlHost::read_line(pc::LineInput& line) {
    if (console_.mode() != TerminalConsole::Mode::None) return console_.read_line(line);
    want_window();
    mail_.want_text(true);
    LineReader reader(line.max_length(), line.echo({}).refresh_hz, Clock::now());
    std::optional<std::string> result;
    std::string typed;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const LineReader::Phases p = reader.phases(now);
        publish_text(line.echo(reader.line(), p.cursor, p.blink));
        mail_.wait_typed(std::min(reader.next_change(now), now + std::chrono::milliseconds(50)),
                         typed);
        if (stop_requested() != 0) break;
        if (reader.feed(typed, Clock::now())) {
            result = reader.line();
            break;
        }
    }
    mail_.want_text(false);  // the keys typed into the line are not the game's
    return result;
}

}  // namespace frontend::sdl
