// A download whose connection drops at a quarter, a half and three quarters of the file, over a long
// network, counted in round trips: the download core against the same download uncut, and against
// curl's command line told to resume and retry. The tests' HTTPS server serves the file, answering
// ranges (and If-Range) as media hosts do, behind the latency benchmark's relay; each run takes new
// hosts on new ports, so that every client starts with new connections.
#include "download/download.h"
#include "arguments.h"
#include "relay.h"
#include "test_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vanteo::bench::median;
using vanteo::test::Relay;
using vanteo::test::TestServer;

constexpr std::size_t kSize = std::size_t{64} << 20;
constexpr char kETag[] = "\"resume-bench\"";

// Bytes that differ from one place to the next, so that a piece spliced at the wrong place shows.
const std::string& file_bytes() {
    static const std::string bytes = [] {
        std::string out(kSize, '\0');
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (std::size_t i = 0; i < kSize; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (std::size_t b = 0; b < 8; ++b) out[i + b] = static_cast<char>(state >> (8 * b));
        }
        return out;
    }();
    return bytes;
}

// The file's host behind a relay that delays each way by `delay`. With `cut`, the n-th answer ends
// where the n-th of the cuts lies in the file (a quarter, a half, three quarters) by closing its
// connection, wherever it started; the fourth and later run to the end.
struct Host {
    Host(std::chrono::milliseconds delay, bool cut) : cutting(cut) {
        server.routes().set_keep_alive_max_count(1000);
        server.routes().Get("/video.mp4", [this](const httplib::Request& req, httplib::Response& res) {
            TestServer::answer_ranges_itself(req);
            std::size_t start = 0;
            const std::string range = req.get_header_value("Range");
            const bool same = !req.has_header("If-Range") || req.get_header_value("If-Range") == kETag;
            if (range.rfind("bytes=", 0) == 0 && same) start = std::stoul(range.substr(6));
            res.set_header("ETag", kETag);
            if (start > 0) {
                res.status = 206;
                res.set_header("Content-Range",
                               "bytes " + std::to_string(start) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
            }
            std::size_t end = kSize;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (cutting && answers < 3) end = kSize / 4 * (answers + 1);
                ++answers;
            }
            res.set_content_provider(kSize - start, "video/mp4",
                                     [this, start, end](size_t offset, size_t length, httplib::DataSink& sink) {
                                         const std::size_t at = start + offset;
                                         if (at >= end) return false;
                                         const std::size_t n = std::min({length, end - at, std::size_t{256} << 10});
                                         served += n;
                                         return sink.write(file_bytes().data() + at, n);
                                     });
        });
        server.start();
        relay = std::make_unique<Relay>(Relay::Setup{server.port(), delay});
    }
    std::string address() const { return "https://" + relay->host() + "/video.mp4"; }

    bool cutting;
    std::mutex mutex;
    int answers = 0;
    std::atomic<std::size_t> served{0};   // body bytes sent, over every answer
    TestServer server;
    std::unique_ptr<Relay> relay;
};

bool saved_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return got == file_bytes();
}

struct Run {
    double ms = 0;
    int answers = 0;
    std::size_t served = 0;
};

Run run_core(const fs::path& folder, std::chrono::milliseconds delay, bool cut) {
    Host host(delay, cut);
    fs::remove(folder / "video.mp4");
    const vanteo::http::Context context{vanteo::test::shared_ca()};
    const auto start = Clock::now();
    vanteo::download_into(folder, host.address(), "video.mp4", context);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!saved_whole(folder / "video.mp4")) throw std::runtime_error("the download core saved another file");
    return {ms, host.answers, host.served};
}

