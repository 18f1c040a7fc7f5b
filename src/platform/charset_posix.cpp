#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>

namespace vanteo::charset::detail {

std::string decode(std::string_view bytes, std::string_view charset) {
    const std::string name(charset);
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return repair_utf8(bytes);
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer{cd};

    std::string out;
    char buffer[16384];
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* write = buffer;
        size_t out_left = sizeof buffer;
        const size_t done = iconv(cd, &in, &in_left, &write, &out_left);
        out.append(buffer, static_cast<size_t>(write - buffer));
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An undecodable byte (EILSEQ) or a sequence cut off at the end (EINVAL).
        out.append("\xEF\xBF\xBD");
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* write = buffer;
    size_t out_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &write, &out_left);
    out.append(buffer, static_cast<size_t>(write - buffer));
    // glibc writes what its UCS-4 and UTF-8 decoders let through, code points past U+10FFFF among
    // them, as byte sequences that are no UTF-8.
    return repair_utf8(out);
}

}  // namespace vanteo::charset::detail
