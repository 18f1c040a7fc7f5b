#include "app/cover_bitmap.h"

#include "analysis/cover.h"
#include "analysis/picture_size.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace vanteo {
namespace {

using analysis::PictureFormat;

// The core's reader for what each handler of wxInitAllImageHandlers() loads; any other has none.
std::optional<PictureFormat> format_of(wxBitmapType type) {
    switch (type) {
        case wxBITMAP_TYPE_BMP: return PictureFormat::bmp;
        case wxBITMAP_TYPE_ICO: return PictureFormat::ico;
        case wxBITMAP_TYPE_CUR: return PictureFormat::cur;
        case wxBITMAP_TYPE_ANI: return PictureFormat::ani;
        case wxBITMAP_TYPE_PNG: return PictureFormat::png;
        case wxBITMAP_TYPE_JPEG: return PictureFormat::jpeg;
        case wxBITMAP_TYPE_GIF: return PictureFormat::gif;
        case wxBITMAP_TYPE_TIFF: return PictureFormat::tiff;
        case wxBITMAP_TYPE_PNM: return PictureFormat::pnm;
        case wxBITMAP_TYPE_PCX: return PictureFormat::pcx;
        case wxBITMAP_TYPE_IFF: return PictureFormat::iff;
        case wxBITMAP_TYPE_XPM: return PictureFormat::xpm;
        case wxBITMAP_TYPE_TGA: return PictureFormat::tga;
        default: return std::nullopt;
    }
}

// The handler that wxBITMAP_TYPE_ANY starts with: the first registered one that recognises the
// bytes. CanRead() leaves the stream where it found it.
wxImageHandler* handler_for(wxInputStream& stream) {
    for (auto node = wxImage::GetHandlers().GetFirst(); node; node = node->GetNext()) {
        auto* handler = static_cast<wxImageHandler*>(node->GetData());
        if (handler->CanRead(stream)) return handler;
    }
    return nullptr;
}

std::string describe(const analysis::DeclaredSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height) + ", " + std::to_string(size.pixels) +
           " pixels in " + std::to_string(size.frames) + (size.frames == 1 ? " frame" : " frames") + " (at most " +
           std::to_string(analysis::kMaxPictureSide) + " a side, " + std::to_string(analysis::kMaxPicturePixels) +
           " pixels, " + std::to_string(analysis::kMaxPictureFrames) + " frames)";
}

}  // namespace

wxBitmap geturlToimg(const std::string& url, int side, const http::Context& context) {
    const std::string bytes = analysis::fetch_cover(url, context);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    {
        // A picture that does not decode is our failure to report, not a dialog of the toolkit's.
        wxLogNull quiet;
        const wxImageHandler* handler = handler_for(stream);
        const auto format = handler ? format_of(handler->GetType()) : std::nullopt;
        if (!format) throw std::runtime_error("the cover is not a picture: " + url);
        const auto declared = analysis::declared_size(*format, bytes);
        if (!declared)
            throw std::runtime_error("the cover is not a picture: " + url + " (a " +
                                     std::string(handler->GetName().utf8_str()) + " whose header cannot be read)");
        if (!analysis::within_bound(*declared))
            throw std::runtime_error("the cover declares too large a size: " + describe(*declared) + ": " + url);
        // Only the handler whose header was read decodes: wxBITMAP_TYPE_ANY would try the others
        // too, with nothing bounding them.
        if (!image.LoadFile(stream, handler->GetType())) throw std::runtime_error("the cover is not a picture: " + url);
    }
    const analysis::Size size = analysis::preview_size(image.GetWidth(), image.GetHeight(), side);
    return wxBitmap(image.Scale(size.width, size.height, wxIMAGE_QUALITY_NORMAL));
}

}  // namespace vanteo
