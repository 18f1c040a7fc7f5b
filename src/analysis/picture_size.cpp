#include "analysis/picture_size.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

// Each reader below follows wxWidgets 3.2's decoder for its format (src/common/imag*.cpp and the
// libraries they call) up to the point where it allocates, and reads what that decoder would
// read, however odd. Where the decoder would fail, or would read memory it never wrote, the
// reader gives up: such a picture is refused rather than guessed at.

namespace vanteo::analysis {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr u64 kMax = std::numeric_limits<u64>::max();

// Saturating, so that an absurd size still compares as too large.
u64 times(u64 a, u64 b) { return a != 0 && b > kMax / a ? kMax : a * b; }
u64 plus(u64 a, u64 b) { return b > kMax - a ? kMax : a + b; }

i64 signed16(u64 v) { return v >= 0x8000 ? static_cast<i64>(v) - 0x10000 : static_cast<i64>(v); }
i64 signed32(u64 v) { return v >= 0x80000000 ? static_cast<i64>(v) - 0x100000000 : static_cast<i64>(v); }
u64 magnitude(i64 v) { return v < 0 ? static_cast<u64>(-v) : static_cast<u64>(v); }

unsigned byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

// Reads numbers at a position that moves on. A read past the end gives 0 and spoils the cursor,
// so a reader checks ok() once after a run of reads.
class Cursor {
public:
    explicit Cursor(std::string_view bytes, u64 at = 0) : bytes_(bytes), at_(at) {}

    bool ok() const { return ok_; }
    u64 at() const { return at_; }
    u64 left() const { return at_ < bytes_.size() ? bytes_.size() - at_ : 0; }
    void seek(u64 at) { at_ = at; }
    void skip(u64 count) {
        if (count > left()) ok_ = false;
        at_ = count > left() ? bytes_.size() : at_ + count;
    }
    /// Moves past `text` when the bytes here are `text`; never spoils the cursor.
    bool take(std::string_view text) {
        if (left() < text.size() || bytes_.compare(at_, text.size(), text) != 0) return false;
        at_ += text.size();
        return true;
    }

    unsigned byte() { return static_cast<unsigned>(number(1, true)); }
    u64 le16() { return number(2, true); }
    u64 le32() { return number(4, true); }
    u64 be16() { return number(2, false); }
    u64 be32() { return number(4, false); }

private:
    u64 number(unsigned width, bool little) {
        if (width > left()) {
            ok_ = false;
            at_ = bytes_.size();
            return 0;
        }
        u64 value = 0;
        for (unsigned i = 0; i < width; ++i) {
            const u64 b = byte_at(bytes_, at_ + i);
            value |= b << (8 * (little ? i : width - 1 - i));
        }
        at_ += width;
        return value;
    }

