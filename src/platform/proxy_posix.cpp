#include "platform/proxy.h"

namespace vanteo::proxy {

// libcurl reads the proxy environment variables itself.
std::optional<std::string> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace vanteo::proxy
