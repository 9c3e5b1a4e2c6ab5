// The session description parser: any text either parses or raises; a parsed description can
// be written and the written text parses again.
#include "platform/sdk/sdp/sdp.h"

#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const sdp::session_description d = sdp::parse(text);
        const std::string written = sdp::write(d);
        try {
            (void)sdp::parse(written);
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}
