// What the benchmarks over the latency relay share: their command line, and how runs are summed up.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace vanteo::bench {

struct Arguments {
    int delay_ms = 50;   // each way
    int runs = 5;
    std::string curl = "curl";
};

/// --delay MS_EACH_WAY, --runs N, --curl PATH; nothing, after the usage line on the standard error
/// stream, when a value makes no sense.
inline std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--delay") arguments.delay_ms = std::atoi(argv[i + 1]);
        else if (name == "--runs") arguments.runs = std::atoi(argv[i + 1]);
        else if (name == "--curl") arguments.curl = argv[i + 1];
    }
    if (arguments.delay_ms <= 0 || arguments.runs <= 0) {
        std::cerr << "usage: " << argv[0] << " [--delay MS_EACH_WAY] [--runs N] [--curl PATH]\n";
        return std::nullopt;
    }
    return arguments;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vanteo::bench
