/*
 * Pairs picture bytes built in memory with the size a reader should report for them, or with no
 * size at all. The bytes come from the builders in pictures.h, joined into whole headers and often
 * cut with substr to end in the middle of a field. Expected totals are written out as numbers
 * instead of being computed, so a mistake in the reader's arithmetic cannot repeat itself here.
 * The rows live in one table that is built on first use and handed out by reference, and both the
 * size test and the decode test walk it.
 */
#pragma once

// The picture-size reader's table: headers of every format the toolkit reads, and what each
// declares. The reader's test checks the sizes; the window's tests decode the rows that fit with
// the toolkit and check that it makes nothing larger than was declared.
#include "analysis/picture_size.h"
#include "pictures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vanteo::test {

using namespace std::string_literals;
using analysis::DeclaredSize;
using analysis::PictureFormat;

// Builds a TIFF that has only a header and one directory: 8 bytes, a 2-byte count, four 12-byte
// entries and a closing 4-byte offset, 62 bytes in all. Cutting it to 30 bytes therefore keeps the
// first entry and only 8 bytes of the second. The type applies to both sides. With type 3 the
// value is written in 16 bits, so a side above 65535 needs type 4; 100000 would otherwise be
// stored as 34464.
inline std::string tiff_sides(bool little, unsigned type, std::uint32_t width, std::uint32_t length) {
    // The tags stand in ascending order, as TIFF requires of a directory. A row that needs a
    // repeated tag calls tiff itself.
    return tiff(little, {{256, type, width}, {257, type, length}, {258, 3, 8}, {273, 4, 0}});
}

// The s suffix keeps the NUL bytes inside the literal; without it the string would end after
// "JFIF". The data is 14 bytes, and jpeg_segment writes a length of 16 because the length field
// counts itself.
inline const std::string kApp0 = jpeg_segment(0xE0, "JFIF\0\1\1\0\0\1\0\1\0\0"s);
// Two segments in one string, placed before the frame header in some rows so that the reader has
// to step over segments by their length to reach it.
inline const std::string kTables =
    jpeg_segment(0xDB, std::string(65, '\1')) + jpeg_segment(0xC4, std::string(17, '\0') + "\0"s);

// The rows fill this by position, so a new member belongs at the end with a default value, or each
// row has to change. A row that gives no value for the last member gets false.
struct PictureRow {
    // Also becomes the test's name in the size test, where each character that is not a letter or
    // digit turns into an underscore. Two rows must still differ after that, since GoogleTest
    // refuses duplicate names: "BMP 1x1" and "BMP-1x1" would collide.
    const char* why;
    PictureFormat format;
    // May contain NUL bytes, so its length comes from size() and not from a terminator. A literal
    // with a NUL in it needs the s suffix, or the rest of the picture is silently lost.
    std::string bytes;
    // The size test compares all four numbers when this is set, and otherwise only checks that the
    // reader returned nothing too.
    std::optional<DeclaredSize> declared;   // nothing: the header cannot be read
    // What within_bound should answer for the declared size. It has no effect on an unreadable
    // row, because the size test returns before it looks here.
    bool fits = false;
};

// The pixel total is passed separately because it is often not width times height. A 32x32 icon
// has 2048, 1024 for the picture and 1024 for the mask, and a 640x480 PNG with alpha has 614400,
// twice its 307200. The animated GIF adds its frames and one more copy of the first: 100 + 100 +
// 32 + 100 = 332. The parameters are 64-bit because totals outgrow 32 bits: the PCX of 65536x65536
// has 4294967296 pixels, which would wrap to 0.
inline DeclaredSize size(std::uint64_t w, std::uint64_t h, std::uint64_t pixels, std::uint64_t frames = 1) {
    return {w, h, pixels, frames};
}
// Converts to an empty optional in the row's declared member, so such rows can stop there and
// leave out the last value.
inline constexpr std::nullopt_t kUnreadable = std::nullopt;
// The rows hold the bound from both sides: a side of 16384 fits and 16385 does not, 33554432
// pixels fit and 33570816 do not, 4096 frames fit and 4097 do not. Passing one limit is enough to
// be too large, as with the GIF whose screen is 20000 wide though its frame has only 100 pixels.
// If within_bound changes its limits, these rows must change with it.
inline constexpr bool kFits = true, kTooLarge = false;
using F = PictureFormat;

