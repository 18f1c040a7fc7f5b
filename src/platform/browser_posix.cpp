#include "platform/browser.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

extern char** environ;

namespace vanteo::platform {
namespace {

// Looked up before forking: after fork() in a program with threads the child may make only the
// calls that are safe there, and a search of PATH is none of them.
std::optional<std::string> find_on_path(std::string_view program) {
    const char* variable = std::getenv("PATH");
    std::string_view path = variable ? variable : "/usr/bin:/bin";
    while (true) {
        const size_t end = path.find(':');
        std::string folder(path.substr(0, end));
        std::string candidate = (folder.empty() ? "." : folder) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        path.remove_prefix(end + 1);
    }
}

}  // namespace

void open_in_browser(const std::string& address) {
    // xdg-open finds the desktop's browser; it is looked up on PATH like any launcher.
    const std::optional<std::string> launcher = find_on_path("xdg-open");
    if (!launcher) return;
    std::string name = "xdg-open";
    std::string argument = address;
    char* argv[] = {name.data(), argument.data(), nullptr};
    // Some launchers run the browser in the foreground. Started from a child that ends at once, the
    // launcher belongs to init: the program neither waits for it nor leaves a zombie behind.
    const pid_t middle = ::fork();
    if (middle < 0) return;
    if (middle == 0) {
        if (::fork() == 0) {
            ::execve(launcher->c_str(), argv, environ);
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vanteo::platform
