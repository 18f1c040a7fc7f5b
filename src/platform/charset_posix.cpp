/*
 * Runs the bytes through iconv in rounds, each filling one fixed buffer that is then added to the
 * result. iconv moves the input pointer and count itself, so a round resumes where the last one
 * stopped.
 */
#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace vanteo::charset::detail {

std::optional<std::string> decode(std::string_view bytes, const Legacy& charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Closes the descriptor on every way out, also when growing the string throws.
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer{cd};

    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    const auto buffer = std::make_unique<char[]>(16384);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    const auto drain = [&](char** from, size_t* from_left) {
        char* write = buffer.get();
        size_t out_left = 16384;
        const size_t done = iconv(cd, from, from_left, &write, &out_left);
        out.append(buffer.get(), static_cast<size_t>(write - buffer.get()));
        return done;
    };
    while (in_left > 0) {
        if (drain(&in, &in_left) != static_cast<size_t>(-1)) break;
        // The buffer was full; drain() has emptied it already, so the next round simply goes on.
        if (errno == E2BIG) continue;
        // An undecodable byte (EILSEQ) or a sequence cut off at the end (EINVAL): one U+FFFD for
        // its first byte, and on with the next.
        out.append("\xEF\xBF\xBD");
        ++in;
        --in_left;
        // Puts the converter back in its initial state, so that the next byte starts afresh.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Null input makes iconv write out what it may still hold back.
    while (drain(nullptr, nullptr) == static_cast<size_t>(-1) && errno == E2BIG) {
    }
    return out;
}

}  // namespace vanteo::charset::detail
