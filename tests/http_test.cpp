#include "platform/address.h"
#include "platform/fields.h"
#include "platform/http.h"
#include "platform/inflate.h"
#include "clock.h"
#include "expect.h"
#include "groups.h"
#include "test_server.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

using vanteo::http::Context;
using vanteo::http::Error;
using vanteo::http::Options;
using vanteo::test::TestServer;

TEST(AddressTest, NormalisedAsAnOrdinaryClientSendsIt) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://v.example/a?b=1&c=2", "https://v.example/a?b=1&c=2"},
        {"https://v.example/a#frag", "https://v.example/a"},
        {"https://v.example/a|b c", "https://v.example/a%7Cb%20c"},
        {"https://v.example/%e4%b8%ad", "https://v.example/%E4%B8%AD"},
        {"https://v.example/100%", "https://v.example/100%25"},
        {"https://v.example/中", "https://v.example/%E4%B8%AD"},
        {"https://v.example/\"<>{}^`\\", "https://v.example/%22%3C%3E%7B%7D%5E%60%5C"},
    };
    for (const auto& c : cases) EXPECT_EQ(vanteo::http::normalise_address(c.in), c.out) << c.in;
}

TEST(AddressTest, QueryValueKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(vanteo::http::encode_query_value("https://v.example/x?a=1&b=2#f+g"),
              "https%3A%2F%2Fv.example%2Fx%3Fa%3D1%26b%3D2%23f%2Bg");
    EXPECT_EQ(vanteo::http::encode_query_value("aZ09-._~"), "aZ09-._~");
}

// Compresses with zlib at a window-bits setting (15 zlib-wrapped, -15 raw, 31 gzip) and a level.
std::string compress(const std::string& plain, int window_bits, int level = Z_BEST_SPEED) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Undoes `encoded` handing it over in pieces of `piece` bytes (0: whole), as the network would.
std::string decode(const char* encoding, std::string_view encoded, size_t piece) {
    vanteo::http::ContentDecoder decoder(encoding);
    std::string out;
    const size_t step = piece ? piece : std::max<size_t>(encoded.size(), 1);
    for (size_t at = 0; at < encoded.size(); at += step)
        decoder.feed(encoded.substr(at, step), [&](std::string_view decoded) { out += decoded; });
    decoder.finish();
    return out;
}

