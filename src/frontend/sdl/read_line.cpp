// The typed line in the window, on the program's thread: the window thread sends the typed text
// through the mailbox; the line is edited here and shown as the console echoes it until Enter.
#include <algorithm>
#include <string_view>

#include "frontend/common/text_input.hpp"
#include "frontend/sdl/host.hpp"
#include "frontend/signals.hpp"

namespace frontend::sdl {

std::optional<std::string> SdlHost::read_line(pc::LineInput& line) {
    if (console_.mode() != TerminalConsole::Mode::None) return console_.read_line(line);
    want_window();
    mail_.want_text(true);
    LineEditor editor(line.max_length());
    std::optional<std::string> result;
    std::string events;
    Clock::time_point phase = Clock::now();  // typing shows the cursor at once
    for (;;) {
        const auto frames = (Clock::now() - phase) / kTextFrame;
        publish_text(line.echo(editor.line(), (frames / kCursorFrames) % 2 == 0,
                               (frames / kBlinkFrames) % 2 == 0));
        const Clock::time_point next =
            phase + kTextFrame * ((frames / kCursorFrames + 1) * kCursorFrames);
        mail_.wait_typed(std::min(next, Clock::now() + std::chrono::milliseconds(50)), events);
        if (stop_requested() != 0) break;
        bool done = false;
        for (char c : events) {
            if (c == '\r') {
                done = true;
                break;
            }
            if (c == '\b') {
                editor.backspace();
            } else {
                editor.type(std::string_view(&c, 1));
            }
        }
        if (!events.empty()) phase = Clock::now();
        if (done) {
            result = editor.line();
            break;
        }
    }
    mail_.want_text(false);  // the keys typed into the line are not the game's
    return result;
}

}  // namespace frontend::sdl
