// A download killed mid-transfer, as by a crash or the task manager, never damages the copy it would
// replace, never leaves a partial body under the final name, and leaves no temporary file behind.
#include "download/download.h"
#include "files.h"
#include "relay.h"
#include "test_server.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vanteo::test::read_file;
using vanteo::test::TestServer;

// What the server may send of the body of the download under way: it sends that much and holds the
// rest until the next download begins, when the request still held ends.
class Valve {
public:
    /// A new download may take `bytes`: a new round, which its provider takes from round().
    void open(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        limit_ = bytes;
        ++round_;
        changed_.notify_all();
    }
    /// Ends every held request at once.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++round_;
        closed_ = true;
        changed_.notify_all();
    }
    int round() {
        std::lock_guard<std::mutex> lock(mutex_);
        return round_;
    }
    /// In the provider of `round`: waits until more than `offset` bytes may go, and returns the
    /// limit; 0 once the round is over (or after half a minute, so that a stuck test still ends).
    std::size_t more(int round, std::size_t offset) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool moving = changed_.wait_for(lock, 30s, [&] { return closed_ || round != round_ || limit_ > offset; });
        return moving && !closed_ && round == round_ ? limit_ : 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t limit_ = 0;
    int round_ = 0;
    bool closed_ = false;
};

// The download driver in a process of its own, as a user's program would be, saving `address` as
// `name` in `folder`.
class Child {
public:
    Child(const std::string& address, const fs::path& folder, const std::string& name, const std::string& ca_file)
        : folder_(folder) {
#ifdef _WIN32
        // Each argument quoted; none of them ends in a backslash or holds a quote.
        std::wstring command;
        for (const fs::path& argument : {fs::path(VANTEO_TEST_DOWNLOAD_DRIVER), fs::u8path(address), folder,
                                        fs::u8path(name), fs::u8path(ca_file)})
            command += L"\"" + argument.wstring() + L"\" ";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(fs::path(VANTEO_TEST_DOWNLOAD_DRIVER).c_str(), command.data(), nullptr, nullptr, FALSE,
                            0, nullptr, nullptr, &startup, &process_))
            throw std::runtime_error("could not start " VANTEO_TEST_DOWNLOAD_DRIVER);
#else
        std::vector<std::string> args{VANTEO_TEST_DOWNLOAD_DRIVER, address, folder.string(), name, ca_file};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("could not start " VANTEO_TEST_DOWNLOAD_DRIVER);
#endif
    }
    ~Child() {
        if (!ended_) kill();
#ifdef _WIN32
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
#endif
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// The process has ended by itself.
    bool ended() {
#ifdef _WIN32
        ended_ = ended_ || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
#else
        ended_ = ended_ || ::waitpid(pid_, &status_, WNOHANG) == pid_;
#endif
        return ended_;
    }

    /// The most bytes it has written into a file of the folder other than `kept`.
    std::uintmax_t written(const fs::path& kept) const {
        std::uintmax_t most = 0;
        std::error_code ignored;
#ifdef _WIN32
        // Its temporary file keeps a name while it is open, marked for deletion or not.
        for (const auto& entry : fs::directory_iterator(folder_, ignored)) {
            std::error_code unread;
            const std::uintmax_t size = entry.file_size(unread);
            if (entry.path().filename() != kept && !unread) most = std::max(most, size);
        }
#else
        // Its temporary file may have no name: its open files are the place to look, where a file it
        // writes in place of the kept one shows too.
        (void)kept;
        const fs::path open_files = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto& entry : fs::directory_iterator(open_files, ignored)) {
            const fs::path target = fs::read_symlink(entry.path(), ignored);
            struct stat status {};
            if (target.parent_path() == folder_ && ::stat(entry.path().c_str(), &status) == 0)
                most = std::max<std::uintmax_t>(most, static_cast<std::uintmax_t>(status.st_size));
        }
#endif
        return most;
    }

    /// Kills it, as the task manager does, and waits until it is gone; false when it had ended by
    /// itself instead.
    bool kill() {
        if (ended()) return false;
        ended_ = true;
#ifdef _WIN32
        TerminateProcess(process_.hProcess, kKilled);
        WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code == kKilled;
#else
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
#endif
    }

private:
    fs::path folder_;
    bool ended_ = false;
#ifdef _WIN32
    static constexpr UINT kKilled = 0xDEAD;
    PROCESS_INFORMATION process_{};
#else
    pid_t pid_ = 0;
    int status_ = 0;
#endif
};

