/*
 * Plays scripted turns of begin, moved and end against a taskbar Progress and compares the state,
 * done and total it shows after each turn. Every row of the table is one scenario that starts from
 * a fresh Progress, while the steps inside a row build on one another, so their order is part of
 * what is tested.
 */
#include "app/taskbar.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using vanteo::FileProgress;
using vanteo::taskbar::Shown;
using vanteo::taskbar::State;
using vanteo::Stage;

// What the taskbar button shows after each step of one or two presses.
TEST(TaskbarTest, ShowsHowFarAWaitHasCome) {
    using Step = std::function<void(vanteo::taskbar::Progress&)>;
    const Step analysis = [](auto& p) { p.begin(Stage::service); };
    // An analysis row plays this after `analysis` with no end between them: the two stages make up
    // one wait.
    const Step cover = [](auto& p) { p.begin(Stage::cover); };
    const Step download = [](auto& p) { p.begin(Stage::download); };
    // The returned step runs long after this call is over, so it captures both numbers by value;
    // references would dangle. An empty `length` stands for a body that announces none.
    const auto moved = [](std::uint64_t received, std::optional<std::uint64_t> length) -> Step {
        return [=](auto& p) { p.moved(FileProgress{received, length}); };
    };
    const Step ended = [](auto& p) { p.end(false); };
    const Step failed = [](auto& p) { p.end(true); };
    // Both leave done and total at their defaults, which are compared too: a count left over from
    // an earlier 100 of 400 fails the step even when the state is right.
    const Shown none{}, unknown{State::indeterminate};
    const auto fraction = [](std::uint64_t done, std::uint64_t total) { return Shown{State::fraction, done, total}; };

    const struct Row {
        const char* why;
        // Each pair is a turn and what must show right after it.
        std::vector<std::pair<Step, Shown>> steps;
    } rows[] = {
        {"an analysis is of unknown length, though its answer announces one",
         {{analysis, unknown}, {moved(0, {}), unknown}, {moved(50, 100), unknown}, {cover, unknown},
          {moved(50, 100), unknown}, {ended, none}}},
        {"a download shows the fraction once its length is announced",
         {{download, unknown}, {moved(0, {}), unknown}, {moved(0, 400), fraction(0, 400)},
          {moved(100, 400), fraction(100, 400)}, {moved(400, 400), fraction(400, 400)}, {ended, none}}},
        {"a download that announces no length stays of unknown length",
         {{download, unknown}, {moved(5000, {}), unknown}, {ended, none}}},
        {"an empty body announced as such is no fraction of nothing",
         {{download, unknown}, {moved(0, 0), unknown}, {ended, none}}},
        {"a body longer than announced shows the button full, no fuller",
         {{download, unknown}, {moved(500, 400), fraction(400, 400)}}},
        {"a failed download stays in error, at the fraction it reached, until the next press",
         {{download, unknown}, {moved(100, 400), fraction(100, 400)}, {failed, {State::error, 100, 400}},
          {analysis, unknown}, {ended, none}}},
        {"a failed download before any length is an error too",
         {{download, unknown}, {failed, {State::error}}, {download, unknown}}},
        {"a failed analysis is no error on the button, at either of its steps",
         {{analysis, unknown}, {failed, none}, {analysis, unknown}, {cover, unknown}, {failed, none}}},
        {"a turn outside a wait changes nothing",
         {{moved(10, 20), none}, {download, unknown}, {ended, none}, {moved(10, 20), none}}},
        {"a handler that ends before its wait began shows nothing, and clears nothing it did not show",
         {{ended, none}, {failed, none}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        vanteo::taskbar::Progress progress;
        int step = 0;
        for (const auto& [act, expected] : row.steps) {
            // Counted from 1, so "step 3" is the row's third pair.
            SCOPED_TRACE("step " + std::to_string(++step));
            act(progress);
            const Shown& shown = progress.shown();
            // A mismatch does not stop the row, so later steps may fail only as a consequence:
            // read the first failure first.
            EXPECT_EQ(shown.state, expected.state);
            EXPECT_EQ(shown.done, expected.done);
            EXPECT_EQ(shown.total, expected.total);
        }
    }
}

}  // namespace
