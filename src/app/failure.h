#pragma once

// How a failure is reported: plain words for what failed, the technical report, and where they go.
#include "app/stage.h"

#include <exception>
#include <string>

class wxWindow;

namespace vanteo {

/// Plain words, in Chinese, for what failed: what a user can act on, before the technical report.
std::string what_failed(Stage stage, std::exception_ptr failure);

/// The technical report: the failure's type and text.
std::string technical_report(std::exception_ptr failure);

/// Writes the technical report to the standard error stream; where no one reads that stream, shows
/// it in a message box too, under what_failed(), owned by `owner`, returning once it is closed.
void report_failure(Stage stage, std::exception_ptr failure, wxWindow* owner = nullptr);

}  // namespace vanteo