    std::string_view bytes_;
    u64 at_;
    bool ok_ = true;
};

// The size, added up frame by frame as a decoder allocates.
struct Tally {
    void frame(u64 width, u64 height, u64 buffers) {
        ++size.frames;
        side(width, height);
        size.pixels = plus(size.pixels, times(times(width, height), buffers));
    }
    void side(u64 width, u64 height) {
        size.width = std::max(size.width, width);
        size.height = std::max(size.height, height);
    }
    void add(const DeclaredSize& more) {
        size.frames = plus(size.frames, more.frames);
        side(more.width, more.height);
        size.pixels = plus(size.pixels, more.pixels);
    }
    bool over() const { return !within_bound(size); }
    DeclaredSize size;
};

DeclaredSize one_frame(u64 width, u64 height, u64 buffers) {
    Tally tally;
    tally.frame(width, height, buffers);
    return tally.size;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// wx decodes into the picture straight, unless the PNG has alpha: then into an RGBA copy first.
// Transparency is known only from a tRNS chunk before the data; past a few chunks, assume it.
bool png_has_alpha(std::string_view bytes, unsigned colour_type) {
    if (colour_type & 4) return true;
    Cursor c(bytes, 33);
    for (int chunk = 0; chunk < 64; ++chunk) {
        const u64 length = c.be32();
        if (c.take("IDAT")) return false;
        if (c.take("tRNS")) return true;
        c.skip(4);
        c.skip(plus(length, 4));
        if (!c.ok()) return true;
    }
    return true;
}

// libpng takes the size from IHDR, which must come first. An APNG's other frames are never
// decoded: wx reads the default picture only.
std::optional<DeclaredSize> png(std::string_view bytes) {
    Cursor c(bytes);
    if (!c.take(kPngSignature) || c.be32() != 13 || !c.take("IHDR")) return std::nullopt;
    const u64 width = c.be32(), height = c.be32();
    c.byte();
    const unsigned colour_type = c.byte();
    if (!c.ok() || width == 0 || height == 0) return std::nullopt;
    return one_frame(width, height, png_has_alpha(bytes, colour_type) ? 2 : 1);
}

// A BITMAPCOREHEADER (12 bytes) has 16-bit sides, every later header 32-bit ones.
struct DibSides {
    i64 width, height;
};
std::optional<DibSides> dib_sides(Cursor& c) {
    const u64 header = c.le32();
    DibSides sides{};
    if (header == 12) {
        sides.width = signed16(c.le16());
        sides.height = signed16(c.le16());
    } else {
        sides.width = signed32(c.le32());
        sides.height = signed32(c.le32());
    }
    if (!c.ok()) return std::nullopt;
    return sides;
}

// A negative height is a top-down bitmap of that many rows.
std::optional<DeclaredSize> bmp(std::string_view bytes) {
    Cursor c(bytes);
    if (!c.take("BM")) return std::nullopt;
    c.skip(12);
    const auto sides = dib_sides(c);
    if (!sides || sides->width <= 0 || sides->height == 0) return std::nullopt;
    return one_frame(magnitude(sides->width), magnitude(sides->height), 1);
}

// The entry wx's icon decoder picks (the widest, then the one of most colours, later ones winning
// ties), decoded from the directory at `base`: an embedded PNG, or a DIB of twice the icon's
// height whose halves are decoded as the picture and its mask. The directory's own size bytes are
// not what is decoded.
std::optional<DeclaredSize> icon(std::string_view bytes, u64 base) {
    Cursor c(bytes, base);
    c.skip(4);
    const u64 count = c.le16();
    if (!c.ok() || count == 0 || c.left() / 16 < count) return std::nullopt;
    u64 widest = 0, most_colours = 0, offset = 0;
    for (u64 i = 0; i < count; ++i) {
        const u64 width = c.byte();
        c.byte();
        u64 colours = c.byte();
        c.skip(9);
        const u64 entry_offset = c.le32();
        const u64 real_width = width == 0 ? 256 : width;
        if (real_width >= widest) {
            if (colours == 0) colours = 255;
            if (colours >= most_colours) {
                widest = real_width;
                most_colours = colours;
                offset = entry_offset;
            }
        }
    }
    if (!c.ok()) return std::nullopt;

    // wx looks for PNG's signature only with all of it there.
    const u64 image = base + offset;
    if (image > bytes.size() || bytes.size() - image < kPngSignature.size()) return std::nullopt;
    if (bytes.compare(image, kPngSignature.size(), kPngSignature) == 0) return png(bytes.substr(image));
    Cursor dib(bytes, image);
    auto sides = dib_sides(dib);
    if (!sides) return std::nullopt;
    sides->height /= 2;
    if (sides->width <= 0 || sides->height == 0) return std::nullopt;
    return one_frame(magnitude(sides->width), magnitude(sides->height), 2);
}

// wx's cursor decoder walks the RIFF chunks by their lengths, except after a frame: it goes on from
// wherever decoding that frame left the stream, which a crafted frame can place anywhere after its
// start. So each "icon" in the file may begin a frame, and all of them are counted. Before any
// frame, it reserves room for the steps and frames its "anih" header names.
std::optional<DeclaredSize> ani(std::string_view bytes) {
    if (bytes.substr(0, 4) != "RIFF") return std::nullopt;
    u64 reserved = 0;
    for (auto at = bytes.find("anih", 4); at != std::string_view::npos; at = bytes.find("anih", at + 1)) {
        Cursor c(bytes, at + 4);
        const u64 length = c.le32();
        c.skip(4);
        const u64 frames = c.le32(), steps = c.le32();
        if (c.ok() && (length == 35 || length == 36) && c.left() >= 24)
            reserved = std::max({reserved, frames, steps});
    }
    Tally tally;
    for (auto at = bytes.find("icon", 4); at != std::string_view::npos; at = bytes.find("icon", at + 1)) {
        const auto frame = icon(bytes, at + 8);
        if (!frame) return std::nullopt;
        tally.add(*frame);
        if (tally.over()) break;
    }
    if (tally.size.frames == 0) return std::nullopt;
    tally.size.frames = std::max(tally.size.frames, reserved);
    return tally.size;
}

// libjpeg takes the size from the first frame header and reads on to the first scan. Segments are
// skipped by their lengths; bytes between segments are skipped as libjpeg skips them.
std::optional<DeclaredSize> jpeg(std::string_view bytes) {
    if (bytes.substr(0, 2) != "\xFF\xD8") return std::nullopt;
    const std::size_t n = bytes.size();
    std::size_t at = 2;
    u64 width = 0, height = 0;
    unsigned components = 0;
    bool framed = false, progressive = false;
    for (;;) {
        unsigned marker = 0;
        while (marker == 0) {   // FF 00 is no marker
            while (at < n && byte_at(bytes, at) != 0xFF) ++at;
            while (at < n && byte_at(bytes, at) == 0xFF) ++at;
            // At the end libjpeg makes up an end marker, and finds no picture.
            if (at >= n) return std::nullopt;
            marker = byte_at(bytes, at++);
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;   // markers without a length
        if (marker == 0xD8 || marker == 0xD9) return std::nullopt;
        if (n - at < 2) return std::nullopt;
        Cursor c(bytes, at);
        const u64 length = c.be16();
        if (length < 2 || length > n - at) return std::nullopt;

        const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
        if (frame_header) {
            // libjpeg decodes these kinds only, and stops at a second frame header.
            const bool decoded = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
            if (framed || !decoded || length < 8) return std::nullopt;
            c.byte();
            height = c.be16();
            width = c.be16();
            components = c.byte();
            if (width == 0 || height == 0 || components == 0) return std::nullopt;
            framed = true;
            progressive = marker == 0xC2 || marker == 0xCA;
        } else if (marker == 0xDA) {
            if (!framed || length < 3) return std::nullopt;
            const unsigned in_scan = c.byte();
            // A picture of several scans is held whole, as coefficients, before its first row is out.
            return one_frame(width, height, progressive || in_scan < components ? 2 : 1);
        } else {
            const bool skipped = marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
                                 (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
            if (!skipped) return std::nullopt;   // libjpeg stops at a marker it does not know
        }
        at += static_cast<std::size_t>(length);
    }
}

// How wx's GIF decoder follows one frame's LZW codes (wxGIFDecoder::dgif and getcode): up to the
// end code, a zero-length sub-block, the end of the bytes, or the frame's last pixel, whichever
// comes first, reading whole sub-blocks at a time. Where the stream then stands is where wx looks
// for the next block, so the codes are followed exactly; the pixels are only counted.
class GifFrame {
public:
    enum class Result { decoded, failed, unknowable };

    GifFrame(std::string_view bytes, std::size_t& at) : bytes_(bytes), at_(at) {}

    Result decode(u64 width, u64 height, bool interlaced, int bits) {
        constexpr int kAlphabet = 4096 + 1;
        std::vector<int> prefix(kAlphabet, 0);
        const int clear = 1 << bits, end = clear + 1;
        int code_bits = bits + 1, next = clear + 2, top = (1 << code_bits) - 1, last = -1, pass = 1;
        u64 x = 0, y = 0;
        // True once wx's decoder has filled the frame and stops.
        const auto advance = [&] {
            if (++x < width) return false;
            x = 0;
            if (!interlaced) return ++y >= height;
            y += pass <= 2 ? 8 : pass == 3 ? 4 : 2;
            while (y >= height) {
                switch (++pass) {
                    case 2: y = 4; break;
                    case 3: y = 2; break;
                    case 4: y = 1; break;
                    default: return true;
                }
            }
            return false;
        };
        for (;;) {
            const int read = code(code_bits, end);
            if (read == end) return Result::decoded;
            if (read == clear) {
                code_bits = bits + 1;
                next = clear + 2;
                top = (1 << code_bits) - 1;
                last = -1;
                continue;
            }
            int walk = read, length = 0;   // the string's length less one
            if (walk >= next) {
                // wx would follow table entries it never wrote.
                if (walk > next || last == -1) return Result::unknowable;
                walk = last;
                ++length;
            }
            while (walk > clear) {
                ++length;
                walk = prefix[walk];
                if (length >= kAlphabet) return Result::failed;
            }
            if (last != -1) {
                if (next > top) return Result::failed;   // a full table without a clear code
                prefix[next++] = last;
                if (next > top && code_bits < 12) top = (1 << ++code_bits) - 1;
            }
            for (int i = 0; i <= length; ++i)
                if (advance()) return Result::decoded;
            last = read;
        }
    }

private:
    int code(int bits, int end) {
        unsigned value = (last_byte_ >> (8 - rest_bits_)) & ((1u << bits) - 1);
        while (bits > rest_bits_) {
            if (rest_bytes_ == 0) {
                if (at_ >= bytes_.size()) return end;
                rest_bytes_ = byte_at(bytes_, at_++);
                if (rest_bytes_ == 0) return end;
                if (rest_bytes_ > bytes_.size() - at_) {
                    at_ = bytes_.size();
                    return end;
                }
                block_ = at_;
                at_ += rest_bytes_;
            }
            last_byte_ = byte_at(bytes_, block_++);
            value += (last_byte_ & ((1u << (bits - rest_bits_)) - 1)) << rest_bits_;
            --rest_bytes_;
            rest_bits_ += 8;
        }
        rest_bits_ -= bits;
        return static_cast<int>(value);
    }

    std::string_view bytes_;
    std::size_t& at_;
    std::size_t block_ = 0;
    int rest_bits_ = 0;
    unsigned rest_bytes_ = 0, last_byte_ = 0;
};

// Every frame is kept, one byte a pixel, and the first is then converted into the picture. The
// logical screen is declared too, though nothing is allocated for it. wx passes over bytes that
// start no block, and reads a graphic control extension as six bytes whatever its length says.
std::optional<DeclaredSize> gif(std::string_view bytes) {
    Cursor c(bytes);
    if (!c.take("GIF") || c.left() < 3) return std::nullopt;
    const bool animated = bytes.compare(3, 3, "89a") >= 0;
    c.skip(3);
    const u64 screen_width = c.le16(), screen_height = c.le16();
    const unsigned flags = c.byte();
    c.skip(2);
    if (flags & 0x80) c.skip(3u << ((flags & 7) + 1));
    if (!c.ok() || (animated && (screen_width == 0 || screen_height == 0))) return std::nullopt;

    Tally tally;
    tally.side(screen_width, screen_height);
    u64 limit_width = screen_width, limit_height = screen_height, first_width = 0, first_height = 0;
    const std::size_t n = bytes.size();
    std::size_t at = static_cast<std::size_t>(c.at());
    const auto next = [&]() -> int { return at < n ? static_cast<int>(byte_at(bytes, at++)) : -1; };
    // Sub-blocks up to a zero-length one; false when the bytes end first.
    const auto skip_blocks = [&] {
        for (int length; (length = next()) != 0; at += static_cast<std::size_t>(length))
            if (length < 0 || n - at < static_cast<std::size_t>(length)) return false;
        return true;
    };
    for (bool more = true; more;) {
        const int type = next();
        if (type < 0 || type == 0x3B) break;
        if (type == 0x21) {
            if (next() == 0xF9) {
                if (n - at < 6) return std::nullopt;
                at += 6;
            } else {
                more = skip_blocks();
            }
            continue;
        }
        if (type != 0x2C) continue;

        if (n - at < 9) return std::nullopt;
        Cursor d(bytes, at + 4);
        const u64 width = d.le16(), height = d.le16();
        const unsigned packed = d.byte();
        at += 9;
        if (animated && tally.size.frames == 0) {
            limit_width = std::max(limit_width, width);
            limit_height = std::max(limit_height, height);
        } else if (animated && (width == 0 || width > limit_width || height == 0 || height > limit_height)) {
            return std::nullopt;
        }
        // wx would write a zero-sized frame's pixels past its buffer.
        if (width == 0 || height == 0) return std::nullopt;
        if (tally.size.frames == 0) {
            first_width = width;
            first_height = height;
        }
        tally.frame(width, height, 1);
        if (tally.over()) return tally.size;

        if (packed & 0x80) {
            const std::size_t table = std::size_t{3} << ((packed & 7) + 1);
            if (n - at < table) return std::nullopt;
            at += table;
        }
        // 0 fails; past 11 bits wx's code tables overflow.
        const int bits = next();
        if (bits <= 0 || bits > 11) return std::nullopt;
        if (GifFrame(bytes, at).decode(width, height, packed & 0x40, bits) != GifFrame::Result::decoded)
            return std::nullopt;
        if (!animated) break;
    }
    if (tally.size.frames == 0) return std::nullopt;
    tally.size.pixels = plus(tally.size.pixels, times(first_width, first_height));
    return tally.size;
}

// libtiff opens the first directory; wx loads it into a 32-bit raster and then the picture.
std::optional<DeclaredSize> tiff(std::string_view bytes) {
    Cursor c(bytes);
    bool little;
    if (c.take("II"))
        little = true;
    else if (c.take("MM"))
        little = false;
    else
        return std::nullopt;
    const auto u16 = [&] { return little ? c.le16() : c.be16(); };
    const auto u32 = [&] { return little ? c.le32() : c.be32(); };
    if (u16() != 42) return std::nullopt;   // BigTIFF too: no cover is one
    c.seek(u32());
    const u64 entries = u16();
    if (!c.ok() || c.left() / 12 < entries) return std::nullopt;
    std::optional<u64> width, length;
    for (u64 i = 0; i < entries; ++i) {
        const u64 tag = u16(), type = u16(), count = u32();
        std::optional<u64> value;
        if (type == 3) {
            value = u16();
            c.skip(2);
        } else if (type == 4) {
            value = u32();
        } else {
            c.skip(4);
        }
        if (tag != 256 && tag != 257) continue;
        std::optional<u64>& side = tag == 256 ? width : length;
        // libtiff would convert other types and choose among repeats; these are refused instead.
        if (side || count != 1 || !value) return std::nullopt;
        side = value;
    }
    if (!c.ok() || !width || !length || *width == 0 || *length == 0) return std::nullopt;
    return one_frame(*width, *length, 2);
}

// wx's reader (wxPNMHandler::LoadFile) skips comment lines only at the start, after the line of
// the magic number, whose rest it throws away, and after the height: a size on the magic number's
// line is not read as one. Words end at a space, a tab or a line break. The header must be ASCII,
// as wx reads it through a text converter that would otherwise look for a byte-order mark.
std::optional<DeclaredSize> pnm(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    const auto plain = [&](std::size_t i) { return bytes[i] != '\0' && byte_at(bytes, i) < 0x80; };
    const auto eol = [&](std::size_t i) { return bytes[i] == '\n' || bytes[i] == '\r'; };
    const auto separator = [&](std::size_t i) { return bytes[i] == ' ' || bytes[i] == '\t' || eol(i); };
    // "\n", "\r" or "\r\n".
    const auto end_line = [&] {
        if (bytes[at++] == '\r' && at < n && bytes[at] == '\n') ++at;
    };
    const auto skip_line = [&] {
        for (; at < n; ++at) {
            if (!plain(at)) return false;
            if (eol(at)) {
                end_line();
                return true;
            }
        }
        return true;
    };
    const auto skip_comments = [&] {
        while (at < n && bytes[at] == '#')
            if (!skip_line()) return false;
        return true;
    };
    // The height may end the bytes; the width may not, or wx reads no height.
    const auto number = [&](bool last) -> std::optional<u64> {
        while (at < n && separator(at)) ++at;
        const std::size_t start = at;
        u64 value = 0;
        for (; at < n && !separator(at); ++at) {
            if (bytes[at] < '0' || bytes[at] > '9') return std::nullopt;
            value = value * 10 + static_cast<u64>(bytes[at] - '0');
            if (value > 0xFFFFFFFF) return std::nullopt;
        }
        if (at == start || (at == n && !last)) return std::nullopt;
        if (at < n) {
            if (eol(at))
                end_line();
            else
                ++at;
        }
        return value;
    };

    if (!skip_comments() || n - at < 2 || bytes[at] != 'P' || bytes[at + 1] < '1' || bytes[at + 1] > '6')
        return std::nullopt;
    at += 2;
    if (!skip_line() || !skip_comments()) return std::nullopt;
    const auto width = number(false);
    if (!width) return std::nullopt;
    const auto height = number(true);
    if (!height || *width == 0 || *height == 0) return std::nullopt;
    return one_frame(*width, *height, 1);
}

std::optional<DeclaredSize> pcx(std::string_view bytes) {
    Cursor c(bytes, 4);
    const i64 left = static_cast<i64>(c.le16()), top = static_cast<i64>(c.le16());
    const i64 right = static_cast<i64>(c.le16()), bottom = static_cast<i64>(c.le16());
    if (!c.ok() || bytes.size() < 128 || right < left || bottom < top) return std::nullopt;
    return one_frame(static_cast<u64>(right - left + 1), static_cast<u64>(bottom - top + 1), 1);
}

// wx's reader (wxIFFDecoder::ReadIFF) walks the chunks to the first BODY and takes the last BMHD
// before it; it decodes into a buffer of its own and then into the picture.
std::optional<DeclaredSize> iff(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(0, 4) != "FORM" || bytes.substr(8, 4) != "ILBM") return std::nullopt;
    const std::size_t n = bytes.size();
    std::size_t at = 12;
    bool header = false;
    u64 width = 0, height = 0, planes = 0;
    while (n - at >= 8) {
        Cursor c(bytes, at + 4);
        const u64 length = (c.be32() + 1) & 0xFFFFFFFE;
        const bool truncated = length > n - at - 8;
        const std::string_view tag = bytes.substr(at, 4);
        if (tag == "BMHD") {
            if (length < 14 || truncated) break;
            width = c.be16();
            height = c.be16();
            c.skip(4);
            planes = c.byte();
            header = true;
        } else if (tag == "BODY") {
            if (!header) break;
            // wx divides by the width and the planes, and makes a palette of 2^planes colours.
            if (width == 0 || height == 0 || planes == 0 || planes > 24) return std::nullopt;
            return one_frame(width, height, 2);
        } else if (tag == "CAMG" && length < 4) {
            break;
        }
        if (truncated) break;
        at += 8 + static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

// wx's reader (wxXPMDecoder::ReadFile) first removes /* */ comments outside quotes, then keeps the
// text between each pair of double quotes, a line each; the first line holds "w h ncolors cpp".
// Both passes are followed as written, quirks and all: after a comment is removed, the character
// that takes its place is passed over unexamined, and so is the one after each closing quote.
// Where wx would read past the end of its buffer, the picture is refused.
std::optional<std::string> xpm_values(std::string_view bytes) {
    const std::string_view text = bytes.substr(0, bytes.find('\0'));
    const std::size_t n = text.size();
    std::string kept;
    kept.reserve(n);
    for (std::size_t at = 0; at < n;) {
        const char ch = text[at];
        if (ch == '"' || ch == '\'') {
            kept += text[at++];
            bool closed = false;
            while (at < n && !closed) {
                closed = text[at] == ch && kept.back() != '\\';
                kept += text[at++];
            }
            if (!closed) break;
            continue;
        }
        if (ch == '/' && at + 1 < n && text[at + 1] == '*') {
            const std::size_t close = text.find("*/", at + 2);
            if (close == std::string_view::npos || close + 2 >= n) return std::nullopt;
            at = close + 2;
        }
        kept += text[at++];
    }

    std::optional<std::string> first;
    for (std::size_t at = 0; at < kept.size();) {
        if (kept[at] != '"') {
            ++at;
            continue;
        }
        const std::size_t close = kept.find('"', at + 1);
        if (close == std::string::npos || close + 1 >= kept.size()) return std::nullopt;
        if (!first) first = kept.substr(at + 1, close - at - 1);
        at = close + 2;
    }
    if (first) first->erase(std::min(first->find('\n'), first->size()));
    return first;
}

// sscanf("%u %u %u %u"); signs, which it would take, are refused, and so are values past 32 bits.
std::optional<DeclaredSize> xpm(std::string_view bytes) {
    if (bytes.substr(0, 9) != "/* XPM */") return std::nullopt;
    const auto line = xpm_values(bytes);
    if (!line) return std::nullopt;
    u64 values[4] = {};
    std::size_t at = 0;
    const auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    for (u64& value : values) {
        while (at < line->size() && space((*line)[at])) ++at;
        const std::size_t start = at;
        for (; at < line->size() && (*line)[at] >= '0' && (*line)[at] <= '9'; ++at) {
            value = value * 10 + static_cast<u64>((*line)[at] - '0');
            if (value > 0xFFFFFFFF) return std::nullopt;
        }
        if (at == start) return std::nullopt;
    }
    const u64 width = values[0], height = values[1], colours = values[2], per_pixel = values[3];
    // wx asserts on 64 characters a pixel or more.
    if (width == 0 || height == 0 || colours == 0 || per_pixel >= 64) return std::nullopt;
    return one_frame(width, height, 1);
}

// wx reads the pixels into a buffer of their own and then converts them into the picture.
std::optional<DeclaredSize> tga(std::string_view bytes) {
    Cursor c(bytes, 8);
    const i64 left = static_cast<i64>(c.le16()), bottom = static_cast<i64>(c.le16());
    const i64 width = static_cast<i64>(c.le16()) - left, height = static_cast<i64>(c.le16()) - bottom;
    if (!c.ok() || bytes.size() < 18 || width <= 0 || height <= 0) return std::nullopt;
    return one_frame(static_cast<u64>(width), static_cast<u64>(height), 2);
}

}  // namespace

bool within_bound(const DeclaredSize& size) {
    return size.width <= kMaxPictureSide && size.height <= kMaxPictureSide && size.pixels <= kMaxPicturePixels &&
           size.frames <= kMaxPictureFrames;
}

std::optional<DeclaredSize> declared_size(PictureFormat format, std::string_view bytes) {
    switch (format) {
        case PictureFormat::bmp: return bmp(bytes);
        case PictureFormat::ico:
        case PictureFormat::cur: return icon(bytes, 0);
        case PictureFormat::ani: return ani(bytes);
        case PictureFormat::png: return png(bytes);
        case PictureFormat::jpeg: return jpeg(bytes);
        case PictureFormat::gif: return gif(bytes);
        case PictureFormat::tiff: return tiff(bytes);
        case PictureFormat::pnm: return pnm(bytes);
        case PictureFormat::pcx: return pcx(bytes);
        case PictureFormat::iff: return iff(bytes);
        case PictureFormat::xpm: return xpm(bytes);
        case PictureFormat::tga: return tga(bytes);
    }
    return std::nullopt;
}

}  // namespace vanteo::analysis
