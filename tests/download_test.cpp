#include "download/download.h"
#include "download/file_name.h"
#include "platform/file.h"
#include "platform/self.h"

#include "clock.h"
#include "expect.h"
#include "files.h"
#include "groups.h"
#include "memory.h"
#include "pki.h"
#include "relay.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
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
        context_.ca_file = test::shared_ca();
        context_.limits.connect_timeout = std::chrono::seconds(5);
        context_.limits.stall_time = std::chrono::seconds(5);
        // Tests that ask again do not wait for it.
        options_.first_pause = std::chrono::milliseconds(1);
    }

    void TearDown() override {
        server_.stop();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string url(const std::string& path) const { return server_.base_url() + path; }

    void download(const std::string& link, const std::string& name = "video.mp4") {
        download_into(folder_, link, name, context_, options_);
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
    http::Context context_;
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
VANTEO_IN_GROUP(Download, LargeBodyIsSavedWholeWithoutHoldingIt, peak_memory);

// Each attempt breaks at the same byte; without a validator each is asked for whole, and none brings a
// byte the first did not: the download gives up after the first and five more.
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
    context_.limits.stall_bytes = 1 << 20;
    context_.limits.stall_time = std::chrono::seconds(1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(folder_ / "video.mp4", kOlderBytes);
        const std::string message = failure(url(c.path));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_NE(message.find("gave up after 6 attempts"), std::string::npos) << message;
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

// A download that breaks off is asked for again, through a relay that can reset its connections.
// Each row plays one server, request by request, and looks at what the client asked for (its Range
// and If-Range) and what it saved.
namespace resume {

constexpr std::size_t kLength = 256 * 1024, kHalf = kLength / 2;
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
constexpr char kModified[] = "Tue, 03 Mar 2026 10:00:00 GMT";

// How one answer of the server breaks off.
enum class Break {
    close,   // the server closes the connection
    reset,   // the connection is reset, once the client has what was sent
    stall,   // the server sends nothing more, and the client's stall limit ends the transfer
    wait,    // the server holds the rest until the client has what was sent, then sends it: no break
};

// What the server answers one request with.
enum class Answer {
    as_asked,        // the rest when a Range's If-Range names the version it holds, else 200 and the whole
    whole,           // 200 and the whole body, whatever was asked
    new_version,     // the body changed since the last request (another validator), then as asked
    other_offset,    // 206 from another byte than asked; from byte 1 when none was asked
    other_total,     // 206 of a body one byte longer
    first_piece,     // 206 of the first half when no range was asked, else as asked
    whole_206,       // 206 of the whole body when no range was asked, else as asked
    unsatisfiable,   // 416
    not_found,       // 404
    silent,          // nothing, not even a head
};

struct Reply {
    Answer answer = Answer::as_asked;
    std::size_t cut = kWhole;   // bytes of this answer's body sent before it breaks off
    Break how = Break::close;
};

Reply broken(std::size_t cut, Break how = Break::close) { return {Answer::as_asked, cut, how}; }

enum class Validator { strong_etag, last_modified, weak_etag, none };
enum class Coding {
    none,
    gzip,
    identity_then_gzip,   // two Content-Encoding lines: the body is gzip all the same
};
enum class Saved { first, second, nothing };

// A request's Range and If-Range, empty where it sent none.
using Asked = std::pair<std::string, std::string>;
const Asked kWholeAsked{};
Asked from(std::uint64_t byte, std::string if_range = "\"v1\"") {
    return {"bytes=" + std::to_string(byte) + "-", std::move(if_range)};
}

struct Row {
    const char* why;
    std::vector<Reply> replies;   // one per request; the last answers every further one
    std::vector<Asked> asked;
    Saved saved = Saved::first;
    const char* message = nullptr;   // part of the failure's message
    Validator validator = Validator::strong_etag;
    Coding coding = Coding::none;
    const char* path = "/media";
    std::chrono::milliseconds most_silence{};   // the press's bound on its silence; zero: the program's
};

std::string generated(std::uint64_t seed, std::size_t length) {
    std::string bytes(length, '\0');
    generate(seed, bytes.data(), length);
    return bytes;
}

// Answers held by the server: until it moves on (its next request), the row ends, or the client has
// what they sent, when the hold's action is taken. A test::Gate holds one armed request; here each
// answer that breaks off holds in turn, and the next request releases the one before as it arms its own.
class Holds {
public:
    // Holds until released; `seen`: the file's bytes at which the client is to have had all of it.
    void hold(std::optional<std::uint64_t> seen = {}, Break action = Break::wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int round = round_;
        if (seen) due_ = {*seen, action};
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return round_ != round; });
    }
    // What the client is to do now that it has `received` bytes of the file.
    std::optional<Break> due(std::uint64_t received) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!due_ || due_->first != received) return std::nullopt;
        return std::exchange(due_, std::nullopt)->second;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++round_;
        due_.reset();
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int round_ = 0;
    std::optional<std::pair<std::uint64_t, Break>> due_;
};

}  // namespace resume

