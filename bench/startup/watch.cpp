// Times a program from its spawn to the mapping of its first top-level window, then kills it.
// Usage: startup_watch [--cpu] PROGRAM [ARGUMENT...]; prints the milliseconds on standard output:
// the wall time, or with --cpu the processor time (user and system) the program had used by then,
// which other work on a busy machine changes far less.
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

enum class Outcome { mapped, exited, timed_out };

// Override-redirect windows (menus, tooltips, the toolkit's hidden helpers) are not the top level.
bool is_top_level_map(const XEvent& event) {
    return event.type == MapNotify && !event.xmap.override_redirect;
}

Outcome wait_for_map(Display* display, pid_t child, Clock::time_point deadline) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (is_top_level_map(event)) return Outcome::mapped;
        }
        if (waitpid(child, nullptr, WNOHANG) == child) return Outcome::exited;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Outcome::timed_out;
        // A short slice only so that a program that dies is noticed; the X socket wakes us at once.
        poll(&connection, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool cpu = argc > 1 && std::strcmp(argv[1], "--cpu") == 0;
    if (cpu) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_watch: cannot open the display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);  // the selection holds before the program can map anything

    pid_t child = 0;
    const Clock::time_point start = Clock::now();
    if (const int error = posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ); error != 0) {
        std::fprintf(stderr, "startup_watch: cannot start %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    const Outcome outcome = wait_for_map(display, child, start + kPatience);
    const Clock::time_point shown = Clock::now();
    rusage used{};
    if (outcome != Outcome::exited) {
        kill(child, SIGKILL);
        wait4(child, nullptr, 0, &used);
    }
    XCloseDisplay(display);

    if (outcome != Outcome::mapped) {
        std::fprintf(stderr, "startup_watch: %s %s before showing a window\n", argv[1],
                     outcome == Outcome::exited ? "exited" : "timed out");
        return 1;
    }
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    std::printf("%.3f\n", cpu ? ms(used.ru_utime) + ms(used.ru_stime)
                               : std::chrono::duration<double, std::milli>(shown - start).count());
    return 0;
}
