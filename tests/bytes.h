#pragma once

// Numbers as picture headers hold them, for tests that write such headers by hand.
#include <cstdint>
#include <string>

namespace vanteo::test {

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

/// A whole 24-bit BMP of w × h in one colour, for a test that serves a picture without a toolkit.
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

}  // namespace vanteo::test
