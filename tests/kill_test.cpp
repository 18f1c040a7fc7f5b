// A download killed mid-transfer, as by a crash or the task manager, never damages the copy it would
// replace, never leaves a partial body under the final name, and leaves no temporary file behind.
#include "download/download.h"
#include "files.h"
#include "test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vanteo::test::read_file;
using vanteo::test::TestServer;


class KillTest : public testing::Test {
protected:
    void SetUp() override {
        folder = vanteo::test::make_temp_dir("vanteo-kill");
        options.ca_file = vanteo::test::shared_ca();
    }
    void TearDown() override {
        server.stop();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The names in the folder.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

    // The most bytes that `child` has in a file of the folder open, named or not.
    std::uintmax_t written_by(pid_t child) const {
        const fs::path open_files = "/proc/" + std::to_string(child) + "/fd";
        std::uintmax_t most = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(open_files, ignored)) {
            const fs::path target = fs::read_symlink(entry.path(), ignored);
            struct stat status {};
            if (target.parent_path() == folder && ::stat(entry.path().c_str(), &status) == 0)
                most = std::max<std::uintmax_t>(most, static_cast<std::uintmax_t>(status.st_size));
        }
        return most;
    }

    // Starts a download in a process of its own (the download driver, as a user's program would
    // be) and kills it once `bytes` of its body are on disk; returns how the process ended.
    int download_killed_after(std::uintmax_t bytes) {
        std::vector<std::string> args{VANTEO_TEST_DOWNLOAD_DRIVER, server.base_url() + "/slow", folder.string(),
                                      "video.mp4", options.ca_file};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "could not start " << args[0];
            return 0;
        }
        // Bounded, so a child that never gets going still ends the test; and should a download write
        // somewhere else than a temporary file, what the server has sent ends the wait too.
        const std::size_t sent_before = sent;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (sent - sent_before > bytes + (4 << 20) || written_by(child) >= bytes) break;
            if (::waitpid(child, &status, WNOHANG) == child) return status;
            std::this_thread::sleep_for(1ms);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return status;
    }

    static constexpr std::size_t kBodySize = std::size_t{256} << 20;
    TestServer server;
    std::atomic<std::size_t> sent{0};
    fs::path folder;
    vanteo::DownloadOptions options;
};

TEST_F(KillTest, KilledDownloadLeavesTheEarlierCopyWhole) {
    const std::string good = "the earlier good copy\n" + std::string(100000, 'g');
    server.routes().Get("/good", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(good, "video/mp4");
    });
    // Paced, so the child is still receiving when it is killed.
    server.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBodySize, "video/mp4", [&](size_t, size_t length, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 's');
            if (server.stopping()) return false;
            std::this_thread::sleep_for(2ms);
            sent += std::min(length, chunk.size());
            return sink.write(chunk.data(), std::min(length, chunk.size()));
        });
    });
    server.start();
    vanteo::download_into(folder, server.base_url() + "/good", "video.mp4", options);
    ASSERT_EQ(read_file(folder / "video.mp4"), good);

    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        // A different point in the transfer each time.
        const int status = download_killed_after((kill + 1) * std::uintmax_t{192 * 1024});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;

        const std::string copy = read_file(folder / "video.mp4");
        EXPECT_TRUE(copy == good) << "the copy now holds " << copy.size() << " bytes";
        // The killed download's file went with it.
        EXPECT_EQ(names(), std::set<std::string>{"video.mp4"});
    }
}

}  // namespace