// A response's fields as HTTP reads them: a field sent on several lines is one list, in order; a field
// of one value sent twice is none, since no line of it can be trusted over the other.
TEST(FieldsTest, RepeatedFieldIsOneListOrNone) {
    using List = std::vector<std::string>;
    const struct {
        const char* why;
        List lines;
        const char* name;
        List list;
        std::string single;
        List codings;
    } rows[] = {
        {"two lines of codings are one list, identity aside", {"Content-Encoding: identity\r\n", "Content-Encoding: gzip\r\n"},
         "Content-Encoding", {"identity", "gzip"}, "", {"gzip"}},
        {"names in any case, items split at commas", {"content-encoding: gzip, deflate"}, "Content-Encoding",
         {"gzip", "deflate"}, "gzip, deflate", {"gzip", "deflate"}},
        {"a validator sent twice is none", {"ETag: \"a\"", "ETag: \"b\""}, "ETag", {"\"a\"", "\"b\""}, "", {}},
        {"spaces and the line's end are no part of a value", {"ETag:   \"a\"  \r\n"}, "ETag", {"\"a\""}, "\"a\"", {}},
        {"a status line and a line without a colon are no field", {"HTTP/1.1 200 OK\r\n", "ETag\r\n"}, "ETag", {}, "", {}},
        {"one line of a list among others", {"Accept-Ranges: none", "X: y", "Accept-Ranges: bytes"}, "Accept-Ranges",
         {"none", "bytes"}, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        vanteo::http::Fields fields;
        for (const std::string& line : row.lines) fields.add(line);
        EXPECT_EQ(fields.list(row.name), row.list);
        EXPECT_EQ(fields.single(row.name), row.single);
        EXPECT_EQ(fields.has(row.name), !row.list.empty());
        EXPECT_EQ(fields.codings(), row.codings);
    }
}

TEST(DecoderTest, UndoesEachEncodingPieceByPiece) {
    const std::string plain(300000, 'q');
    const struct {
        const char* encoding;
        std::string encoded;
    } cases[] = {
        {"gzip", compress(plain, 31)}, {"X-GZIP", compress(plain, 31)}, {"deflate", compress(plain, 15)},
        {"deflate", compress(plain, -15)},   // servers that send deflate without its zlib wrapper
        {"identity", plain}, {"", plain},
    };
    // A piece as small as one byte: the wrapper's two header bytes may arrive apart.
    for (const auto& c : cases)
        for (const size_t piece : {1, 7})
            EXPECT_EQ(decode(c.encoding, c.encoded, piece), plain) << c.encoding << " in pieces of " << piece;
}

// The decoder's output buffer fills and empties many times over a body; a stream whose input is
// used up while zlib still holds output past a full buffer must still come out whole, whatever
// the encoding, the level and the size of the network's pieces.
TEST(DecoderTest, BodiesAroundEachMultipleOfTheOutputBufferComeOutWhole) {
    constexpr size_t kBuffer = 256 * 1024;   // the decoder's output buffer
    std::string text;
    for (int line = 0; text.size() < 3 * kBuffer; ++line)
        text += "line " + std::to_string(line * 7919 % 1000) + " of a body that compresses well\n";
    const struct {
        const char* encoding;
        int window_bits;
    } encodings[] = {{"gzip", 31}, {"deflate", 15}, {"deflate", -15}};
    for (const size_t multiple : {kBuffer, 2 * kBuffer})
        for (size_t size = multiple - 32; size <= multiple + 512; size += 12) {
            const std::string plain = text.substr(0, size);
            for (const auto& e : encodings)
                for (const int level : {1, 6, 9}) {
                    const std::string encoded = compress(plain, e.window_bits, level);
                    for (const size_t piece : {size_t{0}, size_t{1000}, size_t{16384}}) {
                        SCOPED_TRACE(testing::Message() << e.encoding << " (window bits " << e.window_bits
                                                        << ") level " << level << ", " << size
                                                        << " bytes in pieces of " << piece);
                        std::string out;
                        ASSERT_NO_THROW(out = decode(e.encoding, encoded, piece));
                        ASSERT_EQ(out.size(), plain.size());
                        ASSERT_TRUE(out == plain);
                    }
                }
        }
}
VANTEO_IN_GROUP(DecoderTest, BodiesAroundEachMultipleOfTheOutputBufferComeOutWhole, slow);

TEST(DecoderTest, RefusesWhatDoesNotDecodeOrEndsEarly) {
    EXPECT_THROW_MSG(vanteo::http::ContentDecoder("br"), Error, "which was not asked for");
    const auto sink = [](std::string_view) {};
    vanteo::http::ContentDecoder corrupt("gzip");
    EXPECT_THROW_MSG(corrupt.feed("not gzip at all", sink), Error, "does not decode");
    const std::string gzipped = compress("whole", 31);
    vanteo::http::ContentDecoder cut("gzip");
    cut.feed(std::string_view(gzipped).substr(0, gzipped.size() - 1), sink);
    EXPECT_THROW_MSG(cut.finish(), Error, "ended early");
    vanteo::http::ContentDecoder empty("gzip");   // an empty body has no stream to end
    EXPECT_NO_THROW(empty.finish());
}

class ClientTest : public testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.status = 308;   // the ordinary client follows every kind
            res.set_header("Location", left > 0 ? "/hop/" + std::to_string(left - 1) : std::string("/text"));
        });
        r.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10000, 'z'), "text/plain; charset=utf-8");
        });
        r.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            server.stall();
            res.set_content("late", "text/plain");
        });
        // A byte every twentieth of a second, well within the stall limit, until the body has taken
        // twice that limit.
        r.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            const auto end = std::chrono::steady_clock::now() + 2 * kStallLimit;
            res.set_chunked_content_provider("application/octet-stream", [this, end](size_t, httplib::DataSink& sink) {
                if (std::chrono::steady_clock::now() >= end) {
                    sink.done();
                    return true;
                }
                server.stall(std::chrono::milliseconds(50));
                return sink.write("x", 1);
            });
        });
        // The status asked for, with a Location when asked, and a body of its own.
        r.Get(R"(/status/(\d+)(/located)?)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (req.matches[2].matched) res.set_header("Location", "/text");
            res.set_content("its own body", "text/plain");
        });
        r.Get("/megabyte", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(std::size_t{1} << 20, 'b'), "application/octet-stream");
        });
        r.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "ftp://127.0.0.1/x");
        });
        server.start();
        context.ca_file = vanteo::test::shared_ca();
    }
    static constexpr std::chrono::seconds kStallLimit{1};
    TestServer server;
    Context context;
    Options options;
};

