#include "download/download.h"
#include "download/file_name.h"
#include "platform/file.h"
#include "platform/self.h"

#include "expect.h"
#include "files.h"
#include "memory.h"
#include "pki.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vanteo {
namespace {

namespace fs = std::filesystem;
using test::memory;
using test::read_file;
using test::write_file;
using test::TestServer;

constexpr char kOlder[] = "an older file\0\xff with bytes that must survive";
const std::string kOlderBytes(kOlder, sizeof kOlder - 1);



std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Byte `position` of a body too large to hold: reproducible from its position alone.
std::uint64_t word_at(std::uint64_t index) {
    std::uint64_t z = index + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

void generate(std::uint64_t offset, char* out, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint64_t p = offset + i;
        out[i] = static_cast<char>(word_at(p / 8) >> (8 * (p % 8)));
    }
}

// How a body cut off mid-way is reported: by what was missing; through Schannel as a receive failure,
// since it reports the connection closing under it before the body's end can be judged.
const char* cut_off(const char* missing) {
#ifdef _WIN32
    static_cast<void>(missing);
    return "Failure when receiving data from the peer";
#else
    return missing;
#endif
}

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = vanteo::test::make_temp_dir("vanteo-download");
        options_.ca_file = test::shared_ca();
        options_.connect_timeout = std::chrono::seconds(5);
        options_.stall_time = std::chrono::seconds(5);
    }

    void TearDown() override {
        server_.stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string url(const std::string& path) const { return server_.base_url() + path; }

    void download(const std::string& link, const std::string& name = "video.mp4") {
        download_into(folder_, link, name, options_);
    }

    // Runs a download that must fail, and returns its message.
    std::string failure(const std::string& link, const std::string& name = "video.mp4") {
        try {
            download(link, name);
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << link << " was saved";
        return {};
    }

    // The older file of the name is byte for byte as it was, and nothing was left beside it.
    void expect_only_older_file() {
        EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
        EXPECT_EQ(read_file(folder_ / "video.mp4"), kOlderBytes);
    }

    TestServer server_;
    fs::path folder_;
    DownloadOptions options_;
};

TEST_F(Download, LargeBodyIsSavedWholeWithoutHoldingIt) {
    // Not a multiple of any buffer size, so the last piece is a short one.
    constexpr std::uint64_t kSize = (std::uint64_t{300} << 20) + 12345;
    server_.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "video/mp4", [&](size_t offset, size_t length, httplib::DataSink& sink) {
            if (server_.stopping()) return false;
            char chunk[64 * 1024];
            const std::size_t n = std::min(length, sizeof chunk);
            generate(offset, chunk, n);
            return sink.write(chunk, n);
        });
    });
    server_.start();

    const long rss_before = memory().resident_kib;
    download(url("/big"));
    const long peak_after = memory().peak_kib;
    RecordProperty("peak_growth_kib", std::to_string(peak_after - rss_before));
    // A correctness bound, not a speed goal: the body (300 MiB) must not be in memory at once.
    EXPECT_LT(peak_after - rss_before, 64 * 1024) << "peak resident memory grew by " << peak_after - rss_before
                                                  << " KiB";

    const fs::path saved = folder_ / "video.mp4";
    ASSERT_EQ(fs::file_size(saved), kSize);
    std::ifstream in(saved, std::ios::binary);
    std::vector<char> got(1 << 20), want(1 << 20);
    for (std::uint64_t offset = 0; offset < kSize; offset += got.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), kSize - offset));
        in.read(got.data(), static_cast<std::streamsize>(n));
        generate(offset, want.data(), n);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), n), 0) << "first difference in the MiB at " << offset;
    }
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
}

