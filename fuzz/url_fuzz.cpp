// URL parsing and percent coding: no fault, a parsed URL has a host and a valid port, and
// decoding what was encoded gives the text back.
#include "platform/sdk/httprtsp/message.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    httprtsp::url u;
    if (httprtsp::parse_url(text, u)) {
        unsigned port = 0;
        std::from_chars(u.port.data(), u.port.data() + u.port.size(), port);
        if (u.host.empty() || port == 0 || port > 65535 || u.path.empty() || u.path[0] != '/')
            std::abort();
    }
    std::string decoded;
    (void)httprtsp::percent_decode(text, decoded);
    if (text.find('\0') == std::string::npos) {
        std::string back;
        if (!httprtsp::percent_decode(httprtsp::percent_encode(text), back) || back != text)
            std::abort();
    }
    return 0;
}
