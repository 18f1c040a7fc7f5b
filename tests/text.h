#pragma once

// Texts that tests build up.
#include <string>

namespace vanteo::test {

/// `piece`, `n` times over.
inline std::string times(int n, const std::string& piece) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace vanteo::test
