// The HTTP/RTSP 1.x message reader: whatever a peer sends, a complete request stays within the
// bounds and the buffer, no header it keeps can break a reply's head, what the server derives
// from it does not fault, the message is framed the same wherever a segment ended, and the
// answer to a refused message echoes nothing of it but a number.
#include "platform/sdk/httprtsp/message.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool breaks_a_line(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// A shorter part of a message is read as "wait for more", or refused as the whole is.
void check_prefixes(std::string_view text, const httprtsp::limits& bounds,
                    httprtsp::parse_status whole, std::size_t length) {
    // Quadratic: only short messages, at a bounded number of cuts (each CR and LF among them).
    if (length > 4096) return;
    std::size_t cuts = 0;
    for (std::size_t n = 0; n < length && cuts < 128; ++n) {
        const bool near_break = text[n] == '\r' || text[n] == '\n' ||
                                (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'));
        if (!near_break && n % std::max<std::size_t>(1, length / 32) != 0) continue;
        ++cuts;
        httprtsp::request part;
        std::size_t used = 0;
        const auto s = httprtsp::parse_request(text.substr(0, n), bounds, part, used);
        if (s == httprtsp::parse_status::incomplete) continue;
        if (s == httprtsp::parse_status::complete || s != whole) std::abort();
    }
}

// One reader fed the message in parts, asked after each, answers as a reader given the whole.
void check_parts(std::string_view text, const httprtsp::limits& bounds,
                 httprtsp::parse_status whole, std::size_t length, const std::string& body) {
    for (const std::size_t cut : {std::size_t(1), std::size_t(7), std::size_t(64)}) {
        if (cut == 1 && text.size() > 4096) continue;
        httprtsp::request_reader reader(bounds);
        httprtsp::request out;
        std::size_t used = 0;
        auto s = httprtsp::parse_status::incomplete;
        for (std::size_t at = 0; at < text.size() && s == httprtsp::parse_status::incomplete;
             at += cut) {
            reader.append(text.substr(at, cut));
            s = reader.next(out, &used);
        }
        if (s != whole) std::abort();
        if (s == httprtsp::parse_status::complete && (used != length || out.body != body))
            std::abort();
    }
}

// The answer to a refused message carries nothing of it but a numeric CSeq.
void check_refusal(std::string_view text) {
    const std::string written = httprtsp::refusal(text, 400).to_string();
    const std::string_view head(written.data(), written.find("\r\n\r\n"));
    const auto lines = std::count(head.begin(), head.end(), '\n');
    const auto cseq = head.find("\r\nCSeq: ");
    if (lines != (cseq == std::string_view::npos ? 2 : 3)) std::abort();
    if (cseq != std::string_view::npos) {
        const std::string_view value = head.substr(cseq + 8, head.find('\r', cseq + 8) - cseq - 8);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    httprtsp::limits bounds;
    for (const std::size_t small : {std::size_t(0), std::size_t(64)}) {
        if (small) bounds.max_header_bytes = bounds.max_body_bytes = small;
        httprtsp::request in;
        std::size_t consumed = 0;
        const auto status = httprtsp::parse_request(text, bounds, in, consumed);
        check_parts(text, bounds, status, consumed, in.body);
        if (status != httprtsp::parse_status::complete) {
            if (status == httprtsp::parse_status::bad) check_prefixes(text, bounds, status, size);
            if (status != httprtsp::parse_status::incomplete) check_refusal(text);
            continue;
        }
        if (consumed == 0 || consumed > size || in.body.size() > bounds.max_body_bytes)
            std::abort();
        check_prefixes(text, bounds, status, consumed);
        for (const auto& [name, value] : in.headers)
            if (breaks_a_line(name) || breaks_a_line(value)) std::abort();
        (void)in.path();
        (void)in.keep_alive();
        httprtsp::reply out = httprtsp::reply::status_only(200, in.version);
        out.set_header("CSeq", in.header("CSeq"));
        out.body = in.body;
        const std::string written = out.to_string();
        // The reply's head has the lines the server put there, and no other.
        const std::string_view head(written.data(), written.find("\r\n\r\n"));
        if (std::count(head.begin(), head.end(), '\n') != 3) std::abort();
    }
    return 0;
}
