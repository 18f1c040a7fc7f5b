#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vanteo::platform {

void open_in_browser(const std::string& address) {
    // xdg-open finds the desktop's browser; it is looked up on PATH like any launcher.
    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace vanteo::platform
