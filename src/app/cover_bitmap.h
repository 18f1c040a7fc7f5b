#pragma once

#include "platform/http.h"

#include <wx/bitmap.h>

#include <string>

namespace vanteo {

/// The cover at `url` fetched, decoded by any registered image handler and scaled to `side` pixels
/// on its longer side (the preview's box), `waiting` given its turns meanwhile. Throws when it cannot be
/// fetched, decoded or scaled.
wxBitmap geturlToimg(const std::string& url, const std::string& ca_file, int side, const http::Waiting& waiting = {});

}  // namespace vanteo