class KillTest : public testing::Test {
protected:
    void SetUp() override {
        folder = vanteo::test::make_temp_dir("vanteo-kill");
        context.ca_file = vanteo::test::shared_ca();
    }
    void TearDown() override {
        valve.close();
        server.stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The names in the folder once it holds `expected` (the system may take a moment to remove a
    // killed process's files), or after ten seconds.
    std::set<std::string> names_once(const std::set<std::string>& expected) const {
        std::set<std::string> found;
        for (const auto end = std::chrono::steady_clock::now() + 10s;; std::this_thread::sleep_for(10ms)) {
            found.clear();
            for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
            if (found == expected || std::chrono::steady_clock::now() > end) return found;
        }
    }

    // Starts a download of the slow body in a process of its own and kills it once it has `on_disk`
    // bytes of the body in its file; false when it ended by itself. The server lets through a read's
    // worth more, which is as much as the download holds before it writes.
    bool download_killed_after(std::size_t on_disk) {
        valve.open(on_disk + vanteo::kDownloadReadSize);
        Child child(server.base_url() + "/slow", folder, "video.mp4", vanteo::test::path_utf8(context.ca_file));
        // Bounded, so that a child that never gets going still ends the test.
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             child.written("video.mp4") < on_disk && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(1ms))
            if (child.ended()) return false;
        EXPECT_GE(child.written("video.mp4"), on_disk) << "the child did not write what it was sent";
        return child.kill();
    }

    static constexpr std::size_t kBodySize = std::size_t{256} << 20;
    TestServer server;
    Valve valve;
    fs::path folder;
    vanteo::http::Context context;
};

TEST_F(KillTest, KilledDownloadLeavesTheEarlierCopyWhole) {
    const std::string good = "the earlier good copy\n" + std::string(100000, 'g');
    server.routes().Get("/good", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(good, "video/mp4");
    });
    // Sends what the valve lets through and holds the rest, so the child is still receiving when it
    // is killed.
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBodySize, "video/mp4",
                                 [&, round = valve.round()](size_t offset, size_t length, httplib::DataSink& sink) {
                                     static const std::string chunk(64 * 1024, 's');
                                     const std::size_t limit = valve.more(round, offset);
                                     if (limit <= offset) return false;
                                     return sink.write(chunk.data(), std::min({length, chunk.size(), limit - offset}));
                                 });
    });
    server.start();
    vanteo::download_into(folder, server.base_url() + "/good", "video.mp4", context);
    ASSERT_EQ(read_file(folder / "video.mp4"), good);

    for (int kill = 0; kill < 20 && !HasFailure(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        // A different point in the transfer each time.
        EXPECT_TRUE(download_killed_after((kill + 1) * std::size_t{192 * 1024})) << "the child ended by itself";

        // The killed download's file went with it.
        EXPECT_EQ(names_once({"video.mp4"}), std::set<std::string>{"video.mp4"});
        const std::string copy = read_file(folder / "video.mp4");
        EXPECT_TRUE(copy == good) << "the copy now holds " << copy.size() << " bytes";
    }
}

// Killed while its file comes in parts over several connections, the download leaves nothing either:
// every connection writes into the one temporary file, which goes with the process.
TEST_F(KillTest, KilledSplitDownloadLeavesTheEarlierCopyWhole) {
    const std::string good = "the earlier good copy\n" + std::string(100000, 'g');
    constexpr std::size_t kLarge = std::size_t{24} << 20;
    std::atomic<int> ranges{0};
    server.routes().Get("/good", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(good, "video/mp4");
    });
    // One version of a large file, served in any range asked under its ETag.
    server.routes().Get("/large", [&](const httplib::Request& req, httplib::Response& res) {
        TestServer::answer_ranges_itself(req);
        res.set_header("ETag", "\"large\"");
        res.set_header("Accept-Ranges", "bytes");
        std::size_t first = 0, last = kLarge - 1;
        const std::string range = req.get_header_value("Range");
        if (range.rfind("bytes=", 0) == 0 && req.get_header_value("If-Range") == "\"large\"") {
            ++ranges;
            const std::size_t dash = range.find('-');
            first = std::stoul(range.substr(6, dash - 6));
            if (dash + 1 < range.size()) last = std::stoul(range.substr(dash + 1));
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(kLarge));
        }
        res.set_content_provider(last - first + 1, "video/mp4", [&](size_t, size_t length, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'l');
            if (server.stopping()) return false;
            return sink.write(chunk.data(), std::min(length, chunk.size()));
        });
    });
    server.start();
    // Each connection slow, as on a server that slows each one: the download takes further ones.
    vanteo::test::Relay::Setup pace{server.port()};
    pace.rate = std::size_t{1} << 20;
    vanteo::test::Relay relay(pace);
    vanteo::download_into(folder, server.base_url() + "/good", "video.mp4", context);
    ASSERT_EQ(read_file(folder / "video.mp4"), good);

    Child child("https://" + relay.host() + "/large", folder, "video.mp4", vanteo::test::path_utf8(context.ca_file));
    // Bounded, so that a child that never splits still ends the test.
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         ranges < 1 && !child.ended() && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
    }
    EXPECT_GE(ranges.load(), 1) << "the download took no further connection";
    EXPECT_TRUE(child.kill()) << "the child ended by itself";
    EXPECT_EQ(names_once({"video.mp4"}), std::set<std::string>{"video.mp4"});
    const std::string copy = read_file(folder / "video.mp4");
    EXPECT_TRUE(copy == good) << "the copy now holds " << copy.size() << " bytes";
}

}  // namespace
