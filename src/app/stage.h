#pragma once

namespace vanteo {

/// What the program is doing, as its steps say when they begin: what a failure is reported as, and
/// what the taskbar button shows of a press's wait.
enum class Stage {
    start,      // asking for the notice, before the window appears
    service,    // 解析视频: asking the video-parsing service and reading its answer
    cover,      // 解析视频: fetching the answer's cover and showing it
    download,   // a press on one of the download buttons
    other,
};

}  // namespace vanteo
