// The HTTP/RTSP 1.x message reader: whatever a peer sends, a complete request stays within the
// bounds and the buffer, and what the server derives from it does not fault.
#include "platform/sdk/httprtsp/message.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    httprtsp::limits bounds;
    for (const std::size_t small : {std::size_t(0), std::size_t(64)}) {
        if (small) bounds.max_header_bytes = bounds.max_body_bytes = small;
        httprtsp::request in;
        std::size_t consumed = 0;
        if (httprtsp::parse_request(text, bounds, in, consumed) !=
            httprtsp::parse_status::complete)
            continue;
        if (consumed == 0 || consumed > size || in.body.size() > bounds.max_body_bytes) std::abort();
        (void)in.path();
        (void)in.keep_alive();
        (void)in.header("CSeq");
        httprtsp::reply out = httprtsp::reply::status_only(200, in.version);
        out.body = in.body;
        (void)out.to_string();
    }
    return 0;
}
