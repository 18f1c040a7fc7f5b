/*
 * Reads, writes and repairs UTF-8. next() and repair() both let sequence_length() judge what is
 * well-formed, so they agree on where replacements go: one bad byte gives one U+FFFD, and reading
 * resumes at the byte after it. append() goes the other way and picks the number of bytes from the
 * code point's value.
 */
#include "platform/utf8.h"

namespace vanteo::utf8 {
namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of `s`, or 0 when it is ill-formed. The ranges
// of the second byte rule out overlong forms, surrogates and values past U+10FFFF.
std::size_t sequence_length(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // The first byte is read unconditionally, so `s` must not be empty; for next() this means `at`
    // must lie before the end of the text.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else return 0;
    // The size is tested first, so a sequence cut off by the end of the text counts as ill-formed
    // and nothing is read past it.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

char32_t next(std::string_view text, std::size_t& at) {
    const std::string_view rest = text.substr(at);
    const std::size_t length = sequence_length(rest);
    if (length == 0) {
        // Moving by one byte lets the following bytes be judged afresh: ED A0 80, an encoded
        // surrogate, gives three replacements.
        ++at;
        return kReplacement;
    }
    at += length;
    // Without the step through unsigned char, a signed char of 0x80 or more would be sign-extended
    // and spoil the shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(rest[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        // E5 B0 8F gives 0x5000 | 0xC00 | 0x0F, which is U+5C0F.
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string repair(std::string_view bytes) {
    std::string out;
    // Only a first guess: each bad byte grows to three, so the result can be longer than the
    // input.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // Runs of ASCII are the common case in JSON; copy them whole.
        std::size_t ascii = 0;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
        out.append(bytes.substr(0, ascii));
        bytes.remove_prefix(ascii);
        // sequence_length() needs at least one byte, and the ASCII run may have used up the text.
        if (bytes.empty()) break;
        const std::size_t length = sequence_length(bytes);
        if (length == 0) {
            out.append(kReplacementBytes);
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace vanteo::utf8
