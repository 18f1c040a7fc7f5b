// Stands in for a local port over a long network, for bench/download/run: the tests' relay in front
// of PORT, holding every piece DELAY_MS each way (a round trip of twice that). Prints its own port,
// then serves until it is killed.
//
//   route_relay PORT DELAY_MS
#include "relay.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT DELAY_MS\n", argv[0]);
        return 2;
    }
    try {
        vanteo::test::Relay relay({std::stoi(argv[1]), std::chrono::milliseconds(std::stoi(argv[2]))});
        std::printf("%d\n", relay.port());
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
