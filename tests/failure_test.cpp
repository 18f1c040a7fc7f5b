// What a report tells a user who cannot read the error stream: plain words for what failed.
#include "analysis/answer.h"
#include "app/failure.h"
#include "platform/http.h"
#include "platform/self.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using vanteo::Stage;

// Checks the wording a user gets for a failure by handing what_failed a stage of the work together
// with a stored exception. One table pairs the two with the words the result must begin with. Some
// exceptions are built and wrapped directly, while others are caught from Answer itself, so those
// rows follow whatever type it throws. The same type can need different words at different stages,
// so neither input decides the result alone.
template <typename Failure>
std::exception_ptr failure(Failure f) {
    return std::make_exception_ptr(std::move(f));
}

// What reading the answer's cover throws when the answer names a number there.
std::exception_ptr cover_not_text() {
    // The try spans both the construction and the cover() call, so a throw from either ends up in
    // the returned pointer.
    try {
        vanteo::analysis::Answer(R"({"code": 200, "cover": 5})").cover();
    } catch (...) {
        // The pointer keeps the exception alive after this handler ends, so the table can hold it.
        return std::current_exception();
    }
    return nullptr;
}

// Only the constructor runs here, so the exception has to come from reading the text, before any
// field is asked for.
std::exception_ptr not_json() {
    try {
        vanteo::analysis::Answer answer("not JSON");
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(FailureTest, PlainWordsNameWhatFailed) {
    using vanteo::http::Error;
    const struct {
        const char* why;
        Stage stage;
        std::exception_ptr failure;
        std::string words;
    } cases[] = {
        {"the notice at start", Stage::start, failure(Error("Could not connect", "https://code.example/notice")),
         "无法获取启动通知"},
        {"the service unreachable", Stage::service,
         failure(Error("Could not connect", "https://parse.example/video/?url=https%3A%2F%2Fv.example")),
         "无法连接视频解析服务"},
        {"the cover host unreachable", Stage::cover, failure(Error("Could not connect", "https://c.example/a.png")),
         "无法获取视频封面"},
        {"the cover's error status", Stage::cover, failure(Error("cover answered with status 404")),
         "无法获取视频封面"},
        {"an answer that is not JSON", Stage::service, not_json(), "视频解析服务的回答无法读取"},
        {"an answer nested too deep", Stage::service,
         failure(vanteo::analysis::UnreadableAnswer("answer nested deeper than 512 levels")),
         "视频解析服务的回答无法读取"},
        {"an answer whose cover is no text", Stage::cover, cover_not_text(), "视频解析服务的回答无法读取"},
        {"a cover that is not a picture", Stage::cover, failure(std::runtime_error("the cover is not a picture")),
         "视频封面无法显示"},
        {"a file that cannot be written", Stage::download,
         failure(std::system_error(std::make_error_code(std::errc::permission_denied), "cannot create a file in")),
         "文件无法写入这个文件夹：\n" + vanteo::platform::program_folder().u8string()},
        {"a download cut off", Stage::download, failure(Error("Failure when receiving data", "https://m.example/v")),
         "文件下载失败"},
        {"a download's error status", Stage::download, failure(std::runtime_error("download answered with status 404")),
         "文件下载失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string words = vanteo::what_failed(c.stage, c.failure);
        // Searching backwards from position 0 can match only at index 0, so this is a prefix test:
        // 0 when the report starts with c.words, npos otherwise. Further text after those words is
        // allowed.
        EXPECT_EQ(words.rfind(c.words, 0), 0u) << words;
    }
    EXPECT_EQ(vanteo::technical_report(failure(Error("Could not connect"))),
              "vanteo: vanteo::http::Error: Could not connect");
}

}  // namespace
