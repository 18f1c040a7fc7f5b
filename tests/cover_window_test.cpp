// Covers through the whole window: ones that declare sizes too large to decode, in every format the
// toolkit reads, and ordinary ones in every format it writes.
#include "analysis/result.h"
#include "app/frame.h"
#include "gui_support.h"
#include "pictures.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <zlib.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// After the toolkit's headers, which bring in the system's their own way.
#include "memory.h"

namespace {

using namespace std::string_literals;
using vanteo::test::be16;
using vanteo::test::be32;
using vanteo::test::jpeg_segment;
using vanteo::test::png_chunk;
using vanteo::test::picture;
using vanteo::test::press;
using vanteo::test::TestServer;
using vanteo::test::utf8;

// The covers declare sizes over the bound yet within what wx accepts, and hold what it needs to get
// as far as filling them: decoded without the bound, each has it fill hundreds of MiB.
constexpr unsigned kSide = 12000;   // 144 megapixels
const std::string kSize = "12000x12000";

// Rows of zeros at 1 bit a pixel, deflated to a few KiB, which libpng expands to 3 bytes a pixel.
std::string deflated_zero_rows(unsigned width, unsigned height) {
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::string row(1 + (width + 7) / 8, '\0'), out;   // filter byte, then the pixels
    char buffer[1 << 16];
    for (unsigned y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::string huge_png() {
    return vanteo::test::kPngSignature + png_chunk("IHDR", be32(kSide) + be32(kSide) + "\x01\x00\x00\x00\x00"s) +
           png_chunk("IDAT", deflated_zero_rows(kSide, kSide)) + png_chunk("IEND", "");
}

// Grey, with one Huffman code for "no change" and one for "end of block": every bit libjpeg makes up
// past the end decodes as a block, so a few bytes make the whole picture.
std::string huge_jpeg() {
    const std::string one_code = "\x01"s + std::string(15, '\0') + "\0"s;
    return "\xFF\xD8"s + jpeg_segment(0xDB, "\0"s + std::string(64, '\x01')) +
           jpeg_segment(0xC0, "\x08"s + be16(kSide) + be16(kSide) + "\x01\x01\x11\x00"s) +
           jpeg_segment(0xC4, "\x00"s + one_code) + jpeg_segment(0xC4, "\x10"s + one_code) +
           jpeg_segment(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + std::string(16, '\0') + "\xFF\xD9";
}

// LZW codes for `pixels` pixels of colour 0 with the code widths wx's decoder reads, in sub-blocks
// and their terminator. Each code after the first repeats the run one pixel longer; the last one
// may run past the frame, which ends it.
std::string one_colour_lzw(std::uint64_t pixels) {
    std::string packed;
    std::uint32_t pending = 0;
    int filled = 0;
    const auto put = [&](unsigned code, int width) {
        pending |= code << filled;
        for (filled += width; filled >= 8; filled -= 8, pending >>= 8) packed += static_cast<char>(pending & 0xFF);
    };
    constexpr unsigned kClear = 4;
    int width = 3;
    unsigned next = 6;
    std::uint64_t done = 0, run = 0;
    put(kClear, width);
    while (done < pixels) {
        if (next == 4096) {   // the table is full
            put(kClear, width);
            width = 3;
            next = 6;
            run = 0;
            continue;
        }
        if (run == 0) {
            put(0, width);
        } else {
            put(next, width);
            if (++next > (1u << width) - 1 && width < 12) ++width;
        }
        done += ++run;
    }
    if (filled) packed += static_cast<char>(pending);
    std::string blocks = "\x02";   // the minimum code size
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::string block = packed.substr(at, 255);
        blocks += static_cast<char>(block.size()) + block;
    }
    return blocks + "\0"s;
}

// Twenty frames of 16 megapixels each: every one within the bound, not all of them.
std::string huge_gif() {
    constexpr unsigned kFrameSide = 4000;
    const std::string frame =
        vanteo::test::gif_frame(kFrameSide, kFrameSide, one_colour_lzw(std::uint64_t{kFrameSide} * kFrameSide));
    std::string frames;
    for (int i = 0; i < 20; ++i) frames += "\x21\xF9\x04\x00\x0A\x00\x00\x00"s + frame;
    return vanteo::test::gif("89a", kFrameSide, kFrameSide, frames, "\xFF\xFF\xFF");
}

// A 16-pixel entry whose picture is a DIB of kSide, with the mask's half and a two-colour palette.
std::string huge_icon(unsigned type) {
    return vanteo::test::icon({{16, vanteo::test::dib(kSide, 2 * kSide, "\0\0\0\0\xFF\xFF\xFF\0"s), 1}}, type);
}

std::string huge_tiff() {
    const std::string directory =
        vanteo::test::tiff(true, {{256, 4, kSide}, {257, 4, kSide}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1},
                                  {273, 4, 122}, {277, 3, 1}, {278, 4, kSide}, {279, 4, kSide * kSide}});
    return directory + std::string(64, '\0');
}

// One plane, compressed: wx decompresses into a buffer of the whole picture, then converts it.
std::string huge_iff() {
    return vanteo::test::iff(vanteo::test::bmhd(kSide, kSide, 1, 1) + vanteo::test::iff_chunk("BODY", "\x81\x00"s));
}

struct Huge {
    const char* why;
    const char* name;
    std::string bytes;
    std::string declared;   // in the report
    wxBitmapType type;
};

const std::vector<Huge>& huge_covers() {
    static const std::vector<Huge> covers = {
        {"PNG of 1 bit a pixel, deflated", "huge.png", huge_png(), kSize, wxBITMAP_TYPE_PNG},
        {"JPEG whose blocks come from the bits made up past its end", "huge.jpg", huge_jpeg(), kSize, wxBITMAP_TYPE_JPEG},
        {"GIF of twenty 16-megapixel frames", "huge.gif", huge_gif(), "4000x4000", wxBITMAP_TYPE_GIF},
        {"BMP of 24 bits a pixel", "huge.bmp", vanteo::test::bmp(kSide, kSide), kSize, wxBITMAP_TYPE_BMP},
        {"TIFF of one strip", "huge.tif", huge_tiff(), kSize, wxBITMAP_TYPE_TIFF},
        {"TGA", "huge.tga", vanteo::test::tga(kSide, kSide, 0, 0, 0x20), kSize, wxBITMAP_TYPE_TGA},
        {"PNM", "huge.ppm", "P6\n12000 12000\n255\n", kSize, wxBITMAP_TYPE_PNM},
        {"icon whose DIB is larger than its entry", "huge.ico", huge_icon(1), kSize, wxBITMAP_TYPE_ICO},
        {"cursor whose DIB is larger than its entry", "huge.cur", huge_icon(2), kSize, wxBITMAP_TYPE_CUR},
        {"animated cursor", "huge.ani", vanteo::test::ani(1, 1, {huge_icon(1)}), kSize, wxBITMAP_TYPE_ANI},
        {"PCX", "huge.pcx", vanteo::test::pcx(0, 0, kSide - 1, kSide - 1, kSide, 64), kSize, wxBITMAP_TYPE_PCX},
        {"XPM", "huge.xpm", vanteo::test::xpm("20000 20000 1 1"), "20000x20000", wxBITMAP_TYPE_XPM},
        {"IFF compressed", "huge.iff", huge_iff(), kSize, wxBITMAP_TYPE_IFF},
    };
    return covers;
}

// Ordinary covers, as the toolkit writes them; icons are at most 256 pixels a side.
struct Ordinary {
    const char* name;
    wxBitmapType type;
    int width, height;
};
const Ordinary kOrdinary[] = {
    {"ordinary.png", wxBITMAP_TYPE_PNG, 640, 480},   {"ordinary.jpg", wxBITMAP_TYPE_JPEG, 640, 480},
    {"ordinary.bmp", wxBITMAP_TYPE_BMP, 640, 480},   {"ordinary.gif", wxBITMAP_TYPE_GIF, 640, 480},
    {"ordinary.tif", wxBITMAP_TYPE_TIFF, 640, 480},  {"ordinary.ppm", wxBITMAP_TYPE_PNM, 640, 480},
    {"ordinary.pcx", wxBITMAP_TYPE_PCX, 640, 480},   {"ordinary.tga", wxBITMAP_TYPE_TGA, 640, 480},
    {"ordinary.xpm", wxBITMAP_TYPE_XPM, 640, 480},
    {"ordinary.ico", wxBITMAP_TYPE_ICO, 256, 192},   // stored as a PNG inside
    {"ordinary.cur", wxBITMAP_TYPE_CUR, 128, 96},    // stored as a DIB inside
};

class CoverWindowTest : public testing::Test {
public:
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/video/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(answer, "application/json");
        });
        for (const Huge& cover : huge_covers()) covers[cover.name] = cover.bytes;
        for (const Ordinary& cover : kOrdinary)
            if (wxImage::FindHandler(cover.type)) covers[cover.name] = picture(cover.width, cover.height, cover.type);
        covers["old.png"] = picture(500, 500);
        r.Get(R"(/cover/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto cover = covers.find(req.matches[1].str());
            if (cover == covers.end()) res.status = 404;
            else res.set_content(cover->second, "application/octet-stream");
        });
        server.start();
        frame = new Frame({server.base_url() + "/video/?url=", "", vanteo::test::shared_ca()});

        analyse("old.png", "old");
        ASSERT_EQ(status(), "解析完成");
        ASSERT_EQ(frame->tpk1->GetSize(), wxSize(300, 300));
    }

    void TearDown() override {
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }

    std::string cover(const std::string& name) const { return server.base_url() + "/cover/" + name; }
    // An analysis whose answer names this cover; returns what it wrote on the standard error stream.
    std::string analyse(const std::string& name, const std::string& title = "new") {
        answer = R"({"code": 200, "cover": ")" + cover(name) + R"(", "url": "https://v.example/)" + title +
                 R"(.mp4", "title": ")" + title + R"(", "music": "https://m.example/)" + title + R"(.mp3"})";
        frame->bjk1->SetValue(wxString::FromUTF8("复制打开抖音 https://v.example/AbC12/ 看看"));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        press(frame->an1);
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    }
    std::string status() const { return utf8(frame->bq2->GetLabel()); }

    TestServer server;
    std::map<std::string, std::string> covers;
    std::string answer;
    Frame* frame = nullptr;
};

