#pragma once

#include <string>

namespace vanteo {

/// The addresses and trust built into the program.
struct Settings {
    std::string service_prefix;   // the link is appended to it
    std::string notice_address;   // empty: no notice is asked for
    std::string ca_file;          // empty: the system's trust store
};

}  // namespace vanteo
