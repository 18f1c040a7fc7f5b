#include "analysis/link.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Share-text chatter: Chinese with ASCII dates, hashtags and words; "h"s, "http"s, ":" and "/"
// that start no link.
constexpr std::string_view kChatter =
    "5/21 18:30 今天去海边拍了日落，风有点大但是真的很美。#旅行 #日常 #vlog 哈哈哈hhhh "
    "评论区说的那家店我也去过，老板人超好，推荐大家试试他家的招牌菜！"
    "有人问网址是不是http开头的，其实直接复制整段话打开App就行。";
constexpr std::string_view kLink = "https://v.example.com/AbC12xYz/";
constexpr std::string_view kShareTail = " 复制此链接，打开App，直接观看视频！";

// Whole sentences, so that no character is cut, then spaces up to exactly the size.
std::string chatter(std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + kChatter.size() <= size) text += kChatter;
    return text.append(size - text.size(), ' ');
}

// ASCII pattern repeated and cut at exactly the size.
std::string repeated(std::string_view pattern, std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + pattern.size() <= size) text += pattern;
    return text.append(pattern.substr(0, size - text.size()));
}

// A paste of the size whose one link sits near its end.
std::string share_paste(std::size_t size) {
    const std::size_t tail = kLink.size() + kShareTail.size();
    return chatter(size - tail) + std::string(kLink) + std::string(kShareTail);
}

// "https://" and link characters up to the size; the last `dots` of them are a run of ".".
std::string long_link(std::size_t size, std::size_t dots) {
    const std::string scheme = "https://";
    std::string text = scheme + repeated("a1/b-c_d%e=f&g~h", size - scheme.size() - dots);
    text.back() = 'z';  // the link proper ends on a character a link may end with
    return text + std::string(dots, '.');
}

// Times extract_link on the text after checking, once, that it finds what it should.
void run(benchmark::State& state, const std::string& text, std::size_t expected_length) {
    const auto first = vanteo::analysis::extract_link(text);
    const std::size_t found = first ? first->size() : 0;
    if (found != expected_length) {
        state.SkipWithError("extract_link found the wrong link");
        return;
    }
    for (auto _ : state) {
        auto link = vanteo::analysis::extract_link(text);
        benchmark::DoNotOptimize(link);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void share_paste_64KiB(benchmark::State& state) {
    run(state, share_paste(64 * kKiB), kLink.size());
}

void long_link_1MiB(benchmark::State& state) {
    run(state, long_link(kMiB, 0), kMiB);
}

// The greedy run swallows the dots and must give every one of them back.
void long_link_1MiB_trailing_dots(benchmark::State& state) {
    constexpr std::size_t dots = 256 * kKiB;
    run(state, long_link(kMiB, dots), kMiB - dots);
}

void no_link_1MiB(benchmark::State& state) {
    run(state, chatter(kMiB), 0);
}

}  // namespace

BENCHMARK(share_paste_64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(long_link_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(long_link_1MiB_trailing_dots)->Unit(benchmark::kMicrosecond);
BENCHMARK(no_link_1MiB)->Unit(benchmark::kMicrosecond);
