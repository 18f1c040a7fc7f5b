#pragma once

#include "platform/http.h"

#include <wx/bitmap.h>

#include <string>

namespace vanteo {

/// The cover at `url` fetched, decoded by any registered image handler and scaled to `side` pixels
/// on its longer side (the preview's box). Throws when it cannot be fetched, decoded or scaled.
wxBitmap geturlToimg(const std::string& url, int side, const http::Context& context);

}  // namespace vanteo
