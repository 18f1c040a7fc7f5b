#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vanteo::http {

/// Undoes a response's Content-Encoding piece by piece and knows whether the encoded stream ended,
/// which libcurl's own decoding does not tell.
class ContentDecoder {
public:
    using Out = std::function<void(std::string_view)>;

    /// For a Content-Encoding value: empty or "identity" passes bytes through; "gzip", "x-gzip" and
    /// "deflate" are undone. Throws for any other encoding.
    explicit ContentDecoder(std::string_view encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    /// Decodes `in`, handing what it yields to `out`. Throws on data that does not decode.
    void feed(std::string_view in, const Out& out);
    /// Throws when an encoded body ended before its stream did.
    void finish() const;

    /// What the client asks servers for.
    static constexpr const char* kAccepted = "gzip, deflate";

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace vanteo::http
