// The size a picture declares, on arbitrary bytes; the first byte picks the format.
#include "analysis/picture_size.h"
#include "check.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vanteo::analysis::PictureFormat;
    using vanteo::fuzz::check;
    if (size == 0) return 0;
    constexpr unsigned kFormats = static_cast<unsigned>(PictureFormat::tga) + 1;
    const auto format = static_cast<PictureFormat>(data[0] % kFormats);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Reading past the end, or overflowing, is a finding of the sanitizers'.
    const auto declared = vanteo::analysis::declared_size(format, bytes);
    if (!declared) return 0;
    check(declared->frames >= 1, "a declared picture has a frame");
    check(declared->width >= 1 && declared->height >= 1 && declared->pixels >= 1, "no declared frame is empty");
    return 0;
}