// A new row reaches two tests. The size test compares the numbers, while the decode test hands the
// picture to wxImage if the reader accepts it and its format has a handler, and expects no decoded
// side, area or frame number above the declared ones. That test also needs at least one row that
// really decodes.
inline const std::vector<PictureRow>& picture_size_rows() {
    // Built on the first call, so the strings it uses from namespace scope, such as kJpegStart and
    // kApp0, must be initialized by then. The cuts are chosen by offset: a BMP keeps its height in
    // bytes 22 to 25, so 24 bytes end halfway through it, and an icon with one entry has a 22-byte
    // directory, so 20 bytes cut the directory and 26 cut the picture. Some literals are split, as
    // in "\x03" "abc", because a hex escape would otherwise swallow the letters that follow.
    static const std::vector<PictureRow> rows = {
        {"BMP of 640x480", F::bmp, bmp(640, 480), size(640, 480, 307200), kFits},
        {"BMP top-down: a negative height counts its rows", F::bmp, bmp(640, -480), size(640, 480, 307200), kFits},
        {"BMP core header has 16-bit sides", F::bmp, core_bmp(300, -200), size(300, 200, 60000), kFits},
        {"BMP declaring 30000x30000", F::bmp, bmp(30000, 30000), size(30000, 30000, 900000000), kTooLarge},
        {"BMP of no width", F::bmp, bmp(0, 480), kUnreadable},
        {"BMP cut inside its header", F::bmp, bmp(640, 480).substr(0, 24), kUnreadable},

        {"icon of 32x32 decodes a picture and a mask", F::ico, icon({{32, dib(32, 64)}}), size(32, 32, 2048), kFits},
        {"icon picks the widest entry, a later one winning a tie", F::ico,
         icon({{16, dib(16, 32)}, {48, dib(48, 96)}, {48, dib(40, 80)}, {32, dib(32, 64)}}), size(40, 40, 3200), kFits},
        {"icon whose DIB declares 12000x12000 behind a 16-pixel entry", F::ico, icon({{16, dib(12000, 24000)}}),
         size(12000, 12000, 288000000), kTooLarge},
        {"icon embedding a PNG wider than its entry says", F::ico, icon({{0, png(20000, 100)}}),
         size(20000, 100, 2000000), kTooLarge},
        {"icon whose directory runs past the end", F::ico, icon({{32, dib(32, 64)}}).substr(0, 20), kUnreadable},
        {"icon whose picture starts past the end", F::ico, icon({{32, dib(32, 64)}}).substr(0, 26), kUnreadable},
        {"cursor decodes as an icon", F::cur, icon({{32, dib(32, 64)}}, 2), size(32, 32, 2048), kFits},

        {"animated cursor of two frames", F::ani, ani(2, 2, {icon({{32, dib(32, 64)}}), icon({{32, dib(32, 64)}})}),
         size(32, 32, 4096, 2), kFits},
        // A chunk that hides a second one after its frame's data: wx reads on from where the frame ended.
        {"animated cursor with a frame hidden inside another's chunk", F::ani,
         ani(1, 1, {icon({{32, dib(32, 64)}}) + riff_chunk("icon", icon({{16, dib(12000, 24000)}}))}),
         size(12000, 12000, 288002048, 2), kTooLarge},
        {"animated cursor reserving 4096 steps", F::ani, ani(1, 4096, {icon({{32, dib(32, 64)}})}),
         size(32, 32, 2048, 4096), kFits},
        {"animated cursor reserving 4097 steps", F::ani, ani(1, 4097, {icon({{32, dib(32, 64)}})}),
         size(32, 32, 2048, 4097), kTooLarge},
        {"animated cursor without frames", F::ani, ani(1, 1, {}), kUnreadable},
        {"animated cursor with a frame cut short", F::ani, ani(1, 1, {icon({{32, dib(32, 64)}}).substr(0, 30)}),
         kUnreadable},

        {"PNG of 640x480 without alpha", F::png, png(640, 480), size(640, 480, 307200), kFits},
        {"PNG with alpha decodes through an RGBA copy", F::png, png(640, 480, 6), size(640, 480, 614400), kFits},
        {"PNG with tRNS before its data", F::png, png(640, 480, 3, png_chunk("PLTE", "abc") + png_chunk("tRNS", "\0"s)),
         size(640, 480, 614400), kFits},
        {"APNG frames are not decoded, only the default picture", F::png,
         png(100, 100, 2,
             png_chunk("acTL", be32(1) + be32(0)) + png_chunk("fcTL", be32(0) + be32(20000) + be32(20000))),
         size(100, 100, 10000), kFits},
        {"PNG declaring 100000x100000", F::png, png(100000, 100000), size(100000, 100000, 10000000000), kTooLarge},
        {"PNG cut inside IHDR", F::png, png(640, 480).substr(0, 20), kUnreadable},

        {"baseline JPEG of 640x480", F::jpeg, kJpegStart + kApp0 + kTables + sof(0xC0, 640, 480) + sos(3),
         size(640, 480, 307200), kFits},
        {"progressive JPEG holds its coefficients whole", F::jpeg, kJpegStart + kTables + sof(0xC2, 640, 480) + sos(1),
         size(640, 480, 614400), kFits},
        {"JPEG whose first scan holds one of three components", F::jpeg, kJpegStart + sof(0xC0, 640, 480) + sos(1),
         size(640, 480, 614400), kFits},
        {"a frame header inside a comment is skipped with it", F::jpeg,
         kJpegStart + jpeg_segment(0xFE, sof(0xC0, 60000, 60000)) + sof(0xC0, 640, 480) + sos(3),
         size(640, 480, 307200), kFits},
        {"bytes and fill between segments are skipped as libjpeg does", F::jpeg,
         kJpegStart + kApp0 + "junk\xFF\x00\xFF\xFF"s + sof(0xC1, 640, 480) + sos(3), size(640, 480, 307200), kFits},
        {"JPEG declaring 60000x60000", F::jpeg, kJpegStart + sof(0xC0, 60000, 60000) + sos(3),
         size(60000, 60000, 3600000000), kTooLarge},
        {"JPEG ending before its first scan", F::jpeg, kJpegStart + kTables + sof(0xC0, 640, 480), kUnreadable},
        {"JPEG cut inside its frame header", F::jpeg, (kJpegStart + sof(0xC0, 640, 480)).substr(0, 8), kUnreadable},

        // Each frame is kept, and the first is converted once more into the picture.
        {"GIF of one 1x1 frame", F::gif, gif("89a", 1, 1, gif_frame(1, 1)), size(1, 1, 2), kFits},
        {"animated GIF of three frames with extensions between them", F::gif,
         gif("89a", 10, 10,
             gif_frame(10, 10) + "\x21\xF9\x04\x00\x0A\x00\x00\x00"s + "\x21\xFE\x03" "abc\x00"s + gif_frame(10, 10) +
                 "\x21\xFF\x0B" "NETSCAPE2.0\x03\x01\x00\x00\x00"s + gif_frame(8, 4)),
         size(10, 10, 332, 3), kFits},
        {"GIF87a is read to its first frame", F::gif, gif("87a", 10, 10, gif_frame(10, 10) + gif_frame(10, 10)),
         size(10, 10, 200), kFits},
        // wx takes the byte after the sub-block holding the end code as the next block: here 0x2C.
        {"GIF frame hidden in the sub-blocks after an end code", F::gif,
         gif("89a", 10000, 10000,
             gif_frame(1, 1, "\x02\x02\x44\x01"s) + "\x2C"s +
                 (gif_frame(10000, 10000).substr(1) + std::string(44, '\0')).substr(0, 44) + "\0"s),
         size(10000, 10000, 100000001, 2), kTooLarge},
        {"GIF of two 5000x5000 frames", F::gif, gif("89a", 5000, 5000, gif_frame(5000, 5000) + gif_frame(5000, 5000)),
         size(5000, 5000, 50000000, 2), kTooLarge},
        {"GIF whose logical screen is 20000 wide", F::gif, gif("89a", 20000, 10, gif_frame(10, 10)),
         size(20000, 10, 100), kTooLarge},
        {"GIF frame wider than the first", F::gif, gif("89a", 10, 10, gif_frame(10, 10) + gif_frame(11, 10)),
         kUnreadable},
        {"GIF with a code past its table", F::gif, gif("89a", 10, 10, gif_frame(10, 10, "\x02\x01\x3C\x00"s)),
         kUnreadable},
        {"GIF cut inside a frame's descriptor", F::gif, gif("89a", 10, 10, gif_frame(10, 10)).substr(0, 25),
         kUnreadable},

        {"little-endian TIFF with LONG sides", F::tiff, tiff_sides(true, 4, 640, 480), size(640, 480, 614400), kFits},
        {"big-endian TIFF with SHORT sides", F::tiff, tiff_sides(false, 3, 640, 480), size(640, 480, 614400), kFits},
        {"TIFF declaring 100000x100000", F::tiff, tiff_sides(true, 4, 100000, 100000),
         size(100000, 100000, 20000000000), kTooLarge},
        {"TIFF with its width given twice", F::tiff, tiff(true, {{256, 4, 640}, {257, 4, 480}, {256, 4, 99999}}),
         kUnreadable},
        {"TIFF whose directory runs past the end", F::tiff, tiff_sides(true, 4, 640, 480).substr(0, 30), kUnreadable},

        {"PNM with comments where wx skips them", F::pnm, "# made here\nP6\n# a\n640 480\n# b\n255\n"s,
         size(640, 480, 307200), kFits},
        {"PNM on CR LF lines", F::pnm, "P5\r\n640\r\n480\r\n255\r\n"s, size(640, 480, 307200), kFits},
        {"PNM bitmap has no maximum value", F::pnm, "P1\n16 8\n0 1"s, size(16, 8, 128), kFits},
        {"PNM side of 16384 fits", F::pnm, "P6\n16384 1\n255\n"s, size(16384, 1, 16384), kFits},
        {"PNM side of 16385 does not", F::pnm, "P6\n16385 1\n255\n"s, size(16385, 1, 16385), kTooLarge},
        {"PNM of 32 Mi pixels fits", F::pnm, "P6\n16384 2048\n255\n"s, size(16384, 2048, 33554432), kFits},
        {"PNM of a row more does not", F::pnm, "P6\n16384 2049\n255\n"s, size(16384, 2049, 33570816), kTooLarge},
        // wx throws away the rest of the magic number's line.
        {"PNM size on the magic number's line is not read", F::pnm, "P6 640 480 255\n12000 12000\n"s,
         size(12000, 12000, 144000000), kTooLarge},
        {"PNM with a comment between width and height", F::pnm, "P6\n640 # w\n480\n255\n"s, kUnreadable},
        {"PNM cut before its height", F::pnm, "P6\n640"s, kUnreadable},

        {"PCX of 640x480", F::pcx, pcx(0, 0, 639, 479), size(640, 480, 307200), kFits},
        {"PCX window away from the origin", F::pcx, pcx(10, 20, 649, 499), size(640, 480, 307200), kFits},
        {"PCX declaring 65536x65536", F::pcx, pcx(0, 0, 65535, 65535), size(65536, 65536, 4294967296), kTooLarge},
        {"PCX cut inside its header", F::pcx, pcx(0, 0, 639, 479).substr(0, 64), kUnreadable},

        {"IFF ILBM of 640x480", F::iff, iff(bmhd(640, 480) + iff_chunk("CMAP", "abc") + iff_chunk("BODY", "x")),
         size(640, 480, 614400), kFits},
        {"IFF takes the last BMHD before its BODY", F::iff,
         iff(bmhd(20000, 20000) + iff_chunk("ANNO", "hi!") + bmhd(640, 480) + iff_chunk("BODY", "x") + bmhd(9, 9)),
         size(640, 480, 614400), kFits},
        {"IFF declaring 60000x60000", F::iff, iff(bmhd(60000, 60000) + iff_chunk("BODY", "x")),
         size(60000, 60000, 7200000000), kTooLarge},
        {"IFF with its BODY before any BMHD", F::iff, iff(iff_chunk("BODY", "x") + bmhd(640, 480)), kUnreadable},
        {"IFF of 32 bit planes", F::iff, iff(bmhd(640, 480, 32) + iff_chunk("BODY", "x")), kUnreadable},
        {"IFF cut inside its BMHD", F::iff, iff(bmhd(640, 480) + iff_chunk("BODY", "x")).substr(0, 30), kUnreadable},

        {"XPM as wx writes it", F::xpm, xpm("640 480 1 1"), size(640, 480, 307200), kFits},
        // Once a comment is removed, wx passes over the quote that follows it, so the comment inside
        // that string is removed too.
        {"XPM comment inside the first string, right after a comment", F::xpm, xpm("16 /* x */8 1 1", "/* c */"),
         size(16, 8, 128), kFits},
        {"XPM declaring 20000x20000", F::xpm, xpm("20000 20000 1 1"), size(20000, 20000, 400000000), kTooLarge},
        {"XPM whose values lack the characters per pixel", F::xpm, xpm("640 480 1"), kUnreadable},
        {"XPM with a comment left open", F::xpm, "/* XPM */\n/* \"640 480 1 1\",\n"s, kUnreadable},
        {"XPM with a string left open", F::xpm, "/* XPM */\n\"640 480 1 1\n"s, kUnreadable},

        {"TGA of 640x480 decodes through a copy", F::tga, tga(640, 480), size(640, 480, 614400), kFits},
        {"TGA origin is taken from its sides", F::tga, tga(700, 500, 60, 20), size(640, 480, 614400), kFits},
        {"TGA declaring 65535x65535", F::tga, tga(65535, 65535), size(65535, 65535, 8589672450), kTooLarge},
        {"TGA cut inside its header", F::tga, tga(640, 480).substr(0, 15), kUnreadable},
    };
    return rows;
}



}  // namespace vanteo::test