TEST_F(ClientTest, FollowsRedirectsUpToItsLimit) {
    EXPECT_EQ(vanteo::http::get(server.base_url() + "/hop/29", context, options).body.size(), 10000u);
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/hop/30", context, options), Error, "more than 30 redirects");
    // A failure names the address it was asked for, whichever hop failed.
    try {
        vanteo::http::get(server.base_url() + "/hop/30", context, options);
    } catch (const Error& e) {
        EXPECT_EQ(e.address(), server.base_url() + "/hop/30");
    }
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/to-ftp", context, options), Error, "not http or https");
}

TEST_F(ClientTest, FollowsEveryRedirectThatNamesWhereToButNotModified) {
    const struct {
        const char* path;
        long status;   // of the answer the client ends with
    } rows[] = {
        {"/status/300/located", 200}, {"/status/301/located", 200}, {"/status/302/located", 200},
        {"/status/303/located", 200}, {"/status/307/located", 200}, {"/status/308/located", 200},
        {"/status/399/located", 200},
        // "Not modified" names no other place, whatever it carries.
        {"/status/304/located", 304},
        // Without a Location there is nowhere to go: the answer is the redirect's own.
        {"/status/302", 302}, {"/status/301", 301},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto response = vanteo::http::get(server.base_url() + row.path, context, options);
        EXPECT_EQ(response.head.status, row.status);
        if (row.status == 200) {
            EXPECT_EQ(response.body, std::string(10000, 'z'));
        }
        if (row.status == 301 || row.status == 302) {
            EXPECT_EQ(response.body, "its own body");
        }
    }
}

// A body held whole may be as large as its limit, counted over all its pieces, and no larger.
TEST_F(ClientTest, HeldBodyStopsAtItsLimit) {
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    options.max_held_body = kMegabyte;
    EXPECT_EQ(vanteo::http::get(server.base_url() + "/megabyte", context, options).body.size(), kMegabyte);
    options.max_held_body = kMegabyte - 1;
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/megabyte", context, options), Error,
                     "body larger than " + std::to_string(kMegabyte - 1) + " bytes");
}

TEST_F(ClientTest, SilentPeerIsGivenUpButASlowOneIsNot) {
    context.limits.stall_time = kStallLimit;
    // The silent peer answers only once the test has ended.
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/silent", context, options), Error, "too slow");
    // The trickle keeps it moving, though the whole takes longer than the stall limit.
    const std::string body = vanteo::http::get(server.base_url() + "/trickle", context, options).body;
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(body, std::string(body.size(), 'x'));
}

TEST_F(ClientTest, UndoesCompressionAndReportsTheHead) {
    // The test server compresses text when asked to.
    const auto response = vanteo::http::get(server.base_url() + "/text", context, options);
    EXPECT_EQ(response.head.status, 200);
    EXPECT_EQ(response.head.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, std::string(10000, 'z'));
}

// Untrusted peers are refused in trust_test.cpp, by every kind of request.
TEST_F(ClientTest, RefusesOtherSchemes) {
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "", "no scheme"})
        EXPECT_THROW_MSG(vanteo::http::get(address, context, options), Error, "only http and https");
}

}  // namespace

namespace {

// An option that libcurl refuses ends the request with a failure that names it: libcurl leaves such an
// option unset or as it was, and the transfer would run with another value than the one asked for.
TEST(OptionTest, RefusedOptionIsAFailureThatNamesIt) {
    const struct {
        const char* why;
        std::string address;
        long stall_bytes;
        const char* refused;
    } cases[] = {
        // No address would be left to fetch, and the failure would say only that none was set.
        {"an address longer than libcurl takes (8,000,000 characters), as a service may name one",
         "https://127.0.0.1:9/" + std::string(8000000, 'a'), 1, "CURLOPT_URL"},
        // The stall limit would be dropped: a silent peer would hold the window for ever.
        {"a stall limit below zero", "https://127.0.0.1:9/", -1, "CURLOPT_LOW_SPEED_LIMIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Context context;
        context.limits.stall_bytes = c.stall_bytes;
        EXPECT_THROW_MSG(vanteo::http::get(c.address, context, Options{}), Error, std::string("libcurl refuses ") + c.refused);
    }
}

// A body held whole must arrive whole within its total time, however it trickles. The server never
// ends the body before the test lets it (or half a minute has passed, so that a client without the
// limit ends too, and fails the test instead of hanging it).
class TotalTimeTest : public testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (server.stall(std::chrono::milliseconds(20)) || offset >= 1500) {
                    ended = true;
                    sink.done();
                    return true;
                }
                return sink.write("x", 1);
            });
        });
        // Each hop takes a tenth of a second, and leads on for ever.
        r.Get(R"(/slowly/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            server.stall(std::chrono::milliseconds(100));
            res.set_redirect("/slowly/" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
        });
        server.start();
        context.ca_file = vanteo::test::shared_ca();
    }
    TestServer server;
    Context context;
    Options options;
    std::atomic<bool> ended{false};
};

