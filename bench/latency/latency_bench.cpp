// The window's requests over a long network, counted in round trips: a relay of our own on loopback
// holds every piece a set time each way in front of the local HTTPS service (which is also the cover
// and media host) and of the notice host. Each run starts on new hosts, so its first requests pay
// for new connections; curl's command line makes the same requests in one invocation beside it.
#include "app/app.h"
#include "app/frame.h"
#include "platform/self.h"
#include "gui_support.h"
#include "arguments.h"
#include "relay.h"
#include "test_server.h"

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vanteo::bench::median;
using vanteo::test::Relay;
using vanteo::test::TestServer;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A local HTTPS host behind a relay that delays each way by `delay`.
struct Host {
    explicit Host(std::chrono::milliseconds delay) {
        auto& r = server.routes();
        // As a real host keeps a connection for many requests (nginx: 1000), not httplib's 5.
        r.set_keep_alive_max_count(1000);
        r.Get("/notice", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        r.Get("/video/", [this](const httplib::Request&, httplib::Response& res) {
            const std::string at = base();
            res.set_content(R"({"code": 200, "cover": ")" + at + R"(/cover.png", "url": ")" + at +
                                R"(/clip.mp4", "title": "延迟", "music": ")" + at + R"(/tune.mp3"})",
                            "application/json");
        });
        r.Get("/cover.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(cover, "image/png");
        });
        r.Get(R"(/(clip\.mp4|tune\.mp3))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(16384, 'm'), "application/octet-stream");
        });
        server.start();
        relay = std::make_unique<Relay>(Relay::Setup{server.port(), delay});
    }
    std::string base() const { return "https://" + relay->host(); }

    std::string cover = vanteo::test::picture(1280, 720);
    TestServer server;
    std::unique_ptr<Relay> relay;
};

// Milliseconds of each step, by name.
using Times = std::map<std::string, double>;

const char* const kSteps[] = {"start: notice", "first analysis", "second analysis", "cover download",
                              "video download", "music download"};

Times run_window(std::chrono::milliseconds delay) {
    Host service(delay), notice(delay);
    Times times;
    auto start = Clock::now();
    Frame* frame = new Frame({service.base() + "/video/?url=", notice.base() + "/notice", vanteo::test::shared_ca()});
    times["start: notice"] = ms_since(start);
    frame->bjk1->SetValue("https://v.example/AbC12/");
    const std::pair<const char*, wxButton*> presses[] = {
        {"first analysis", frame->an1}, {"second analysis", frame->an1}, {"cover download", frame->an2},
        {"video download", frame->an3}, {"music download", frame->an4}};
    std::ostringstream quiet;
    std::streambuf* const out = std::cout.rdbuf(quiet.rdbuf());
    for (const auto& [step, button] : presses) {
        start = Clock::now();
        vanteo::test::press(button);
        times[step] = ms_since(start);
        const std::string label = vanteo::test::utf8(frame->bq2->GetLabel());
        if (label != (button == frame->an1 ? "解析完成" : "下载完成")) {
            std::cout.rdbuf(out);
            throw std::runtime_error(std::string(step) + " ended at " + label);
        }
    }
    std::cout.rdbuf(out);
    frame->Destroy();
    wxTheApp->ProcessIdle();
    for (const char* name : {"延迟.png", "延迟.mp4", "延迟.mp3"})
        fs::remove(vanteo::platform::program_folder() / fs::u8path(name));
    return times;
}

// curl making the same requests in one invocation, which keeps its connections: each transfer's
// time to its first byte and to its end, in milliseconds.
std::vector<std::pair<double, double>> run_curl(const std::string& curl, std::chrono::milliseconds delay) {
    Host service(delay), notice(delay);
    const std::string at = service.base();
    const std::string addresses[] = {notice.base() + "/notice", at + "/video/?url=x", at + "/cover.png",
                                     at + "/video/?url=x", at + "/cover.png", at + "/cover.png",
                                     at + "/clip.mp4", at + "/tune.mp3"};
    std::string command = curl + " -s --compressed --cacert '" + vanteo::test::shared_ca() + "'";
    for (const std::string& address : addresses)
        command += " -o /dev/null -w '%{time_starttransfer} %{time_total}\\n' '" + address + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + curl);
    std::vector<std::pair<double, double>> times;
    double first = 0, total = 0;
    while (std::fscanf(pipe, "%lf %lf", &first, &total) == 2) times.emplace_back(first * 1000, total * 1000);
    if (pclose(pipe) != 0 || times.size() != std::size(addresses)) throw std::runtime_error("curl failed: " + command);
    return times;
}

