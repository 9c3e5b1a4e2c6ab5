#include "platform/sdk/httprtsp/message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace httprtsp {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A chunk's size line, with any extension.
constexpr std::size_t kMaxChunkLine = 1024;

bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return c > 32 && c < 127 && c != ':';
    });
}

}  // namespace

std::string request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

std::string request::path() const {
    std::string_view p = uri;
    if (auto scheme = p.find("://"); scheme != std::string_view::npos && p.front() != '/') {
        p.remove_prefix(scheme + 3);
        auto slash = p.find('/');
        p = slash == std::string_view::npos ? std::string_view("/") : p.substr(slash);
    }
    return std::string(p.substr(0, p.find_first_of("?#")));
}

bool request::keep_alive() const {
    const std::string connection = header("Connection");
    if (iequals(connection, "close")) return false;
    if (version == "HTTP/1.0") return iequals(connection, "keep-alive");
    return true;
}

void reply::set_header(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers)
        if (iequals(n, name)) {
            v = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::string reply::to_string() const {
    std::string out = version + " " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [n, v] : headers)
        if (!iequals(n, "Content-Length")) out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!head_only) out += body;
    return out;
}

reply reply::status_only(int status, std::string version) {
    reply r;
    r.version = std::move(version);
    r.status = status;
    r.reason = reason_phrase(status);
    r.set_header("Content-Type", "text/plain");
    r.body = std::to_string(status) + " " + r.reason + "\n";
    return r;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

parse_status parse_request(std::string_view buffer, const limits& bounds, request& out,
                           std::size_t& consumed) {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return buffer.size() > bounds.max_header_bytes ? parse_status::too_large
                                                       : parse_status::incomplete;
    if (end + 4 > bounds.max_header_bytes) return parse_status::too_large;
    std::string_view head = buffer.substr(0, end + 2);
    request r;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    const auto s1 = line.find(' ');
    const auto s2 = line.rfind(' ');
    if (s1 == std::string_view::npos) return parse_status::bad;
    const auto known = [](std::string_view v) {
        return v == "HTTP/1.0" || v == "HTTP/1.1" || v == "RTSP/1.0";
    };
    if (known(line.substr(0, s1))) {
        // A status line: the peer answers a request this side sent on the connection.
        r.response = true;
        r.version = line.substr(0, s1);
        const auto code_end = line.find(' ', s1 + 1);
        r.uri = line.substr(s1 + 1, code_end == std::string_view::npos ? std::string_view::npos
                                                                        : code_end - s1 - 1);
        if (r.uri.size() != 3 ||
            !std::all_of(r.uri.begin(), r.uri.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return parse_status::bad;
    } else {
        if (s2 == s1) return parse_status::bad;
        r.method = line.substr(0, s1);
        r.uri = line.substr(s1 + 1, s2 - s1 - 1);
        r.version = line.substr(s2 + 1);
        if (!is_token(r.method) || r.uri.empty() || r.uri.find(' ') != std::string::npos)
            return parse_status::bad;
        if (!known(r.version)) return parse_status::bad;
    }
    while (!head.empty()) {
        line_end = head.find("\r\n");
        line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return parse_status::bad;
        r.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim(line.substr(colon + 1))));
    }
    const std::string encoding = r.header("Transfer-Encoding");
    if (!encoding.empty()) {
        // Only chunked, and never beside a length: two framings would let a peer smuggle a
        // request past whoever reads the other one.
        if (!iequals(encoding, "chunked") || !r.header("Content-Length").empty())
            return parse_status::bad;
        std::string body;
        std::size_t pos = end + 4;
        for (;;) {
            const auto eol = buffer.find("\r\n", pos);
            if (eol == std::string_view::npos)
                return buffer.size() - pos > kMaxChunkLine ? parse_status::bad
                                                           : parse_status::incomplete;
            if (eol - pos > kMaxChunkLine) return parse_status::bad;
            std::string_view line = buffer.substr(pos, eol - pos);
            line = line.substr(0, line.find(';'));
            line = trim(line);
            std::size_t size = 0;
            auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
            if (ec == std::errc::result_out_of_range) return parse_status::too_large;
            if (ec != std::errc() || p != line.data() + line.size()) return parse_status::bad;
            pos = eol + 2;
            if (size == 0) {
                // Trailers, up to a blank line, within the header bound; they are dropped.
                for (;;) {
                    const auto t = buffer.find("\r\n", pos);
                    if (t == std::string_view::npos)
                        return buffer.size() - end > bounds.max_header_bytes + kMaxChunkLine
                                   ? parse_status::too_large
                                   : parse_status::incomplete;
                    if (t - end > bounds.max_header_bytes) return parse_status::too_large;
                    const bool blank = t == pos;
                    pos = t + 2;
                    if (blank) break;
                }
                break;
            }
            if (size > bounds.max_body_bytes - body.size()) return parse_status::too_large;
            if (buffer.size() - pos < size + 2) return parse_status::incomplete;
            if (buffer.substr(pos + size, 2) != "\r\n") return parse_status::bad;
            body.append(buffer.substr(pos, size));
            pos += size + 2;
        }
        r.body = std::move(body);
        out = std::move(r);
        consumed = pos;
        return parse_status::complete;
    }
    std::size_t length = 0;
    if (const std::string text = r.header("Content-Length"); !text.empty()) {
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (ec == std::errc::result_out_of_range) return parse_status::too_large;
        if (ec != std::errc() || p != text.data() + text.size()) return parse_status::bad;
    }
    if (length > bounds.max_body_bytes) return parse_status::too_large;
    const std::size_t total = end + 4 + length;
    if (buffer.size() < total) return parse_status::incomplete;
    r.body = buffer.substr(end + 4, length);
    out = std::move(r);
    consumed = total;
    return parse_status::complete;
}

bool percent_decode(std::string_view text, std::string& out) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            unsigned value = 0;
            auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
            if (ec != std::errc() || p != text.data() + i + 3) return false;
            c = static_cast<char>(value);
            i += 2;
        }
        if (c == '\0') return false;
        result.push_back(c);
    }
    out = std::move(result);
    return true;
}

}  // namespace httprtsp

namespace httprtsp {

std::string percent_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

bool parse_url(std::string_view text, url& out) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 32 || c == 127; }))
        return false;
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    url u;
    for (const char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
        u.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    std::string_view rest = text.substr(colon + 3);
    const auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
        u.path = std::string(rest.substr(slash));
        if (u.path.front() != '/') u.path.insert(u.path.begin(), '/');
    }
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        u.host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
            if (port.empty()) return false;
        }
        if (u.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
    } else {
        const auto c = authority.find(':');
        u.host = authority.substr(0, c);
        if (c != std::string_view::npos) {
            port = authority.substr(c + 1);
            if (port.empty()) return false;
        }
        if (u.host.find_first_of("[]") != std::string::npos) return false;
    }
    if (u.host.empty()) return false;
    if (port.empty()) {
        if (u.scheme == "rtsp")
            port = "554";
        else if (u.scheme == "http")
            port = "80";
        else
            return false;
    }
    unsigned number = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc() || p != port.data() + port.size() || number == 0 || number > 65535)
        return false;
    u.port = std::to_string(number);
    out = std::move(u);
    return true;
}

}  // namespace httprtsp