// A download from the test server through a relay, in the window's turns on a simulated clock, that
// keeps what each request asked for and what each turn was told of the file's progress.
class RecordedDownload : public Download {
protected:
    void SetUp() override {
        Download::SetUp();
        context_.turns.take = [] {};
        context_.turns.interval = std::chrono::milliseconds(50);
        context_.turns.clock = &clock_;
        options_.progress = [this](const FileProgress& progress) { told_.push_back(progress); };
    }

    void TearDown() override {
        relay_.reset();
        Download::TearDown();
    }

    std::vector<resume::Asked> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

    // Nothing asked nor told yet; the caller holds mutex_.
    void forget() {
        asked_.clear();
        told_.clear();
    }

    std::mutex mutex_;                   // of asked_, and of what the server plays
    std::vector<resume::Asked> asked_;   // Range and If-Range of each request, in the order they came
    std::vector<FileProgress> told_;
    std::unique_ptr<test::Relay> relay_;
    test::SimulatedClock clock_;
};

class Resume : public RecordedDownload {
protected:
    void SetUp() override {
        RecordedDownload::SetUp();
        server_.routes().Get("/media", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        server_.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/media", 302);
        });
        server_.start();
        relay_ = std::make_unique<test::Relay>(test::Relay::Setup{server_.port()});
        // The turns' progress tells when the client has had what the server sent.
        options_.progress = [this](const FileProgress& progress) {
            told_.push_back(progress);
            if (!progress.length) return;
            if (const auto action = holds_.due(progress.arrived)) {
                if (*action == resume::Break::reset) relay_->reset();
                holds_.release();
            }
        };
    }

    void TearDown() override {
        holds_.release();
        RecordedDownload::TearDown();
    }

    // Plays `row` from its first request on.
    void begin(const resume::Row& row) {
        std::lock_guard<std::mutex> lock(mutex_);
        row_ = &row;
        version_ = 1;
        forget();
        const Compressed compressed = frames();
        versions_[0] = row.coding != resume::Coding::none ? Version{compressed.gzipped, compressed.plain}
                                                          : Version{resume::generated(0, resume::kLength), {}};
        versions_[1] = {resume::generated(std::uint64_t{1} << 40, resume::kLength + 100), {}};
        for (Version& v : versions_)
            if (v.saved.empty()) v.saved = v.served;
    }

    const std::string& saved(int version) const { return versions_[version - 1].saved; }
    std::string link(const std::string& path) const { return "https://" + relay_->host() + path; }

    resume::Holds holds_;

private:
    struct Version {
        std::string served, saved;
    };

    std::string validator(int version) const {
        using resume::Validator;
        switch (row_->validator) {
            case Validator::strong_etag: return "\"v" + std::to_string(version) + "\"";
            case Validator::weak_etag: return "W/\"v" + std::to_string(version) + "\"";
            case Validator::last_modified: return version == 1 ? resume::kModified : "Tue, 03 Mar 2026 11:00:00 GMT";
            case Validator::none: break;
        }
        return {};
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        using resume::Answer;
        test::TestServer::answer_ranges_itself(req);
        holds_.release();   // a server that moved on lets its earlier answers go
        resume::Reply reply;
        int version = 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.emplace_back(req.get_header_value("Range"), req.get_header_value("If-Range"));
            reply = row_->replies[std::min(asked_.size(), row_->replies.size()) - 1];
            if (reply.answer == Answer::new_version) version_ = 2;
            version = version_;
        }
        const std::string tag = validator(version);
        if (row_->validator == resume::Validator::last_modified)
            res.set_header("Last-Modified", tag);
        else if (!tag.empty())
            res.set_header("ETag", tag);
        if (row_->coding == resume::Coding::identity_then_gzip) res.set_header("Content-Encoding", "identity");
        if (row_->coding != resume::Coding::none) res.set_header("Content-Encoding", "gzip");

        std::string body = versions_[version - 1].served;
        std::optional<std::size_t> asked_from;
        if (const std::string range = req.get_header_value("Range"); range.rfind("bytes=", 0) == 0)
            asked_from = std::stoul(range.substr(6));
        const bool honoured = asked_from && !tag.empty() && req.get_header_value("If-Range") == tag;
        std::size_t start = 0;
        std::size_t end = body.size();   // of the bytes sent
        switch (reply.answer) {
            case Answer::first_piece:
            case Answer::whole_206:
                if (!asked_from) {
                    res.status = 206;
                    if (reply.answer == Answer::first_piece) end = body.size() / 2;
                    break;
                }
                [[fallthrough]];
            case Answer::as_asked:
            case Answer::new_version:
                if (honoured) start = *asked_from;
                res.status = honoured ? 206 : 200;
                break;
            case Answer::whole:
                res.status = 200;
                break;
            case Answer::other_offset:
                start = asked_from.value_or(2) / 2;
                res.status = 206;
                break;
            case Answer::other_total:
                start = asked_from.value_or(0);
                body += 'x';
                res.status = 206;
                break;
            case Answer::unsatisfiable:
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            case Answer::not_found:
                res.status = 404;
                return;
            case Answer::silent:
                holds_.hold();
                res.status = 503;
                return;
        }
        if (res.status == 206)
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                                                std::to_string(body.size()));
        body.resize(end);
        // The file's bytes once the client has all this answer sent before it breaks off.
        const std::uint64_t file_at_cut = (res.status == 206 ? start : 0) + reply.cut;
        auto bytes = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(
            bytes->size() - start, "application/octet-stream",
            [this, bytes, start, reply, file_at_cut, waited = false](size_t offset, size_t length,
                                                                     httplib::DataSink& sink) mutable {
                if (offset >= reply.cut && !waited) {
                    switch (reply.how) {
                        case resume::Break::close:
                            return false;
                        case resume::Break::stall:
                            holds_.hold();
                            return false;
                        case resume::Break::reset:
                            holds_.hold(file_at_cut, resume::Break::reset);
                            return false;
                        case resume::Break::wait:
                            holds_.hold(file_at_cut);
                            waited = true;
                            break;
                    }
                }
                const std::size_t until = waited ? bytes->size() - start : std::min(reply.cut, bytes->size() - start);
                const std::size_t n = std::min({length, until - offset, std::size_t{64 * 1024}});
                return sink.write(bytes->data() + start + offset, n);
            });
    }

    const resume::Row* row_ = nullptr;
    int version_ = 1;
    Version versions_[2];
};

