// The session description parser: any text either parses or raises; a parsed description is
// written as text that parses again to the same description.
#include "platform/sdk/sdp/sdp.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    sdp::session_description d;
    try {
        d = sdp::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string written = sdp::write(d);
    try {
        if (sdp::write(sdp::parse(written)) != written) std::abort();
    } catch (const std::exception&) {
        std::abort();  // what the node writes, its peers (and it) must read
    }
    return 0;
}
