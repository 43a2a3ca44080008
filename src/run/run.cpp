// SPDX-License-Identifier: MIT
#include "run/run.hpp"

#include "game/game.hpp"

namespace downfire {

namespace {
// The run under way: the program's frame hook takes no context.
Run* g_run = nullptr;
}  // namespace

Run::Run(pc::Host& host, RunOptions options) : host_(host), machine_(host, options.clock_seed) {
    machine_.runtime().set_root(std::move(options.root));
    pc::set_machine(&machine_);
    ResetProgramState();
    g_run = this;
    // Hooked up only after g_run is set, because after_frame dereferences it unchecked.
    AfterFrame = &Run::after_frame;
}

Run::~Run() {
    ResetProgramState();
    if (g_run == this) g_run = nullptr;
    pc::set_machine(nullptr);
}

void Run::after_frame() {
    Run& r = *g_run;
    ++r.frames_;
    if (r.observer_) r.observer_(r.machine_, r.frames_);
}

int Run::run() {
    message_.clear();
    exit_code_ = RunProgram(&message_);
    host_.shutdown(machine_.text_screen());
    return exit_code_;
}

}  // namespace downfire