Times curl_steps(const std::vector<std::pair<double, double>>& t) {
    return {{"start: notice", t[0].second},
            {"first analysis", t[1].second + t[2].second},
            {"second analysis", t[3].second + t[4].second},
            {"cover download", t[5].first},
            {"video download", t[6].first},
            {"music download", t[7].first}};
}

Times medians(const std::vector<Times>& runs) {
    Times out;
    for (const char* step : kSteps) {
        std::vector<double> values;
        for (const Times& run : runs) values.push_back(run.at(step));
        out[step] = median(values);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<vanteo::bench::Arguments> arguments = vanteo::bench::parse_arguments(argc, argv);
    if (!arguments) return 2;
    const auto [delay_ms, runs, curl] = *arguments;
    wxApp::SetInstance(new myApp(vanteo::Settings{}));
    if (!wxEntryStart(argc, argv)) {
        std::cerr << "latency_bench: no display (run it under xvfb-run)\n";
        return 2;
    }
    wxInitAllImageHandlers();
    const std::chrono::milliseconds delay(delay_ms), none(0);
    const double rtt = 2.0 * delay_ms;

    int status = 0;
    try {
        std::vector<Times> local, window, local_curl, curled;
        // Uncounted: the first window and the first requests of the process pay for loading and
        // initialising what later ones find ready.
        run_window(none);
        run_curl(curl, none);
        for (int run = 0; run < runs; ++run) {
            local.push_back(run_window(none));
            window.push_back(run_window(delay));
            local_curl.push_back(curl_steps(run_curl(curl, none)));
            curled.push_back(curl_steps(run_curl(curl, delay)));
        }
        const Times l = medians(local), w = medians(window), lc = medians(local_curl), c = medians(curled);
        // New connections cost TCP's handshake and TLS 1.3's, one round trip each; then one per request.
        const std::map<std::string, double> floor = {
            {"start: notice", 3}, {"first analysis", 4}, {"second analysis", 2},
            {"cover download", 1}, {"video download", 1}, {"music download", 1}};
        const std::map<std::string, double> goal = {
            {"first analysis", 1.1 * 4}, {"second analysis", 2.5},
            {"cover download", 1.5}, {"video download", 1.5}, {"music download", 1.5}};
        std::printf("round trip %.0f ms (%d ms each way), median of %d runs; the local work (the same at no delay) "
                    "taken off\n\n",
                    rtt, delay_ms, runs);
        std::printf("| step | vanteo | curl, one invocation | floor | goal | local work (vanteo, curl) |\n");
        std::printf("| --- | --- | --- | --- | --- | --- |\n");
        for (const char* step : kSteps) {
            const double ours = (w.at(step) - l.at(step)) / rtt, theirs = (c.at(step) - lc.at(step)) / rtt;
            std::string verdict = "none";
            if (const auto g = goal.find(step); g != goal.end()) {
                const bool met = ours <= g->second;
                if (!met) status = 1;
                char text[64];
                std::snprintf(text, sizeof text, "≤ %.2f: %s", g->second, met ? "met" : "MISSED");
                verdict = text;
            }
            std::printf("| %s | %.2f | %.2f | %.0f | %s | %.1f ms, %.1f ms |\n", step, ours, theirs, floor.at(step),
                        verdict.c_str(), l.at(step), lc.at(step));
        }
    } catch (const std::exception& e) {
        std::cerr << "latency_bench: " << e.what() << "\n";
        status = 1;
    }
    wxEntryCleanup();
    return status;
}
