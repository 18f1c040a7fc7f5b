#pragma once

#include <string>

namespace vanteo {

// The current result: written by an analysis that succeeded, read by the downloads. Never cleared.
extern std::string res_cover;
extern std::string res_video;
extern std::string res_music;
extern std::string res_title;

}  // namespace vanteo