TEST_F(TotalTimeTest, HeldBodyFailsOnceItsTimeIsUpThoughThePeerStillSends) {
    context.limits.held_body_time = std::chrono::milliseconds(300);
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/trickle", context, options), Error,
                     "not arrived whole within 300 ms");
    EXPECT_FALSE(ended) << "the body ended before the request gave up";
}

TEST_F(TotalTimeTest, RedirectHopsShareOneTime) {
    // Thirty hops of a tenth of a second each: each within the limit, all of them far past it.
    context.limits.held_body_time = std::chrono::milliseconds(1000);
    EXPECT_THROW_MSG(vanteo::http::get(server.base_url() + "/slowly/0", context, options), Error,
                     "not arrived whole within 1000 ms");
}

}  // namespace

namespace {

// The caller's turns while a request waits, by a clock the test owns: the server holds its answer
// until the client has been given what the test looks for, or 20 s have passed, so that a client
// without turns ends too and fails the test instead of hanging it.
class WaitingTest : public testing::Test {
protected:
    static constexpr std::size_t kLength = 200000, kHalf = kLength / 2;
    static constexpr std::chrono::milliseconds kInterval{50};

    void SetUp() override {
        auto& r = server.routes();
        r.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            hold.pass();
            res.set_content("late", "text/plain");
        });
        // Half the body, then nothing until the test has seen it arrive.
        r.Get("/half", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kLength, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset == kHalf) hold.pass();
                                         const size_t end = offset < kHalf ? kHalf : kLength;
                                         const std::string piece(std::min(length, end - offset), 'h');
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // A redirect whose own body, longer than the answer, stops midway until the client has had a turn.
        r.Get("/to-half", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/half");
            res.set_content_provider(3 * kHalf, "application/octet-stream",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset == 2 * kHalf) redirect_hold.pass();
                                         const size_t end = offset < 2 * kHalf ? 2 * kHalf : 3 * kHalf;
                                         const std::string piece(std::min(length, end - offset), 'r');
                                         return sink.write(piece.data(), piece.size());
                                     });
        });
        // As fast as the loopback carries it: far more pieces than libcurl reads before it hands back control.
        r.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kFast, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'f');
                return sink.write(chunk.data(), std::min({length, chunk.size(), kFast - offset}));
            });
        });
        server.start();
        context.ca_file = vanteo::test::shared_ca();
        context.turns.interval = kInterval;
        context.turns.clock = &clock;
    }
    // A handler still held would keep the server's stop waiting.
    void TearDown() override {
        hold.open();
        redirect_hold.open();
    }

    static constexpr std::size_t kFast = std::size_t{16} << 20;
    vanteo::test::Gate hold, redirect_hold;
    TestServer server;
    vanteo::test::SimulatedClock clock;
    Context context;
    Options options;
};

// Every turn comes one interval after the one before, by the clock, while nothing arrives: neither
// later (a client that waits longer for its peer) nor sooner (one that turns whenever it wakes).
TEST_F(WaitingTest, TurnsComeEveryIntervalWhileThePeerIsSilent) {
    hold.arm();
    // The turns until the server holds the request and three have come; then it is let go.
    std::vector<std::chrono::milliseconds> turns;
    bool opened = false;
    const auto began = clock.passed();
    options.progress = [&](const vanteo::http::ResponseProgress& progress) {
        if (opened) return;   // the answer may be arriving
        // Nothing has arrived: no length, nothing received.
        EXPECT_EQ(progress.received, 0u);
        EXPECT_FALSE(progress.length.has_value());
    };
    context.turns.take = [&] {
        if (opened) return;
        turns.push_back(clock.passed() - began);
        if (turns.size() >= 3 && hold.requests() == 1) {
            opened = true;
            hold.open();
        }
    };
    EXPECT_EQ(vanteo::http::get(server.base_url() + "/silent", context, options).body, "late");
    ASSERT_GE(turns.size(), 3u);
    for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i], (i + 1) * kInterval) << "turn " << i;
}