TEST_F(Download, BrokenTransferLeavesTheOlderFile) {
    constexpr std::size_t kAnnounced = 1 << 20;
    constexpr std::size_t kSent = 100 * 1024;
    const std::string part(kSent, 'n');
    struct Case {
        const char* path;
        const char* why;
        const char* message;  // part of the error libcurl reports
    };
    const Case cases[] = {
        {"/short", "the connection closes before the announced Content-Length", cut_off("bytes remaining")},
        {"/chunked", "a chunked body is cut before its last chunk", cut_off("outstanding read data")},
        {"/stalled", "the server stops sending but keeps the connection", "too slow"},
    };
    server_.routes().Get("/short", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kAnnounced, "video/mp4", [&](size_t offset, size_t, httplib::DataSink& sink) {
            return offset == 0 && sink.write(part.data(), part.size());
        });
    });
    server_.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp4", [&](size_t offset, httplib::DataSink& sink) {
            return offset == 0 && sink.write(part.data(), part.size());
        });
    });
    server_.routes().Get("/stalled", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kAnnounced, "video/mp4", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(part.data(), part.size());
            server_.stall(std::chrono::seconds(10));
            return false;
        });
    });
    server_.start();
    // libcurl averages the speed over a few seconds; a high floor makes the stall show within one.
    options_.stall_bytes = 1 << 20;
    options_.stall_time = std::chrono::seconds(1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(folder_ / "video.mp4", kOlderBytes);
        const std::string message = failure(url(c.path));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        expect_only_older_file();
    }
}

TEST_F(Download, ErrorStatusIsAFailureAndWritesNothing) {
    struct Case {
        int status;
        const char* body;
        const char* why;
    };
    const Case cases[] = {
        {403, "<html>forbidden</html>", "the error page must not become the video"},
        {404, "", "without a body the head reaches the sink only after the transfer"},
        {500, "oops", "any status outside 200-299"},
        {304, "", "a final 3xx is no body either"},
    };
    for (const Case& c : cases)
        server_.routes().Get("/" + std::to_string(c.status), [c](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            if (*c.body) res.set_content(c.body, "text/html");
        });
    server_.start();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(folder_ / "video.mp4", kOlderBytes);
        EXPECT_EQ(failure(url("/" + std::to_string(c.status))),
                  "download answered with status " + std::to_string(c.status));
        expect_only_older_file();
    }
    fs::remove(folder_ / "video.mp4");
    failure(url("/404"));
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(Download, EmptyBodyGivesEmptyFile) {
    server_.routes().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("", "video/mp4");
    });
    server_.start();

    download(url("/empty"));
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
    EXPECT_EQ(fs::file_size(folder_ / "video.mp4"), 0u);
}

#ifndef _WIN32  // Windows has no umask
TEST_F(Download, SavedFileHasTheUmasksPermissions) {
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("v", "video/mp4");
    });
    server_.start();

    // A temporary file is private to its creator; the saved one must not stay so.
    const mode_t old_mask = ::umask(022);
    download(url("/video"));
    ::umask(old_mask);
    EXPECT_EQ(fs::status(folder_ / "video.mp4").permissions(), static_cast<fs::perms>(0644));
}
#endif

TEST_F(Download, SameNameTwiceReplacesTheFile) {
    std::atomic<int> calls{0};
    server_.routes().Get("/video", [&](const httplib::Request&, httplib::Response& res) {
        // The second answer is shorter, so leftovers of the first would show.
        res.set_content(++calls == 1 ? "the first and longer answer" : "second", "video/mp4");
    });
    server_.start();

    download(url("/video"));
    download(url("/video"));
    EXPECT_EQ(read_file(folder_ / "video.mp4"), "second");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
}

TEST_F(Download, KindsOfOneResultShareTheStem) {
    server_.routes().Get(R"(/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.matches[1].str(), "application/octet-stream");
    });
    server_.start();

    const std::string title(400, 'x');
    for (const char* kind : {"png", "mp4", "mp3"})
        download(url(std::string("/") + kind), file_name_for(title, std::string(".") + kind, native_rules()));
    const std::string stem(251, 'x');
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{stem + ".mp3", stem + ".mp4", stem + ".png"}));
    EXPECT_EQ(read_file(folder_ / (stem + ".png")), "png");
}

// A text that compresses well, and its gzip form.
struct Compressed {
    std::string plain, gzipped;
};

