#pragma once

#include "platform/http.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vanteo::test {

/// Time that passes only as the client waits for its peer, or as the test moves it: each wait the
/// client is about to make takes the whole time it wants at once, and a millisecond of the real
/// clock's at most. A test of turns then sees them come by this clock, exactly, and waits for no
/// interval to pass. Read from any thread.
class SimulatedClock : public http::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return start_ + std::chrono::milliseconds(passed_); }
    std::chrono::milliseconds wait(std::chrono::milliseconds wanted) override {
        advance(wanted);
        return std::min(wanted, std::chrono::milliseconds(1));
    }
    void advance(std::chrono::milliseconds by) { passed_ += by.count(); }
    /// The time passed since the clock was made.
    std::chrono::milliseconds passed() const { return std::chrono::milliseconds(passed_); }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::chrono::milliseconds::rep> passed_{0};
};

}  // namespace vanteo::test