TEST_F(Resume, BrokenTransferIsAskedAgainForWhatItLacks) {
    using namespace resume;
    std::vector<Asked> every_step;
    every_step.push_back(kWholeAsked);
    for (std::uint64_t at = 4096; at < 20 * 4096; at += 4096) every_step.push_back(from(at));
    const Row rows[] = {
        {"closed mid-body: the rest is asked for and appended", {broken(kHalf), {}}, {kWholeAsked, from(kHalf)}},
        {"closed before the body's first byte", {broken(0), {}}, {kWholeAsked, from(0)}},
        {"closed one byte short", {broken(kLength - 1), {}}, {kWholeAsked, from(kLength - 1)}},
        {"reset mid-body", {broken(kHalf, Break::reset), {}}, {kWholeAsked, from(kHalf)}},
        {"reset before the body's first byte", {broken(0, Break::reset), {}}, {kWholeAsked, from(0)}},
        {"silent past the stall limit mid-body", {broken(kHalf, Break::stall), {}}, {kWholeAsked, from(kHalf)}},
        {"the range answered with 200 and the whole body: the file starts over",
         {broken(kHalf), {Answer::whole}}, {kWholeAsked, from(kHalf)}},
        {"the range answered with 416: the whole is asked for again", {broken(kHalf), {Answer::unsatisfiable}, {}},
         {kWholeAsked, from(kHalf), kWholeAsked}},
        {"a 206 from another byte than asked: the whole is asked for again",
         {broken(kHalf), {Answer::other_offset}, {}}, {kWholeAsked, from(kHalf), kWholeAsked}},
        {"a 206 of another total: the whole is asked for again", {broken(kHalf), {Answer::other_total}, {}},
         {kWholeAsked, from(kHalf), kWholeAsked}},
        {"the whole is asked for again once a press: a second range answered otherwise ends it",
         {broken(kHalf), {Answer::other_offset}, broken(kHalf), {Answer::other_offset}},
         {kWholeAsked, from(kHalf), kWholeAsked, from(kHalf)}, Saved::nothing, "answered with another range"},
        {"the whole asked for again is answered with 416 too", {broken(kHalf), {Answer::unsatisfiable}},
         {kWholeAsked, from(kHalf), kWholeAsked}, Saved::nothing, "download answered with status 416"},
        {"the first half sent for the whole: the rest is asked for", {{Answer::first_piece}, {}},
         {kWholeAsked, from(kHalf)}},
        {"the first half sent for the whole, and the rest breaks off: asked for from there",
         {{Answer::first_piece}, broken(kLength / 8), {}},
         {kWholeAsked, from(kHalf), from(kHalf + kLength / 8)}},
        {"a 206 of the whole sent for the whole is the file", {{Answer::whole_206}}, {kWholeAsked}},
        {"the first half sent for the whole without a validator: no rest to ask for, and no half a file",
         {{Answer::first_piece}}, {kWholeAsked}, Saved::nothing, "naming no version to ask for the rest by",
         Validator::none},
        {"a 206 from the middle sent for the whole", {{Answer::other_offset}}, {kWholeAsked}, Saved::nothing,
         "answered a request for the whole file with status 206"},
        {"the body changed meanwhile: If-Range makes the server send the new one whole",
         {broken(kHalf), {Answer::new_version}}, {kWholeAsked, from(kHalf)}, Saved::second},
        {"without an ETag, Last-Modified is the validator", {broken(kHalf), {}},
         {kWholeAsked, from(kHalf, kModified)}, Saved::first, nullptr, Validator::last_modified},
        {"a weak ETag cannot tell two versions apart: asked for again whole", {broken(kHalf), {}},
         {kWholeAsked, kWholeAsked}, Saved::first, nullptr, Validator::weak_etag},
        {"without a validator, asked for again whole", {broken(kHalf), {}}, {kWholeAsked, kWholeAsked}, Saved::first,
         nullptr, Validator::none},
        {"a gzip-encoded body is asked for again whole, and saved decoded", {broken(1000), {}},
         {kWholeAsked, kWholeAsked}, Saved::first, nullptr, Validator::strong_etag, Coding::gzip},
        {"two Content-Encoding lines, identity and gzip, are a gzip body: asked for again whole", {broken(1000), {}},
         {kWholeAsked, kWholeAsked}, Saved::first, nullptr, Validator::strong_etag, Coding::identity_then_gzip},
        {"each attempt follows the redirects again", {broken(kHalf), {}}, {kWholeAsked, from(kHalf)}, Saved::first,
         nullptr, Validator::strong_etag, Coding::none, "/moved"},
        {"a later attempt that gets no answer is made again", {broken(kHalf), {Answer::silent}, {}},
         {kWholeAsked, from(kHalf), from(kHalf)}},
        {"breaking before each new byte, it gives up after five attempts in a row that brought nothing",
         {broken(kHalf), broken(0)}, {kWholeAsked, from(kHalf), from(kHalf), from(kHalf), from(kHalf), from(kHalf)},
         Saved::nothing, "gave up after 6 attempts"},
        {"asked for again whole, it breaks where it broke before: nothing new",
         {broken(kHalf)}, std::vector<Asked>(6, kWholeAsked), Saved::nothing, "gave up after 6 attempts",
         Validator::none},
        {"each attempt brings more, never the whole: it gives up after twenty", {broken(4096)}, every_step,
         Saved::nothing, "gave up after 20 attempts"},
        {"ten bytes, then silence at every attempt: given up once nothing new has come for the bound",
         {broken(10, Break::stall), {Answer::as_asked, 0, Break::stall}}, {kWholeAsked, from(10)}, Saved::nothing,
         "no new byte for 1500 ms or more; gave up after 2 attempts", Validator::strong_etag, Coding::none, "/media",
         std::chrono::milliseconds(1500)},
        {"a line that falls silent now and then but brings new bytes each time takes as long as it needs",
         {broken(kLength / 4, Break::stall), broken(kLength / 4, Break::stall), broken(kLength / 4, Break::stall), {}},
         {kWholeAsked, from(kLength / 4), from(kLength / 2), from(3 * kLength / 4)}, Saved::first, nullptr,
         Validator::strong_etag, Coding::none, "/media", std::chrono::milliseconds(2500)},
        {"an error status first is not asked for again", {{Answer::not_found}}, {kWholeAsked}, Saved::nothing,
         "answered with status 404"},
        {"a first answer that never comes is not asked for again", {{Answer::silent}}, {kWholeAsked}, Saved::nothing,
         "too slow"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        begin(row);
        // libcurl averages the speed over a few seconds; a high floor makes a stall show within one.
        const bool stalls = std::any_of(row.replies.begin(), row.replies.end(), [](const Reply& r) {
            return r.how == Break::stall || r.answer == Answer::silent;
        });
        options_.most_silence = row.most_silence.count() ? row.most_silence : DownloadOptions{}.most_silence;
        context_.limits.stall_bytes = stalls ? 1 << 20 : 1;
        context_.limits.stall_time = std::chrono::seconds(stalls ? 1 : 5);
        write_file(folder_ / "video.mp4", kOlderBytes);

        std::string message;
        try {
            download(link(row.path));
        } catch (const std::exception& e) {
            message = e.what();
        }
        holds_.release();
        EXPECT_EQ(asked(), row.asked);
        if (row.saved == Saved::nothing) {
            EXPECT_NE(message.find(row.message), std::string::npos) << message;
            expect_only_older_file();
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
            const std::string got = read_file(folder_ / "video.mp4");
            EXPECT_TRUE(got == saved(row.saved == Saved::first ? 1 : 2)) << "saved " << got.size() << " bytes";
        }
    }
}

// The silence the press has left bounds each attempt's stall limit: a peer that falls silent ends the
// press by that bound, not by a stall limit that would run past it.
TEST_F(Resume, SilenceBoundsEachAttemptsStallLimit) {
    using namespace resume;
    const Row row{"", {broken(10, Break::stall), {Answer::as_asked, 0, Break::stall}}, {}};
    begin(row);
    context_.limits.stall_bytes = 1 << 20;
    context_.limits.stall_time = std::chrono::seconds(5);
    options_.most_silence = std::chrono::seconds(2);
    write_file(folder_ / "video.mp4", kOlderBytes);
    const std::string message = failure(link("/media"));
    EXPECT_NE(message.find("no new byte for 2000 ms or more"), std::string::npos) << message;
    EXPECT_EQ(message.find("the last 5 seconds"), std::string::npos) << message;
    expect_only_older_file();
}

// The window is told how much of the file has arrived, the bytes kept before an attempt included, and
// the whole file's length: never less than before while an attempt appends.
TEST_F(Resume, TurnsTellHowMuchOfTheFileHasArrived) {
    using namespace resume;
    const Row row{"", {broken(kHalf), {Answer::as_asked, kLength / 4, Break::wait}}, {kWholeAsked, from(kHalf)}};
    begin(row);
    download(link("/media"));
    EXPECT_EQ(asked(), row.asked);
    EXPECT_TRUE(read_file(folder_ / "video.mp4") == saved(1));
    bool saw_appended = false;
    std::uint64_t last = 0;
    for (const FileProgress& progress : told_) {
        EXPECT_EQ(progress.length.value_or(kLength), kLength);
        EXPECT_GE(progress.arrived, last);
        EXPECT_LE(progress.arrived, kLength);
        last = progress.arrived;
        saw_appended = saw_appended || progress.arrived == kHalf + kLength / 4;
    }
    EXPECT_TRUE(saw_appended) << "no turn while the rest arrived";
}

// The pause between attempts gives the window its turns: a close meanwhile ends it at once, with what
// the turn threw, and nothing is asked for again.
TEST_F(Resume, CloseDuringThePauseEndsIt) {
    using namespace resume;
    struct Closed {};
    const Row row{"", {broken(kHalf), broken(0)}, {kWholeAsked, from(kHalf)}};
    begin(row);
    // Far longer than the test takes; a pause without turns would take all of it.
    options_.first_pause = std::chrono::seconds(20);
    int turns_after_second = 0;
    const auto told = options_.progress;
    options_.progress = [&](const FileProgress& progress) {
        told(progress);
        // Some turns into the pause that followed the second attempt; at once in a third.
        const std::size_t requests = asked().size();
        if (requests > 2 || (requests == 2 && ++turns_after_second == 5)) throw Closed{};
    };
    write_file(folder_ / "video.mp4", kOlderBytes);
    EXPECT_THROW(download(link("/media")), Closed);
    EXPECT_EQ(asked(), row.asked);
    expect_only_older_file();
}

// Held bodies end by a total time, a download never does: one that takes longer than that time, as
// long as it keeps moving, arrives whole, also when its second attempt takes that long.
TEST_F(Resume, DownloadHasNoTotalTime) {
    using namespace resume;
    context_.limits.held_body_time = std::chrono::milliseconds(200);
    const auto told = options_.progress;
    const Row rows[] = {
        {"one attempt", {{Answer::as_asked, kHalf, Break::wait}}, {kWholeAsked}},
        {"the second attempt", {broken(kHalf), {Answer::as_asked, kLength / 4, Break::wait}},
         {kWholeAsked, from(kHalf)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        begin(row);
        // The server sends the rest only once the download has run three times that long.
        const auto started = std::chrono::steady_clock::now();
        options_.progress = [&](const FileProgress& progress) {
            if (std::chrono::steady_clock::now() - started > 3 * context_.limits.held_body_time) told(progress);
        };
        download(link("/media"));
        EXPECT_EQ(asked(), row.asked);
        EXPECT_TRUE(read_file(folder_ / "video.mp4") == saved(1));
    }
}

// A large file of one version, fetched in parts over several connections where each connection is
// slow: through a relay that paces each connection, as a server that slows each connection does.
// Each row plays one server and looks at what the client asked for and what it saved.
namespace split {

constexpr std::size_t kLength = (std::size_t{5} << 20) + 12345;   // worth splitting; no multiple of a part
constexpr std::size_t kRate = std::size_t{2} << 20;              // each connection's bytes a second

// How the server answers a request that names a range.
enum class Ranges {
    honoured,      // a 206 of the bytes asked when If-Range names the version, else 200 and the whole
    ignored,       // 200 and the whole body, of the same version
    refused,       // the row's status
    other_range,   // a 206 of other bytes than asked
    cut,           // as honoured, but the answer to the first range asked up to the end breaks off at its
                   // middle; the whole file's answer waits at the file's middle until that answer has ended,
                   // so that no connection before that part can have reached it by then
    late,          // each answered only once the client has had the whole file's answer past the first byte
                   // of every range asked, as by a far server, and broken off after its head
    changed,       // the file changes as the first range is asked: its If-Range names an older version
};

// What the server saw.
enum class Seen {
    one_request,   // the whole file asked for once, no range
    parts,         // the whole, then parts, each under the version's If-Range
    given_back,    // the whole, and the parts tried together, each given back
};

struct Row {
    const char* why;
    Ranges ranges = Ranges::honoured;
    Seen seen = Seen::parts;
    int status = 0;   // of Ranges::refused
    bool accept_ranges = true;
    bool validator = true;
    std::size_t length = kLength;
};

// "bytes=FIRST-LAST" or "bytes=FIRST-", as the client asks.
std::optional<std::pair<std::size_t, std::size_t>> asked_range(const std::string& range, std::size_t length) {
    if (range.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::size_t dash = range.find('-');
    const std::size_t first = std::stoul(range.substr(6, dash - 6));
    const std::string last = range.substr(dash + 1);
    return std::pair{first, last.empty() ? length - 1 : static_cast<std::size_t>(std::stoul(last))};
}

// A request for a range up to the file's end, "bytes=FIRST-".
bool to_the_end(const resume::Asked& asked) { return !asked.first.empty() && asked.first.back() == '-'; }

}  // namespace split

class Split : public RecordedDownload {
protected:
    void SetUp() override {
        RecordedDownload::SetUp();
        server_.routes().Get("/large", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        options_.progress = [this](const FileProgress& progress) {
            told_.push_back(progress);
            std::lock_guard<std::mutex> lock(mutex_);
            arrived_ = progress.arrived;
            changed_.notify_all();
        };
        if (keep_alive_) server_.routes().set_keep_alive_timeout(keep_alive_);
        server_.start();
        test::Relay::Setup pace{server_.port()};
        (line_ ? pace.line_rate : pace.rate) = split::kRate;
        pace.delay = delay_;
        relay_ = std::make_unique<test::Relay>(pace);
        // Any download that is slow enough tries further connections.
        options_.worth_splitting = std::chrono::milliseconds(0);
    }

    void begin(const split::Row& row) {
        std::lock_guard<std::mutex> lock(mutex_);
        row_ = &row;
        version_ = 1;
        arrived_ = 0;
        cut_over_ = false;
        forget();
        versions_[0] = resume::generated(7, row.length);
        versions_[1] = resume::generated(std::uint64_t{1} << 41, row.length + 4096);
    }

    std::string link() const { return "https://" + relay_->host() + "/large"; }
    const std::string& body(int version) const { return versions_[version - 1]; }

    // Saves the row's file over an older one, and expects one version of it whole, asked for as the row says.
    void expect_one_version_saved(const split::Row& row) {
        using namespace split;
        begin(row);
        write_file(folder_ / "video.mp4", kOlderBytes);
        download(link());
        const int saved = row.ranges == Ranges::changed ? 2 : 1;
        EXPECT_EQ(names_in(folder_), std::set<std::string>{"video.mp4"});
        const std::string got = read_file(folder_ / "video.mp4");
        EXPECT_TRUE(got == body(saved)) << "saved " << got.size() << " bytes";

        const std::vector<resume::Asked> seen = asked();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), resume::kWholeAsked) << "the first request is for the whole file";
        const auto ranged = std::count_if(seen.begin(), seen.end(), [](const resume::Asked& a) { return !a.first.empty(); });
        switch (row.seen) {
            case Seen::one_request:
                EXPECT_EQ(seen.size(), 1u);
                break;
            case Seen::given_back:
                // Each connection tried asked once, and none after.
                EXPECT_GE(ranged, 1);
                EXPECT_LE(ranged, 3);
                EXPECT_EQ(seen.size(), 1u + static_cast<std::size_t>(ranged));
                break;
            case Seen::parts:
                EXPECT_GE(ranged, 1);
                // Every part is asked for under the version it belongs to: the parts asked for together
                // before the change, under the first; once a part of the new one is asked for, only that.
                for (std::size_t i = 1, newer = 0; i < seen.size(); ++i) {
                    if (seen[i].first.empty()) continue;
                    if (seen[i].second == "\"v2\"") newer = i;
                    const bool allowed = seen[i].second == "\"v1\"" ? !newer : row.ranges == Ranges::changed;
                    EXPECT_TRUE(allowed) << "request " << i << " under " << seen[i].second;
                }
                break;
        }
        if (row.ranges == Ranges::cut) {
            // The last part asked broke at its middle; a later request asks from there.
            const auto last_part = std::find_if(seen.begin(), seen.end(), split::to_the_end);
            ASSERT_NE(last_part, seen.end());
            const auto part = split::asked_range(last_part->first, kLength);
            const std::string again = "bytes=" + std::to_string(part->first + (part->second - part->first + 1) / 2) + "-";
            EXPECT_NE(std::find_if(seen.begin(), seen.end(), [&](const resume::Asked& a) { return a.first.rfind(again, 0) == 0; }),
                      seen.end())
                << "no request from " << again << " among " << testing::PrintToString(seen);
        }
        // The turns tell how much of the whole file has arrived.
        std::uint64_t last = 0;
        for (const FileProgress& progress : told_) {
            if (!progress.length) continue;
            // A change starts the file over, with the new version's length.
            if (row.ranges != Ranges::changed) {
                EXPECT_EQ(*progress.length, body(1).size());
                EXPECT_GE(progress.arrived, last);
            }
            EXPECT_LE(progress.arrived, *progress.length);
            last = progress.arrived;
        }
    }

    std::time_t keep_alive_ = 0;   // the server's wait for a connection's next request; 0: its own
    bool line_ = false;            // the pace is the line's, shared by all connections, not each one's
    std::chrono::milliseconds delay_{0};   // each way

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        using split::Ranges;
        test::TestServer::answer_ranges_itself(req);
        const std::string range = req.get_header_value("Range");
        bool first_range = false, first_to_the_end = false;
        int version = 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.emplace_back(range, req.get_header_value("If-Range"));
            first_range = !range.empty() &&
                          std::count_if(asked_.begin(), asked_.end(), [](const resume::Asked& a) { return !a.first.empty(); }) == 1;
            first_to_the_end =
                split::to_the_end(asked_.back()) && std::count_if(asked_.begin(), asked_.end(), split::to_the_end) == 1;
            if (row_->ranges == Ranges::changed && first_range) version_ = 2;
            version = version_;
        }
        const std::string tag = "\"v" + std::to_string(version) + "\"";
        if (row_->validator) res.set_header("ETag", tag);
        if (row_->accept_ranges) res.set_header("Accept-Ranges", "bytes");
        const std::string& bytes = versions_[version - 1];
        auto asked = split::asked_range(range, bytes.size());
        if (asked && req.get_header_value("If-Range") != tag) asked.reset();   // another version: all of it
        std::size_t first = 0, last = bytes.size() - 1;
        bool cut = false, late = false;
        if (asked) {
            switch (row_->ranges) {
                case Ranges::ignored: asked.reset(); break;
                case Ranges::refused: res.status = row_->status; return;
                case Ranges::other_range: asked->first += 1; break;
                case Ranges::cut: cut = first_to_the_end; break;
                case Ranges::late: {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wait_until(lock, [&] {
                        const auto last_part = std::find_if(asked_.begin(), asked_.end(), split::to_the_end);
                        return last_part != asked_.end() &&
                               arrived_ > split::asked_range(last_part->first, bytes.size())->first;
                    });
                    late = true;
                    break;
                }
                case Ranges::honoured:
                case Ranges::changed: break;
            }
        }
        if (asked) {
            first = asked->first;
            last = asked->second;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(bytes.size()));
        }
        const std::size_t length = last - first + 1;
        const std::size_t stop = late ? 0 : cut ? length / 2 : length;
        const std::size_t wait_at = row_->ranges == Ranges::cut && range.empty() ? length / 2 : length;
        res.set_content_provider(
            length, "application/octet-stream",
            [this, &bytes, first, stop, wait_at](size_t offset, size_t wanted, httplib::DataSink& sink) {
                if (offset >= stop || server_.stopping()) return false;
                std::size_t n = std::min({wanted, stop - offset, std::size_t{64 * 1024}});
                if (offset < wait_at) {
                    n = std::min(n, wait_at - offset);
                } else if (offset == wait_at) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    wait_until(lock, [&] { return cut_over_; });
                }
                return sink.write(bytes.data() + first + offset, n);
            },
            [this, cut](bool) {
                if (!cut) return;
                std::lock_guard<std::mutex> lock(mutex_);
                cut_over_ = true;
                changed_.notify_all();
            });
    }

    // Until `ready` holds, under mutex_ held by `lock`; a failed row stops waiting after a while.
    template <typename Ready>
    void wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ready() || server_.stopping(); });
    }

    const split::Row* row_ = nullptr;
    int version_ = 1;
    std::uint64_t arrived_ = 0;   // what the client was told last of the file's progress
    bool cut_over_ = false;       // the answer that breaks off has ended
    std::condition_variable changed_;
    std::string versions_[2];
};