Compressed frames() {
    Compressed c;
    for (int i = 0; i < 20000; ++i) c.plain += "frame " + std::to_string(i) + "\n";
    httplib::detail::gzip_compressor().compress(c.plain.data(), c.plain.size(), true,
                                                [&](const char* data, size_t n) {
                                                    c.gzipped.append(data, n);
                                                    return true;
                                                });
    return c;
}

TEST_F(Download, EncodedBodyIsSavedDecoded) {
    const Compressed compressed = frames();
    const std::string& plain = compressed.plain;
    const std::string& gzipped = compressed.gzipped;
    ASSERT_LT(gzipped.size(), plain.size() / 4);
    std::string accepted;
    server_.routes().Get("/gzip", [&](const httplib::Request& req, httplib::Response& res) {
        accepted = req.get_header_value("Accept-Encoding");
        res.set_header("Content-Encoding", "gzip");
        // Not a textual type, or the server would compress it a second time.
        res.set_content(gzipped, "application/octet-stream");
    });
    server_.start();

    download(url("/gzip"));
    EXPECT_NE(accepted.find("gzip"), std::string::npos) << accepted;
    EXPECT_EQ(read_file(folder_ / "video.mp4"), plain);
}

TEST_F(Download, CompressedBodyCutWithoutALengthIsAFailure) {
    const std::string gzipped = frames().gzipped;
    // With neither a length nor chunks, only the compressed stream itself shows where the body ends.
    const size_t cuts[] = {gzipped.size() / 2, gzipped.size() - 8, gzipped.size() - 1};
    for (const size_t cut : cuts)
        server_.routes().Get("/cut/" + std::to_string(cut), [&, cut](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content_provider("application/octet-stream", [&, cut](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(gzipped.data(), cut);
                sink.done();
                return true;
            });
        });
    server_.start();

    for (const size_t cut : cuts) {
        SCOPED_TRACE(cut);
        write_file(folder_ / "video.mp4", kOlderBytes);
        const std::string message = failure(url("/cut/" + std::to_string(cut)));
        EXPECT_NE(message.find(cut_off("ended early")), std::string::npos) << message;
        expect_only_older_file();
    }
}

TEST_F(Download, RequestCarriesTheBrowserIdentification) {
    std::string agent;
    server_.routes().Get("/video", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        res.set_content("v", "video/mp4");
    });
    server_.start();

    download(url("/video"));
    EXPECT_EQ(agent,
              "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Maxthon/4.3.2.1000 "
              "Chrome/30.0.1599.101 Safari/537.36");
}

TEST_F(Download, RedirectIsFollowedAndItsOwnBodyDropped) {
    server_.routes().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved", "text/plain");
        res.set_redirect("/new", 302);
    });
    server_.routes().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("the video", "video/mp4");
    });
    server_.routes().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/missing", 301);
    });
    server_.start();

    download(url("/old"));
    EXPECT_EQ(read_file(folder_ / "video.mp4"), "the video");

    write_file(folder_ / "video.mp4", kOlderBytes);
    EXPECT_EQ(failure(url("/gone")), "download answered with status 404");
    expect_only_older_file();
}

TEST_F(Download, OnlyWebAddressesAreFetched) {
    server_.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/hostname", 302);
    });
    server_.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1:1/video.mp4", 302);
    });
    server_.start();
    const struct {
        std::string link;
        const char* message;
    } cases[] = {
        {"file:///etc/hostname", "only http and https"},
        {"ftp://127.0.0.1:1/video.mp4", "only http and https"},
        {"", "only http and https"},                          // an empty result
        {server_.host() + "/video", "only http and https"},   // no scheme
        {url("/to-file"), "not http or https"},               // nor may the server send us to them
        {url("/to-ftp"), "not http or https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        write_file(folder_ / "video.mp4", kOlderBytes);
        const std::string message = failure(c.link);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        expect_only_older_file();
    }
}

