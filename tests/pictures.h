#pragma once

// Picture files written byte by byte, for tests that need a header as a decoder reads it, or a
// picture served without a toolkit. Each builder writes what its format's readers look at; what
// a row leaves out (the pixels, mostly) it says.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vanteo::test {

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

inline std::uint32_t size32(const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

/// A whole 24-bit BMP of w × h in one colour.
inline std::string whole_bmp(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = row * height;
    std::string file = "BM" + le32(54 + pixels) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) +
                       le16(1) + le16(24) + le32(0) + le32(pixels) + le32(2835) + le32(2835) + le32(0) + le32(0);
    std::string line;
    for (std::uint32_t x = 0; x < width; ++x) line += "\x1e\x1e\xc8";   // blue, green, red
    line.resize(row, '\0');
    for (std::uint32_t y = 0; y < height; ++y) file += line;
    return file;
}

/// A 24-bit BMP's headers without pixels; a negative height is a top-down bitmap.
inline std::string bmp(std::int32_t width, std::int32_t height) {
    return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(std::uint32_t(width)) + le32(std::uint32_t(height)) +
           le16(1) + le16(24) + std::string(24, '\0');
}
/// The same with the 12-byte core header, whose sides are 16-bit.
inline std::string core_bmp(std::int16_t width, std::int16_t height) {
    return "BM" + le32(0) + le32(0) + le32(26) + le32(12) + le16(std::uint16_t(width)) + le16(std::uint16_t(height)) +
           le16(1) + le16(24);
}

/// An icon's picture: a 1-bit DIB of twice its height (picture and mask), then `palette`.
inline std::string dib(std::int32_t width, std::int32_t height, const std::string& palette = "") {
    return le32(40) + le32(std::uint32_t(width)) + le32(std::uint32_t(height)) + le16(1) + le16(1) +
           std::string(24, '\0') + palette;
}

/// A PNG chunk with its CRC, which libpng checks.
inline std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return be32(size32(data)) + typed + be32(static_cast<std::uint32_t>(crc));
}
inline const std::string kPngSignature = "\x89PNG\r\n\x1a\n";
/// A PNG of 8 bits a sample: IHDR, `before_data`, then `data` (deflated rows; none by default) and IEND.
inline std::string png(std::uint32_t width, std::uint32_t height, char colour_type = 2,
                       const std::string& before_data = "", const std::string& data = "") {
    const std::string header = be32(width) + be32(height) + '\x08' + colour_type + std::string(3, '\0');
    return kPngSignature + png_chunk("IHDR", header) + before_data + png_chunk("IDAT", data) + png_chunk("IEND", "");
}

struct IconEntry {
    unsigned width;   // the directory's byte; 0 is 256
    std::string image;
    unsigned bits = 32;
};
/// An icon (type 1) or cursor (type 2) directory, 16 rows high each, with the entries' pictures after it.
inline std::string icon(const std::vector<IconEntry>& entries, unsigned type = 1) {
    std::string directory = le16(0) + le16(type) + le16(unsigned(entries.size())), images;
    std::uint32_t offset = std::uint32_t(6 + 16 * entries.size());
    for (const IconEntry& e : entries) {
        directory += static_cast<char>(e.width) + std::string("\x10\0\0", 3) + le16(1) + le16(e.bits) +
                     le32(size32(e.image)) + le32(offset);
        offset += size32(e.image);
        images += e.image;
    }
    return directory + images;
}