TEST_F(Split, LargeFileComesInPartsOfOneVersion) {
    using namespace split;
    const Row rows[] = {
        {"parts over several connections, each asked under the version's If-Range"},
        {"a part's answer cut short is asked for again from where it broke", Ranges::cut},
        {"a server that ignores ranges: the part is given back, and the one connection goes on", Ranges::ignored,
         Seen::given_back},
        {"parts answered after the first connection has passed them are given up: it goes on, and is the one that "
         "brings their bytes",
         Ranges::late, Seen::given_back},
        {"a server that refuses further connections: 403", Ranges::refused, Seen::given_back, 403},
        {"...429", Ranges::refused, Seen::given_back, 429},
        {"...503", Ranges::refused, Seen::given_back, 503},
        {"a part answered with other bytes than asked is given back", Ranges::other_range, Seen::given_back},
        {"the file changes on the server: the new version is saved whole, never a mix", Ranges::changed},
        {"without Accept-Ranges: one request", Ranges::honoured, Seen::one_request, 0, false},
        {"without a validator: one request", Ranges::honoured, Seen::one_request, 0, true, false},
        {"a small file: one request", Ranges::honoured, Seen::one_request, 0, true, true, std::size_t{3} << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        expect_one_version_saved(row);
    }
}

// A close while the file comes in parts ends every connection at once, with what the turn threw, and
// leaves only the older file.
TEST_F(Split, CloseWhileThePartsComeLeavesNothing) {
    struct Closed {};
    const split::Row row{""};
    begin(row);
    context_.turns.take = [&] {
        const std::vector<resume::Asked> seen = asked();
        if (std::count_if(seen.begin(), seen.end(), [](const resume::Asked& a) { return !a.first.empty(); }) >= 1)
            throw Closed{};
    };
    write_file(folder_ / "video.mp4", kOlderBytes);
    EXPECT_THROW(download(link()), Closed);
    expect_only_older_file();
}

// The connections of a download in parts are the press's own: once it has ended, the run keeps none
// of them, though the server would keep each for half a minute. The first request's may stay for the
// next request where it read its answer to the end, the parts tried having gone before a byte of theirs.
class SplitConnections : public Split {
protected:
    SplitConnections() { keep_alive_ = 30; }
};

TEST_F(SplitConnections, AtMostTheFirstIsKeptOnceTheFileIsWhole) {
    const split::Row row{""};
    begin(row);
    download(link());
    EXPECT_GE(asked().size(), 2u) << "the file did not come in parts";
    EXPECT_TRUE(server_.wait_until_ended(server_.accepted() - 1, std::chrono::seconds(5)))
        << server_.ended() << " of " << server_.accepted() << " connections ended";
}

// A line that one connection fills, shared by all: the connections tried raise no rate and go, and
// the press goes on with as many as before. What each brought stays in the file; the rest of its part
// is asked for again.
class SplitOnALine : public Split {
protected:
    SplitOnALine() { line_ = true; }
};

TEST_F(SplitOnALine, ConnectionsThatRaiseNoRateGoAndWhatTheyBroughtStays) {
    using namespace split;
    const Row rows[] = {
        {"the connections tried go while the first goes on"},
        {"...the file changed as the first of them was asked for: the new version's own go too", Ranges::changed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        expect_one_version_saved(row);
    }
}

// On a long line the first connection is past where the parts tried begin before they answer: its
// part is whole at once, and one of those tried stays in its place.
class SplitOnALongLine : public SplitOnALine {
protected:
    SplitOnALongLine() { delay_ = std::chrono::milliseconds(200); }
};

TEST_F(SplitOnALongLine, ConnectionsThatRaiseNoRateGoAndWhatTheyBroughtStays) {
    expect_one_version_saved(split::Row{"the first connection's part was made whole by those tried"});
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
        EXPECT_THROW_MSG(download_into(c.folder, url("/video"), c.name, context_, options_), std::system_error, c.message);
        EXPECT_EQ(names_in(folder_), std::set<std::string>{"plain-file"});
    }
    // The temporary name is short, so the longest name there is still fits beside it.
    download_into(folder_, url("/video"), std::string(255, 'a'), context_, options_);
    EXPECT_EQ(read_file(folder_ / std::string(255, 'a')), "the video");
}

#ifndef _WIN32  // nor a file size limit
TEST_F(Download, WriteErrorSurfacesAndLeavesTheOlderFile) {
    // A file size limit fails writes the way a full disk does, without a disk to fill.
    constexpr std::size_t kLimit = 256 * 1024;
    std::atomic<int> requests{0};
    server_.routes().Get("/video", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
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
    EXPECT_EQ(requests, 1) << "a full disk is not asked again";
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
    download_into(deep, url("/video"), name, context_, options_);
    EXPECT_EQ(names_in(deep), (std::set<std::string>{"older", name}));
    download_into(deep, url("/video"), name, context_, options_);   // and over a file of that name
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
    download_file(url("/video"), name, context_, options_);
    EXPECT_EQ(read_file(saved), "beside");
    fs::remove(saved);
}

}  // namespace
}  // namespace vanteo