TEST_F(CoverWindowTest, HugeDeclaredSizesFailLikeBrokenCoversWithoutTheMemory) {
    const wxBitmap old_preview = frame->tpk1->GetBitmap();
    vanteo::test::reset_peak();
    const long resident_before = vanteo::test::memory().resident_kib;
    for (const Huge& row : huge_covers()) {
        SCOPED_TRACE(row.why);
        const std::string report = analyse(row.name);
        if (wxImage::FindHandler(row.type)) {
            EXPECT_NE(report.find("declares too large a size"), std::string::npos) << report;
            EXPECT_NE(report.find(row.declared), std::string::npos) << report;
        } else {
            // A format this build of the toolkit does not read (the Windows one reads no TIFF).
            EXPECT_NE(report.find("not a picture"), std::string::npos) << report;
        }
        EXPECT_EQ(status(), "正在解析~");
        EXPECT_TRUE(frame->tpk1->GetBitmap().IsSameAs(old_preview));
        EXPECT_EQ(frame->tpk1->GetSize(), wxSize(300, 300));
        EXPECT_EQ(vanteo::res_cover, cover("old.png"));
        EXPECT_EQ(vanteo::res_video, "https://v.example/old.mp4");
        EXPECT_EQ(vanteo::res_title, "old");
        EXPECT_EQ(vanteo::res_music, "https://m.example/old.mp3");
    }
    const long growth = vanteo::test::memory().peak_kib - resident_before;
    RecordProperty("peak_growth_kib", std::to_string(growth));
    // A correctness bound, not a speed goal: unbounded, the worst of these covers takes over 800 MiB.
    EXPECT_LE(growth, 256 * 1024) << "peak resident memory grew by " << growth << " KiB";
}

TEST_F(CoverWindowTest, OrdinaryCoversOfEveryWrittenFormatShowScaled) {
    for (const Ordinary& row : kOrdinary) {
        SCOPED_TRACE(row.name);
        if (!wxImage::FindHandler(row.type)) continue;   // the Windows build reads no TIFF
        EXPECT_EQ(analyse(row.name), "");
        EXPECT_EQ(status(), "解析完成");
        // 300 on the longer side, proportions kept: 640x480, 256x192 and 128x96 alike.
        EXPECT_EQ(frame->tpk1->GetBitmap().GetSize(), wxSize(300, 225));
        EXPECT_EQ(frame->tpk1->GetSize(), wxSize(300, 225));
        EXPECT_EQ(vanteo::res_cover, cover(row.name));
    }
}

}  // namespace