Run run_curl(const std::string& curl, const fs::path& folder, std::chrono::milliseconds delay, bool cut) {
    Host host(delay, cut);
    const fs::path out = folder / "curl.mp4";
    fs::remove(out);
    const std::string command = curl + " -s -C - --retry 5 --retry-all-errors --cacert '" + vanteo::test::shared_ca() +
                                "' -o '" + out.string() + "' '" + host.address() + "'";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed: " + command);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!saved_whole(out)) throw std::runtime_error("curl saved another file");
    return {ms, host.answers, host.served};
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<vanteo::bench::Arguments> arguments = vanteo::bench::parse_arguments(argc, argv);
    if (!arguments) return 2;
    const auto [delay_ms, runs, curl] = *arguments;
    const std::chrono::milliseconds delay(delay_ms);
    const double rtt = 2.0 * delay_ms;
    // In memory, so that the disk's writeback does not decide the times.
    const fs::path folder = fs::temp_directory_path() / ("vanteo-resume-bench-" + std::to_string(::getpid()));
    const fs::path shm = "/dev/shm";
    const fs::path work = fs::is_directory(shm) ? shm / folder.filename() : folder;
    fs::create_directories(work);

    int status = 0;
    try {
        file_bytes();
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, Run> last;
        const auto record = [&](const std::string& what, const Run& run) {
            times[what].push_back(run.ms);
            last[what] = run;
        };
        // Uncounted: the first requests of the process pay for initialising what later ones find ready.
        run_core(work, delay, true);
        run_curl(curl, work, delay, true);
        for (int run = 0; run < runs; ++run) {
            record("vanteo uncut", run_core(work, delay, false));
            record("vanteo cut 3 times", run_core(work, delay, true));
            record("curl uncut", run_curl(curl, work, delay, false));
            record("curl cut 3 times", run_curl(curl, work, delay, true));
        }
        const double ours = median(times["vanteo cut 3 times"]), ours_uncut = median(times["vanteo uncut"]);
        const double theirs = median(times["curl cut 3 times"]), theirs_uncut = median(times["curl uncut"]);
        // A new connection costs TCP's handshake and TLS 1.3's, one round trip each.
        const double per_cut = (ours - ours_uncut) / 3 / rtt, curl_per_cut = (theirs - theirs_uncut) / 3 / rtt;
        // curl waits 1 s before its first retry and doubles the wait each time.
        const double curl_waits_ms = 1000 + 2000 + 4000;
        std::printf("64 MiB, round trip %.0f ms (%d ms each way), median of %d runs\n\n", rtt, delay_ms, runs);
        const auto sent = [&](const char* what) { return static_cast<double>(last[what].served) / kSize; };
        std::printf("| client | uncut | cut at 25, 50 and 75 %% | requests, bodies sent when cut | overhead per cut | "
                    "beyond a new connection (2) |\n");
        std::printf("| --- | --- | --- | --- | --- | --- |\n");
        std::printf("| vanteo | %.0f ms | %.0f ms | %d, %.2f × the file | %.2f round trips | %.2f |\n", ours_uncut, ours,
                    last["vanteo cut 3 times"].answers, sent("vanteo cut 3 times"), per_cut, per_cut - 2);
        std::printf("| curl -C - --retry 5 --retry-all-errors | %.0f ms | %.0f ms | %d, %.2f × the file | %.2f round "
                    "trips | %.2f |\n",
                    theirs_uncut, theirs, last["curl cut 3 times"].answers, sent("curl cut 3 times"), curl_per_cut,
                    curl_per_cut - 2);
        std::printf("| the same, less its waits of 1, 2 and 4 s | | %.0f ms | | %.2f round trips | %.2f |\n",
                    theirs - curl_waits_ms, (theirs - curl_waits_ms - theirs_uncut) / 3 / rtt,
                    (theirs - curl_waits_ms - theirs_uncut) / 3 / rtt - 2);
        const bool quick = per_cut - 2 <= 2, no_slower = ours <= theirs;
        std::printf("\ngoal: at most 2 round trips per cut beyond a new connection: %s; no slower than curl: %s\n",
                    quick ? "met" : "MISSED", no_slower ? "met" : "MISSED");
        if (!quick || !no_slower) status = 1;
    } catch (const std::exception& e) {
        std::cerr << "resume_bench: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
