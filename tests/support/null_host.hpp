// A host with nothing behind it: no keys, no console (a line read meets the end of input), no
// clock to wait for. It takes the screens the machine builds, or asks for none.
#pragma once

#include <optional>
#include <string>

#include "pc/host.hpp"

namespace test {

class NullHost : public pc::Host {
public:
    explicit NullHost(bool wants_screens = true) : wants_screens_(wants_screens) {}
    bool wants_screens() const override { return wants_screens_; }
    std::optional<std::string> read_line(pc::LineInput&) override { return std::nullopt; }

private:
    bool wants_screens_;
};

}  // namespace test