TEST_F(Download, UnwritableDestinationFailsCleanly) {
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("the video", "video/mp4");
    });
    server_.start();
    write_file(folder_ / "plain-file", "x");
    struct Case {
        fs::path folder;
        std::string name;
        const char* why;
        const char* message;
    };
    // As root no permission bit stops us, so the folders are ones that cannot be written into at all.
    const Case cases[] = {
        {folder_ / "missing", "video.mp4", "the folder does not exist", "cannot create a file in"},
        {folder_ / "plain-file", "video.mp4", "the folder is a regular file", "cannot create a file in"},
        // The temporary file is made; the long name is refused when it is to take it.
        {folder_, std::string(256, 'a'), "a name longer than the file system allows", "cannot replace"},
        {folder_, "sub/video.mp4", "a name that would need a folder that does not exist", "cannot create a file in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_THROW_MSG(download_into(c.folder, url("/video"), c.name, options_), std::system_error, c.message);
        EXPECT_EQ(names_in(folder_), std::set<std::string>{"plain-file"});
    }
    // The temporary name is short, so the longest name there is still fits beside it.
    download_into(folder_, url("/video"), std::string(255, 'a'), options_);
    EXPECT_EQ(read_file(folder_ / std::string(255, 'a')), "the video");
}

#ifndef _WIN32  // nor a file size limit
TEST_F(Download, WriteErrorSurfacesAndLeavesTheOlderFile) {
    // A file size limit fails writes the way a full disk does, without a disk to fill.
    constexpr std::size_t kLimit = 256 * 1024;
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4 * kLimit, 'v'), "video/mp4");
    });
    server_.start();
    write_file(folder_ / "video.mp4", kOlderBytes);

    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    limit.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string message = failure(url("/video"));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    expect_only_older_file();
}
#endif

// A name at the length limit in a deep folder makes a whole path far past Windows' MAX_PATH (260),
// which a stock Windows without its long-path policy refuses unless the path has the \\?\ prefix.
// Wine has no such limit, so only the table below shows the prefix there.
TEST_F(Download, SavesUnderAPathLongerThanMaxPath) {
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("deep", "video/mp4");
    });
    server_.start();
    const fs::path deep = folder_ / std::string(150, 'd');
    fs::create_directory(deep);
    const std::string name = std::string(251, 'n') + ".mp4";
    ASSERT_GT((deep / name).native().size(), 260u);
    write_file(deep / "older", kOlderBytes);
    download_into(deep, url("/video"), name, options_);
    EXPECT_EQ(names_in(deep), (std::set<std::string>{"older", name}));
    download_into(deep, url("/video"), name, options_);   // and over a file of that name
    EXPECT_EQ(names_in(deep), (std::set<std::string>{"older", name}));
    platform::remove_quietly(deep / name);
}

#ifdef _WIN32
TEST(ExtendedLengthPath, IsAbsoluteNormalisedAndPrefixed) {
    const std::wstring here = fs::current_path().wstring();
    const struct {
        const wchar_t* in;
        std::wstring out;
    } cases[] = {
        {LR"(C:\media\a.mp4)", LR"(\\?\C:\media\a.mp4)"},
        {L"C:/media/./b/../a.mp4", LR"(\\?\C:\media\a.mp4)"},
        {LR"(\\server\share\a.mp4)", LR"(\\?\UNC\server\share\a.mp4)"},
        {LR"(\\?\C:\media\a.mp4)", LR"(\\?\C:\media\a.mp4)"},
        {L"a.mp4", LR"(\\?\)" + here + LR"(\a.mp4)"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::extended_length(c.in), c.out) << fs::path(c.in).u8string();
}
#endif

TEST_F(Download, SavesBesideTheRunningProgram) {
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("beside", "video/mp4");
    });
    server_.start();

    const fs::path program = platform::program_file();
    EXPECT_TRUE(fs::is_regular_file(program)) << program;
    EXPECT_EQ(program.stem(), "vanteo_tests");
    EXPECT_EQ(platform::program_folder(), program.parent_path());
    // A name outside any ANSI code page, so that only wide paths find the file.
    const std::string name = "旁边 ✓ " + std::to_string(server_.port()) + ".mp4";
    const fs::path saved = program.parent_path() / fs::u8path(name);
    download_file(url("/video"), name, options_);
    EXPECT_EQ(read_file(saved), "beside");
    fs::remove(saved);
}

}  // namespace
}  // namespace vanteo