inline std::string riff_chunk(const std::string& tag, const std::string& data) {
    return tag + le32(size32(data)) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
/// An animated cursor whose header names `frames` and `steps`, holding `icons` as its frames.
inline std::string ani(std::uint32_t frames, std::uint32_t steps, const std::vector<std::string>& icons) {
    const std::string header = le32(36) + le32(frames) + le32(steps) + le32(32) + le32(32) + le32(0) + le32(1) +
                               le32(10) + le32(1);
    std::string list = "fram";
    for (const std::string& i : icons) list += riff_chunk("icon", i);
    return riff_chunk("RIFF", "ACON" + riff_chunk("anih", header) + riff_chunk("LIST", list));
}

inline std::string jpeg_segment(unsigned marker, const std::string& data) {
    return '\xFF' + std::string(1, static_cast<char>(marker)) + be16(size32(data) + 2) + data;
}
/// A frame header of 8-bit samples, each component sampled 1×1 with table 0.
inline std::string sof(unsigned marker, unsigned width, unsigned height, unsigned components = 3) {
    std::string data = '\x08' + be16(height) + be16(width) + static_cast<char>(components);
    for (unsigned c = 1; c <= components; ++c) data += static_cast<char>(c) + std::string("\x11\0", 2);
    return jpeg_segment(marker, data);
}
/// A scan header over the first `components`; no entropy-coded data follows.
inline std::string sos(unsigned components) {
    std::string data(1, static_cast<char>(components));
    for (unsigned c = 1; c <= components; ++c) data += static_cast<char>(c) + std::string(1, '\0');
    return jpeg_segment(0xDA, data + std::string("\x00\x3F\x00", 3));
}
inline const std::string kJpegStart = "\xFF\xD8";

/// A frame's LZW data: clear, one pixel, end; in one sub-block and its terminator.
inline const std::string kGifOnePixel("\x02\x02\x44\x01\x00", 5);
inline std::string gif_frame(unsigned width, unsigned height, const std::string& data = kGifOnePixel) {
    return '\x2C' + le16(0) + le16(0) + le16(width) + le16(height) + '\0' + data;
}
/// A GIF of `version` ("87a" or "89a") with a two-colour global table (black, `second`), `blocks`, and its trailer.
inline std::string gif(const char* version, unsigned width, unsigned height, const std::string& blocks,
                       const std::string& second = std::string(3, '\0')) {
    return "GIF" + std::string(version) + le16(width) + le16(height) + std::string("\x80\0\0", 3) +
           std::string(3, '\0') + second + blocks + "\x3B";
}

struct TiffEntry {
    unsigned tag, type;   // type 3 is SHORT, 4 LONG
    std::uint32_t value;
};
/// A TIFF's header and first directory, of one value per entry, with nothing after the directory.
inline std::string tiff(bool little, const std::vector<TiffEntry>& entries) {
    const auto u16 = [&](std::uint32_t v) { return little ? le16(v) : be16(v); };
    const auto u32 = [&](std::uint32_t v) { return little ? le32(v) : be32(v); };
    std::string out = (little ? "II" : "MM") + u16(42) + u32(8) + u16(unsigned(entries.size()));
    for (const TiffEntry& e : entries)
        out += u16(e.tag) + u16(e.type) + u32(1) + (e.type == 3 ? u16(e.value) + u16(0) : u32(e.value));
    return out + u32(0);
}

/// A PCX of one 8-bit plane over the window (left, top) to (right, bottom), with `bytes_per_line`,
/// then `pixels` bytes.
inline std::string pcx(unsigned left, unsigned top, unsigned right, unsigned bottom, unsigned bytes_per_line = 0,
                       std::size_t pixels = 16) {
    std::string header = std::string("\x0A\x05\x01\x08", 4) + le16(left) + le16(top) + le16(right) + le16(bottom);
    header.resize(128, '\0');
    header[65] = 1;
    header.replace(66, 2, le16(bytes_per_line));
    return header + std::string(pixels, '\0');
}

inline std::string iff_chunk(const std::string& tag, const std::string& data) {
    return tag + be32(size32(data)) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
/// An ILBM header; compression 1 is ByteRun1.
inline std::string bmhd(unsigned width, unsigned height, unsigned planes = 8, unsigned compression = 0) {
    return iff_chunk("BMHD", be16(width) + be16(height) + be16(0) + be16(0) + static_cast<char>(planes) + '\0' +
                                 static_cast<char>(compression) + '\0' + be16(0) + "\x0A\x0B" + be16(width) +
                                 be16(height));
}
inline std::string iff(const std::string& chunks) { return iff_chunk("FORM", "ILBM" + chunks); }

/// An XPM whose first string is `values` ("w h ncolors cpp"), after `before`, with one colour and one row.
inline std::string xpm(const std::string& values, const std::string& before = "") {
    return "/* XPM */\nstatic const char *cover[] = {\n/* columns rows colors chars-per-pixel */\n" + before + "\"" +
           values + "\",\n\"a c #FF0000\",\n\"aaaa\",\n};\n";
}

/// An uncompressed 24-bit TGA's header; descriptor 0x20 puts the origin at the top.
inline std::string tga(unsigned width, unsigned height, unsigned left = 0, unsigned bottom = 0,
                       unsigned descriptor = 0) {
    return std::string("\0\0\x02", 3) + std::string(5, '\0') + le16(left) + le16(bottom) + le16(width) +
           le16(height) + '\x18' + static_cast<char>(descriptor);
}

}  // namespace vanteo::test
