#pragma once

#include "app/settings.h"

#include <exception>
#include <string>

class wxWindow;

namespace vanteo {

/// What the program was doing when a failure ended it.
enum class Stage {
    start,      // asking for the notice, before the window appears
    analysis,   // a press on 解析视频
    download,   // a press on one of the download buttons
    other,
};

/// Plain words, in Chinese, for what failed: what a user can act on, before the technical report.
std::string what_failed(Stage stage, std::exception_ptr failure, const Settings& settings);

/// The technical report: the failure's type and text.
std::string technical_report(std::exception_ptr failure);

/// Writes the technical report to the standard error stream; where no one reads that stream, shows
/// it in a message box too, under what_failed(), owned by `owner`, returning once it is closed.
void report_failure(Stage stage, std::exception_ptr failure, const Settings& settings, wxWindow* owner = nullptr);

}  // namespace vanteo
