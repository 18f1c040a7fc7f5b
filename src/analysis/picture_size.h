#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vanteo::analysis {

/// The picture formats wxWidgets decodes, one per image handler that wxInitAllImageHandlers() adds.
enum class PictureFormat { bmp, ico, cur, ani, png, jpeg, gif, tiff, pnm, pcx, iff, xpm, tga };

/// What a picture's header declares, read as wxWidgets' decoder for its format reads it.
struct DeclaredSize {
    std::uint64_t width = 0;    // the widest frame (or a GIF's logical screen)
    std::uint64_t height = 0;   // the tallest
    /// Pixels of every whole-picture buffer the decoder fills: each frame, an icon's mask, and the
    /// working copy some decoders fill before the picture itself.
    std::uint64_t pixels = 0;
    std::uint64_t frames = 0;   // frames decoded, or room reserved for them, whichever is more
};

// A cover is shown 300 pixels wide; these leave room for any real one and keep a decode under a
// few hundred MiB (3 to 8 bytes a pixel in the decoders).
inline constexpr std::uint64_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{32} * 1024 * 1024;
// Each frame costs a decoder a palette and bookkeeping of its own, whatever its size.
inline constexpr std::uint64_t kMaxPictureFrames = 4096;

/// Whether a picture of this size may be decoded: each side at most kMaxPictureSide, at most
/// kMaxPicturePixels and kMaxPictureFrames in all.
bool within_bound(const DeclaredSize& size);

/// The size `bytes` declare when decoded as `format`. Nothing when the header is cut short, is not
/// of that format, or is one the decoder would fail on or read out of bounds. Reading stops once
/// the size is past the bound: what was read by then is returned.
std::optional<DeclaredSize> declared_size(PictureFormat format, std::string_view bytes);

}  // namespace vanteo::analysis
