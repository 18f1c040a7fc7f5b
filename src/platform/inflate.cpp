#include "platform/inflate.h"

#include "platform/ascii.h"
#include "platform/http.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vanteo::http {

struct Decoder::Stream {
    z_stream z{};
    bool deflate = false;   // "deflate": zlib-wrapped by the standard, raw from some servers
    bool raw_tried = false;
    bool started = false;   // bytes have gone in
    bool produced = false;
    bool ended = false;
    // On the heap: feed() runs inside libcurl's callback, on a stack that is not ours to size.
    static constexpr std::size_t kBufferSize = 256 * 1024;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kBufferSize);

    explicit Stream(bool is_deflate) : deflate(is_deflate) { init(deflate ? MAX_WBITS : MAX_WBITS + 16); }
    ~Stream() { inflateEnd(&z); }

    void init(int window_bits) {
        if (inflateInit2(&z, window_bits) != Z_OK) throw Error("cannot start decompression");
    }
};

Decoder::Decoder(std::string_view encoding) {
    std::string name(encoding);
    name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }), name.end());
    name = ascii::lower(name);
    if (name.empty() || name == "identity") return;
    if (name == "gzip" || name == "x-gzip" || name == "deflate")
        stream_ = std::make_unique<Stream>(name == "deflate");
    else
        throw Error("response encoded as \"" + std::string(encoding) + "\", which was not asked for");
}

Decoder::~Decoder() = default;

void Decoder::feed(std::string_view in, const Out& out) {
    if (!stream_) {
        out(in);
        return;
    }
    Stream& s = *stream_;
    if (s.ended || in.empty()) return;   // whatever follows the stream's end is not part of it
    s.started = true;
    const std::string_view whole = in;
    char* const buffer = s.buffer.get();
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.z.avail_in = static_cast<uInt>(in.size());
    while (s.z.avail_in > 0 && !s.ended) {
        s.z.next_out = reinterpret_cast<Bytef*>(buffer);
        s.z.avail_out = Stream::kBufferSize;
        const int result = inflate(&s.z, Z_NO_FLUSH);
        const size_t made = Stream::kBufferSize - s.z.avail_out;
        if (result == Z_DATA_ERROR && s.deflate && !s.raw_tried && !s.produced) {
            // Not zlib-wrapped: start over reading raw deflate.
            s.raw_tried = true;
            inflateEnd(&s.z);
            s.z = z_stream{};
            s.init(-MAX_WBITS);
            s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(whole.data()));
            s.z.avail_in = static_cast<uInt>(whole.size());
            continue;
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            throw Error(std::string("compressed body does not decode: ") + (s.z.msg ? s.z.msg : "corrupt data"));
        if (made > 0) {
            s.produced = true;
            out(std::string_view(buffer, made));
        }
        if (result == Z_STREAM_END) s.ended = true;
        if (result == Z_BUF_ERROR && made == 0) break;
    }
}

void Decoder::finish() const {
    if (stream_ && stream_->started && !stream_->ended) throw Error("compressed body ended early");
}

}  // namespace vanteo::http
