/*
 * Gives the shared result strings their one definition, each empty until assigned.
 */
#include "analysis/result.h"

namespace vanteo {

std::string res_cover;
std::string res_video;
std::string res_music;
std::string res_title;

}  // namespace vanteo
