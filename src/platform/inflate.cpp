#include "platform/inflate.h"

#include "platform/ascii.h"
#include "platform/http.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vanteo::http {

struct ContentDecoder::Stream {
    z_stream z{};
    bool deflate = false;   // "deflate": zlib-wrapped by the standard, raw from some servers
    bool raw_tried = false;
    // What went in before the first output, for a start over as raw deflate: the wrapper's header
    // bytes may have come in pieces of their own.
    std::string undecided;
    static constexpr std::size_t kMostUndecided = 64 * 1024;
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

ContentDecoder::ContentDecoder(std::string_view encoding) {
    std::string name(encoding);
    name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }), name.end());
    name = ascii::lower(name);
    if (name.empty() || name == "identity") return;
    if (name == "gzip" || name == "x-gzip" || name == "deflate")
        stream_ = std::make_unique<Stream>(name == "deflate");
    else
        throw Error("response encoded as \"" + std::string(encoding) + "\", which was not asked for");
}

ContentDecoder::~ContentDecoder() = default;

void ContentDecoder::feed(std::string_view in, const Out& out) {
    if (!stream_) {
        out(in);
        return;
    }
    Stream& s = *stream_;
    if (s.ended || in.empty()) return;   // whatever follows the stream's end is not part of it
    s.started = true;
    if (s.deflate && !s.raw_tried && !s.produced) {
        if (s.undecided.size() + in.size() > Stream::kMostUndecided) {
            s.raw_tried = true;   // long past a header: no start over any more
            s.undecided = std::string();
        } else {
            s.undecided.append(in);
        }
    }
    char* const buffer = s.buffer.get();
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.z.avail_in = static_cast<uInt>(in.size());
    // zlib may still hold output when it fills the buffer, although the input is used up.
    for (bool more = true; more && !s.ended;) {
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
            s.z.next_in = reinterpret_cast<Bytef*>(s.undecided.data());
            s.z.avail_in = static_cast<uInt>(s.undecided.size());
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
        more = s.z.avail_in > 0 || s.z.avail_out == 0;
    }
    // zlib holds no pointer into the input between calls.
    if (s.produced || s.raw_tried) s.undecided = std::string();
}

void ContentDecoder::finish() const {
    if (stream_ && stream_->started && !stream_->ended) throw Error("compressed body ended early");
}

}  // namespace vanteo::http
