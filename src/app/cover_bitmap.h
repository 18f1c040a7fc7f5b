#pragma once

#include <wx/bitmap.h>

#include <string>

namespace vanteo {

/// The cover at `url` fetched, decoded by any registered image handler and scaled to 300 pixels
/// on its longer side. Throws when it cannot be fetched, decoded or scaled.
wxBitmap geturlToimg(const std::string& url, const std::string& ca_file);

}  // namespace vanteo
