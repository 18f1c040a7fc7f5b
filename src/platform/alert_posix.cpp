#include "platform/alert.h"

namespace vanteo::platform {

// A terminal, a file or a pipe, or a desktop's launcher that hands the stream to a log or the
// journal: a report on it is read.
void alert_if_unread(const std::string&, const std::string&, void*) {}

}  // namespace vanteo::platform
