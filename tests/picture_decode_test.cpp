// The bound on a cover's size holds only if the toolkit decodes no picture larger than its header
// declared to the reader: a newer toolkit that read a header another way would pass the bound and
// then allocate what it likes. Every picture of the reader's table and of its fuzzer's seeds that
// the toolkit decodes is checked against what the reader declared for it.
#include "analysis/picture_size.h"
#include "picture_size_rows.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vanteo::analysis::DeclaredSize;
using vanteo::analysis::PictureFormat;

wxBitmapType toolkit_type(PictureFormat format) {
    switch (format) {
        case PictureFormat::bmp: return wxBITMAP_TYPE_BMP;
        case PictureFormat::ico: return wxBITMAP_TYPE_ICO;
        case PictureFormat::cur: return wxBITMAP_TYPE_CUR;
        case PictureFormat::ani: return wxBITMAP_TYPE_ANI;
        case PictureFormat::png: return wxBITMAP_TYPE_PNG;
        case PictureFormat::jpeg: return wxBITMAP_TYPE_JPEG;
        case PictureFormat::gif: return wxBITMAP_TYPE_GIF;
        case PictureFormat::tiff: return wxBITMAP_TYPE_TIFF;
        case PictureFormat::pnm: return wxBITMAP_TYPE_PNM;
        case PictureFormat::pcx: return wxBITMAP_TYPE_PCX;
        case PictureFormat::iff: return wxBITMAP_TYPE_IFF;
        case PictureFormat::xpm: return wxBITMAP_TYPE_XPM;
        case PictureFormat::tga: return wxBITMAP_TYPE_TGA;
    }
    return wxBITMAP_TYPE_INVALID;
}

struct Picture {
    std::string why;
    PictureFormat format;
    std::string bytes;
};

// As the fuzzer reads its seeds: the first byte picks the format.
std::vector<Picture> seeds() {
    std::vector<Picture> out;
    for (const auto& entry : std::filesystem::directory_iterator(VANTEO_TEST_PICTURE_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.empty()) continue;
        constexpr unsigned kFormats = static_cast<unsigned>(PictureFormat::tga) + 1;
        out.push_back({"seed " + entry.path().filename().u8string(),
                       static_cast<PictureFormat>(static_cast<unsigned char>(bytes[0]) % kFormats), bytes.substr(1)});
    }
    return out;
}

TEST(PictureDecodeTest, TheToolkitDecodesNothingLargerThanTheReaderDeclared) {
    std::vector<Picture> pictures = seeds();
    const std::size_t seed_count = pictures.size();
    ASSERT_GT(seed_count, 0u);
    for (const vanteo::test::PictureRow& row : vanteo::test::picture_size_rows())
        pictures.push_back({row.why, row.format, row.bytes});

    int tried_seeds = 0, decoded_seeds = 0, decoded_rows = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Picture& picture = pictures[i];
        SCOPED_TRACE(picture.why);
        const wxBitmapType type = toolkit_type(picture.format);
        if (!wxImage::FindHandler(type)) continue;   // the Windows build reads no TIFF
        const auto declared = vanteo::analysis::declared_size(picture.format, picture.bytes);
        // What the reader refuses or finds too large, the program never hands to the toolkit.
        if (!declared || !vanteo::analysis::within_bound(*declared)) continue;
        const bool seed = i < seed_count;
        tried_seeds += seed;

        const wxLogNull quiet;   // a picture the toolkit cannot decode is no finding here
        wxMemoryInputStream counting(picture.bytes.data(), picture.bytes.size());
        const int frames = wxImage::GetImageCount(counting, type);
        bool any = false;
        for (int frame = 0; frame < std::max(frames, 1); ++frame) {
            wxMemoryInputStream in(picture.bytes.data(), picture.bytes.size());
            wxImage image;
            if (!image.LoadFile(in, type, frame)) continue;
            SCOPED_TRACE("frame " + std::to_string(frame));
            const auto width = static_cast<std::uint64_t>(image.GetWidth());
            const auto height = static_cast<std::uint64_t>(image.GetHeight());
            EXPECT_LE(width, declared->width);
            EXPECT_LE(height, declared->height);
            EXPECT_LE(width * height, declared->pixels);
            EXPECT_LE(static_cast<std::uint64_t>(frame) + 1, declared->frames);
            any = true;
        }
        if (any) ++(seed ? decoded_seeds : decoded_rows);
    }
    // Each seed is a whole picture; the table's rows are headers mostly, and a few decode.
    EXPECT_GT(tried_seeds, 0);
    EXPECT_EQ(decoded_seeds, tried_seeds);
    EXPECT_GT(decoded_rows, 0);
    RecordProperty("decoded_rows", decoded_rows);
}

}  // namespace
