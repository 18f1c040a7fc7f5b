#include "app/cover_bitmap.h"

#include "analysis/cover.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <stdexcept>

namespace vanteo {

wxBitmap geturlToimg(const std::string& url, const std::string& ca_file) {
    const std::string bytes = analysis::fetch_cover(url, ca_file);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    {
        // A picture that does not decode is our failure to report, not a dialog of the toolkit's.
        wxLogNull quiet;
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY)) throw std::runtime_error("the cover is not a picture: " + url);
    }
    const analysis::Size size = analysis::preview_size(image.GetWidth(), image.GetHeight());
    return wxBitmap(image.Scale(size.width, size.height, wxIMAGE_QUALITY_NORMAL));
}

}  // namespace vanteo