// A body that arrives faster than libcurl hands back control (it reads up to a hundred times before
// it does) still gives each turn when it is due: between two of its pieces, not once libcurl returns.
TEST_F(WaitingTest, TurnsComeBetweenThePiecesOfAFastBody) {
    // Time passes while every eighth piece is written, as on a slow disk.
    struct Pieces : vanteo::http::Sink {
        explicit Pieces(vanteo::test::SimulatedClock& c) : clock(c) {}
        void body(std::string_view) override {
            if (++count % 8 == 0) {
                clock.advance(kInterval);
                passed_at.push_back(count);
            }
        }
        vanteo::test::SimulatedClock& clock;
        std::size_t count = 0;
        std::vector<std::size_t> passed_at;
    } pieces(clock);
    std::vector<std::size_t> turned_at;
    std::vector<std::chrono::milliseconds> times;
    context.turns.take = [&] {
        turned_at.push_back(pieces.count);
        times.push_back(clock.passed());
    };
    vanteo::http::get(server.base_url() + "/fast", context, options, pieces);
    ASSERT_GT(pieces.passed_at.size(), 10u);
    for (const std::size_t piece : pieces.passed_at)
        EXPECT_NE(std::find(turned_at.begin(), turned_at.end(), piece), turned_at.end())
            << "no turn right after piece " << piece << ", when the interval had passed";
    // Nor a turn sooner than due, at a piece of its own.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], kInterval) << "turn " << i;
}

// A turn runs inside its request, with libcurl's callbacks on the stack and the run's connection
// cache in use: a request it starts is refused, saying why, and the request it interrupted goes on.
TEST_F(WaitingTest, ARequestStartedFromATurnIsRefused) {
    hold.arm();
    std::string refused;
    context.turns.take = [&] {
        if (refused.empty()) {
            try {
                vanteo::http::get(server.base_url() + "/silent", Context{context.ca_file}, options);
                refused = "it was made";
            } catch (const std::logic_error& e) {
                refused = e.what();
            }
        }
        if (hold.requests() == 1) hold.open();
    };
    EXPECT_EQ(vanteo::http::get(server.base_url() + "/silent", context, options).body, "late");
    EXPECT_NE(refused.find("started while another one ran"), std::string::npos) << refused;
}

// What arrived of the answer and what its head announced; a redirect's own body is no part of it.
TEST_F(WaitingTest, TurnsTellHowFarTheAnswerHasCome) {
    for (const char* path : {"/half", "/to-half"}) {
        SCOPED_TRACE(path);
        hold.arm();
        redirect_hold.arm();
        bool saw_half = false;
        context.turns.take = [&] { redirect_hold.open(); };
        options.progress = [&](const vanteo::http::ResponseProgress& progress) {
            if (progress.length) {
                EXPECT_EQ(*progress.length, kLength);
            }
            // Once the server lets the rest go, any turn may see more of it.
            if (saw_half) return;
            EXPECT_LE(progress.received, kHalf);
            if (progress.received == kHalf && progress.length == kLength) {
                saw_half = true;
                hold.open();
            }
        };
        EXPECT_EQ(vanteo::http::get(server.base_url() + path, context, options).body, std::string(kLength, 'h'));
        EXPECT_TRUE(saw_half);
    }
}

// A turn that throws ends the request at once, with what it threw, whatever the peer is doing.
TEST_F(WaitingTest, WhatATurnThrowsEndsTheRequest) {
    struct Stop {};
    for (const char* path : {"/silent", "/half"}) {
        SCOPED_TRACE(path);
        hold.arm();
        // Thrown once the server holds the request: a request it has not met yet could take the
        // next round's hold.
        const int before = hold.requests();
        int turns = 0;
        context.turns.take = [&] {
            if (hold.requests() == before) return;
            ++turns;
            throw Stop{};
        };
        EXPECT_THROW(vanteo::http::get(server.base_url() + path, context, options), Stop);
        EXPECT_EQ(turns, 1);
    }
}

}  // namespace
