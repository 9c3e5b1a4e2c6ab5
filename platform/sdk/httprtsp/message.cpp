#include "platform/sdk/httprtsp/message.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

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
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A chunk's size line, with any extension.
constexpr std::size_t kMaxChunkLine = 1024;

// The whole-chunk pass: the smallest chunk ("1\r\nx\r\n"); chunk data up to kSmallCopy bytes is
// copied as kSmallCopy bytes, which is one move and no call; kRoomy bytes left hold the longest
// size line the pass reads, such a chunk and the bytes copied past it.
constexpr std::size_t kSmallestChunk = 6;
constexpr std::size_t kSmallCopy = 16;
constexpr std::size_t kRoomy = 32;
static_assert(kRoomy >= 4 + 2 + kSmallCopy + 2);

// A hex digit's value; above 15 for anything else.
inline unsigned hex_digit(char c) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit < 10) return digit;
    const unsigned letter = (static_cast<unsigned char>(c) | 0x20u) - unsigned{'a'};
    return letter < 6 ? letter + 10 : 16;
}

inline std::uint64_t load64(const char* p) {
    std::uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    return bytes;
}

inline bool crlf_at(const char* p) {
    std::uint16_t pair;
    std::memcpy(&pair, p, 2);
    std::uint16_t crlf;
    std::memcpy(&crlf, "\r\n", 2);
    return pair == crlf;
}

enum class line_status { whole, incomplete, bad, too_long };

// The line that starts at `pos`: its text up to CR LF, and where the next line starts. A CR is
// a line end only before LF, and a bare CR or LF is refused, so that a reader that ends lines at
// either one frames the message as this one does. A line longer than `max` is too long however
// much of it has arrived, so the answer does not depend on where a segment ended. The scan goes
// on from `resume` (the bytes before it were seen by an earlier call) and leaves it where the
// next call on a longer buffer goes on; `examined` counts the bytes looked at.
line_status read_line(std::string_view buffer, std::size_t pos, std::size_t max,
                      std::string_view& line, std::size_t& next, std::size_t& resume,
                      std::size_t& examined) {
    std::size_t i = std::max(pos, resume);
    const std::size_t from = i;
    const auto done = [&](line_status s) {
        examined += i - from;
        resume = i;
        return s;
    };
    for (; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (c == '\r') {
            if (i + 1 == buffer.size()) return done(line_status::incomplete);
            if (buffer[i + 1] != '\n') return done(line_status::bad);
            line = buffer.substr(pos, i - pos);
            next = i + 2;
            i += 2;
            return done(line_status::whole);
        }
        if (c == '\n') return done(line_status::bad);
        if (i - pos >= max) return done(line_status::too_long);
    }
    return done(line_status::incomplete);
}

line_status read_line(std::string_view buffer, std::size_t pos, std::size_t max,
                      std::string_view& line, std::size_t& next) {
    std::size_t resume = pos, examined = 0;
    return read_line(buffer, pos, max, line, next, resume, examined);
}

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
    // A line break inside a header would start a header of whoever supplied the text.
    const auto breaks = [](const std::string& t) { return t.find_first_of("\r\n") != t.npos; };
    for (const auto& [n, v] : headers)
        if (!iequals(n, "Content-Length") && !breaks(n) && !breaks(v))
            out += n + ": " + v + "\r\n";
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

namespace {

// The head of a request or status message, up to and with its last line's CR LF; the body's
// framing comes out in `chunked` and `length`.
parse_status parse_head(std::string_view head, request& r, bool& chunked, std::size_t& length) {
    // A bare CR or LF (refused by read_line) or a NUL ends or corrupts a line for some reader:
    // refused, so that nothing a peer sends reaches a reply as a header of its own.
    if (head.find('\0') != std::string_view::npos) return parse_status::bad;
    // The head ends with CR LF, so each of its lines is whole or bad.
    std::string_view line;
    std::size_t head_pos = 0;
    if (read_line(head, 0, head.size(), line, head_pos) != line_status::whole)
        return parse_status::bad;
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
        // No control byte in the target: a TAB or 0x01 there is no URI, and what a handler
        // or a log makes of it is anyone's guess.
        if (!is_token(r.method) || r.uri.empty() ||
            std::any_of(r.uri.begin(), r.uri.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u <= 32 || u == 127;
            }))
            return parse_status::bad;
        if (!known(r.version)) return parse_status::bad;
    }
    while (head_pos < head.size()) {
        if (read_line(head, head_pos, head.size(), line, head_pos) != line_status::whole)
            return parse_status::bad;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return parse_status::bad;
        // A field value holds visible bytes, spaces and TABs only.
        const std::string_view value = line.substr(colon + 1);
        if (std::any_of(value.begin(), value.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 32 && c != '\t') || u == 127;
            }))
            return parse_status::bad;
        r.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(trim(line.substr(colon + 1))));
    }
    // Every framing header is read, not just the first: a peer that repeats one with another
    // value would otherwise be framed one way here and another way by a front that reads the
    // other copy. Repeated equal lengths are one length.
    std::optional<std::string> content_length;
    std::size_t encodings = 0;
    for (const auto& [name, value] : r.headers) {
        if (iequals(name, "Transfer-Encoding")) ++encodings;
        if (!iequals(name, "Content-Length")) continue;
        if (content_length && *content_length != value) return parse_status::bad;
        content_length = value;
    }
    chunked = encodings > 0;
    length = 0;
    if (chunked) {
        // Only chunked, and never beside a length: two framings would let a peer smuggle a
        // request past whoever reads the other one.
        if (encodings > 1 || !iequals(r.header("Transfer-Encoding"), "chunked") ||
            content_length)
            return parse_status::bad;
        return parse_status::complete;
    }
    if (content_length) {
        const std::string& text = *content_length;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (ec == std::errc::result_out_of_range) return parse_status::too_large;
        if (ec != std::errc() || p != text.data() + text.size()) return parse_status::bad;
    }
    return parse_status::complete;
}

}  // namespace

request_reader::request_reader(limits bounds) : bounds_(bounds) {}

void request_reader::append(std::string_view bytes) {
    buffer_.append(bytes);
}

parse_status request_reader::fail(parse_status s) {
    failed_ = s;
    return s;
}

void request_reader::start_message() {
    stage_ = stage::head;
    scanned_ = 0;
    message_ = request{};
    body_start_ = length_ = pos_ = resume_ = trailers_start_ = dropped_ = 0;
    body_.clear();
    decoded_ = 0;
}

std::size_t request_reader::wire_room() const {
    const std::size_t used = pos_ - body_start_ + dropped_;
    return wire_bound_ > used ? wire_bound_ - used : 0;
}

parse_status request_reader::next(request& out, std::size_t* consumed) {
    if (failed_) return *failed_;
    parse_status s = parse_status::incomplete;
    if (stage_ == stage::head) {
        s = read_head();
        if (s != parse_status::complete) return s;
    }
    if (stage_ == stage::sized_body) {
        if (view().size() - body_start_ < length_) return parse_status::incomplete;
        examined_ += length_;
        message_.body = view().substr(body_start_, length_);
        pos_ = body_start_ + length_;
    } else {
        s = read_chunks();
        if (s == parse_status::incomplete) drop_read_chunks();
        if (s != parse_status::complete) return s;
        body_.resize(decoded_);
        message_.body = std::move(body_);
    }
    const std::size_t length = pos_;
    out = std::move(message_);
    // The bytes of the messages read go when they are at least as many as the bytes behind
    // them: a run of small pipelined requests does not move the rest at each one.
    front_ += length;
    if (front_ >= buffer_.size() - front_) {
        buffer_.erase(0, front_);
        front_ = 0;
    }
    start_message();
    if (consumed) *consumed = length;
    return parse_status::complete;
}

void request_reader::drop_read_chunks() {
    // The chunks read are in the body: their bytes go from the buffer, the head stays for a
    // refusal's answer. Seldom enough that the moves cost what the bytes cost.
    if (stage_ == stage::trailers) return;
    const std::size_t read = pos_ - body_start_;
    if (read < 4096 || read < view().size() - pos_) return;
    buffer_.erase(front_ + body_start_, read);
    pos_ -= read;
    resume_ -= read;
    dropped_ += read;
}

parse_status request_reader::read_head() {
    // The blank line may have begun in the bytes already searched.
    const std::size_t from = scanned_ < 3 ? 0 : scanned_ - 3;
    const std::string_view buffer = view();
    const auto end = buffer.find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
        examined_ += buffer.size() - std::min(buffer.size(), scanned_);
        scanned_ = buffer.size();
        return buffer.size() > bounds_.max_header_bytes ? fail(parse_status::too_large)
                                                        : parse_status::incomplete;
    }
    examined_ += end + 4 - std::min(end + 4, scanned_);
    scanned_ = end + 4;
    if (end + 4 > bounds_.max_header_bytes) return fail(parse_status::too_large);
    examined_ += end + 2;
    bool chunked = false;
    std::size_t length = 0;
    const parse_status s = parse_head(buffer.substr(0, end + 2), message_, chunked, length);
    if (s != parse_status::complete) return fail(s);
    body_start_ = pos_ = resume_ = end + 4;
    if (chunked) {
        const std::size_t framing = bounds_.max_body_framing;
        wire_bound_ = framing != 0 && bounds_.max_body_bytes >
                                          std::numeric_limits<std::size_t>::max() / framing
                          ? std::numeric_limits<std::size_t>::max()
                          : bounds_.max_body_bytes * framing;
        stage_ = stage::chunk_line;
        return parse_status::complete;
    }
    length_ = length;
    stage_ = stage::sized_body;
    if (length > bounds_.max_body_bytes) return fail(parse_status::too_large);
    // Room for the whole body at once, rather than a move of all read so far at each doubling.
    buffer_.reserve(front_ + body_start_ + length);
    return parse_status::complete;
}

parse_status request_reader::read_chunks() {
    const std::string_view buffer = view();
    for (;;) {
        // Whole chunks in a row, each with a bare size line: read in one pass, with the checks
        // of the general way below, which takes whatever this pass leaves.
        if (stage_ == stage::chunk_line && resume_ == pos_) read_whole_chunks(buffer);
        if (stage_ == stage::chunk_data) {
            if (buffer.size() - pos_ < length_ + 2) return parse_status::incomplete;
            examined_ += length_ + 2;
            if (buffer.substr(pos_ + length_, 2) != "\r\n") return fail(parse_status::bad);
            std::memcpy(body_room(length_), buffer.data() + pos_, length_);
            decoded_ += length_;
            pos_ = resume_ = pos_ + length_ + 2;
            stage_ = stage::chunk_line;
            continue;
        }
        // Every line ends within what is left of the body's framing: a line, its CR LF or
        // what must follow it past that is too large, wherever the segment ended.
        const std::size_t room = wire_room();
        if (room < 2) return fail(parse_status::too_large);
        std::string_view line;
        std::size_t next = 0;
        if (stage_ == stage::chunk_line) {
            std::size_t size = 0;
            if (const auto s = read_chunk_size(buffer, std::min(kMaxChunkLine, room - 2), size);
                s != parse_status::complete)
                return s;
            if (size == 0) {
                stage_ = stage::trailers;
                trailers_start_ = pos_;
                continue;
            }
            if (size > bounds_.max_body_bytes - decoded_) return fail(parse_status::too_large);
            if (size > wire_room() || wire_room() - size < 2) return fail(parse_status::too_large);
            length_ = size;
            stage_ = stage::chunk_data;
            continue;
        }
        // Trailers, up to a blank line, within the header bound; they are dropped.
        const std::size_t header_room =
            bounds_.max_header_bytes -
            std::min(bounds_.max_header_bytes, pos_ - trailers_start_);
        switch (read_line(buffer, pos_, std::min(header_room, room - 2), line, next, resume_,
                          examined_)) {
            case line_status::incomplete: return parse_status::incomplete;
            case line_status::bad: return fail(parse_status::bad);
            case line_status::too_long: return fail(parse_status::too_large);
            case line_status::whole: break;
        }
        pos_ = resume_ = next;
        if (line.empty()) return parse_status::complete;
    }
}

char* request_reader::body_room(std::size_t bytes) {
    // The string only grows while the body is read, so each byte of it is cleared once.
    if (body_.size() - decoded_ < bytes) body_.resize(decoded_ + bytes);
    return body_.data() + decoded_;
}

void request_reader::read_whole_chunks(std::string_view buffer) {
    // The pass stops before the framing bound, and before the body bound too: a whole chunk
    // decodes to fewer bytes than it takes on the wire, so no chunk inside the span can pass
    // either, and neither is checked chunk by chunk. What is left goes the general way.
    const std::size_t start = pos_;
    const std::size_t limit =
        start + std::min({buffer.size() - start, wire_room(),
                          bounds_.max_body_bytes - decoded_});
    if (limit - start < kSmallestChunk) return;
    // Written in place, with room for the span's bytes and one copy of kSmallCopy past them.
    char* const out = body_room(limit - start + kSmallCopy);
    char* to = out;
    const char* at = buffer.data() + start;
    const char* const end = buffer.data() + limit;
    // One chunk at `at`: false where the general way must take over. `near_end`: fewer than
    // kRoomy bytes are left, so the bounds the common case leaves out are checked.
    const auto chunk = [&](bool near_end) {
        // A leading zero, and the last chunk, go the general way.
        unsigned size = hex_digit(at[0]);
        if (size - 1 > 14) return false;
        // Up to four digits (the bytes up to at + 5 are inside the span).
        const char* line = at + 1;
        for (; *line != '\r'; ++line) {
            const unsigned digit = hex_digit(*line);
            if (digit > 15 || line == at + 4) return false;
            size = size * 16 + digit;
        }
        if (line[1] != '\n') return false;
        const char* const data = line + 2;
        if (size <= kSmallCopy && !near_end) {
            // Whole inside the span, and kSmallCopy bytes readable from its data.
            if (!crlf_at(data + size)) return false;
            std::memcpy(to, data, kSmallCopy);
        } else {
            if (static_cast<std::size_t>(end - data) < std::size_t{size} + 2 ||
                !crlf_at(data + size))
                return false;
            std::memcpy(to, data, size);
        }
        to += size;
        at = data + size + 2;
        return true;
    };
    if (limit - start >= kRoomy) {
        for (const char* const roomy = end - kRoomy; at <= roomy;) {
            const char* const from = at;
            char* const written = to;
            if (!chunk(false)) break;
            // A sender's chunks are mostly of one size: the ones that follow with the same size
            // line are known by that line and the line end after their data, compared whole,
            // and the next one is where the stride says without reading its size first.
            const auto size = static_cast<std::size_t>(to - written);
            if (size > kSmallCopy || *at != *from) continue;
            const auto stride = static_cast<std::size_t>(at - from);
            const std::size_t line = stride - size - 2;  // two digits and CR LF at most
            const std::uint64_t mask = std::endian::native == std::endian::little
                                           ? ~std::uint64_t{0} >> (64 - 8 * line)
                                           : ~std::uint64_t{0} << (64 - 8 * line);
            const std::uint64_t same = load64(from) & mask;
            // Copied as 8 bytes or as kSmallCopy: the fewer, the fewer that cross a cache line.
            const auto run = [&](auto copy) {
                while (at <= roomy && (load64(at) & mask) == same && crlf_at(at + stride - 2)) {
                    std::memcpy(to, at + line, decltype(copy)::value);
                    to += size;
                    at += stride;
                }
            };
            if (size <= 8)
                run(std::integral_constant<std::size_t, 8>{});
            else
                run(std::integral_constant<std::size_t, kSmallCopy>{});
        }
    }
    while (end - at >= static_cast<std::ptrdiff_t>(kSmallestChunk) && chunk(true)) {
    }
    const auto decoded = static_cast<std::size_t>(to - out);
    const std::size_t i = static_cast<std::size_t>(at - buffer.data());
    decoded_ += decoded;
    examined_ += i - start;
    pos_ = resume_ = i;
}

parse_status request_reader::read_chunk_size(std::string_view buffer, std::size_t max,
                                             std::size_t& size) {
    // The usual line, whole in the buffer: hex digits and CR LF. Anything else (an extension,
    // blanks, a line not yet whole, a size too long to be read here) goes the general way.
    if (resume_ == pos_) {
        const char* const begin = buffer.data() + pos_;
        const char* const end = buffer.data() + buffer.size();
        const char* at = begin;
        std::size_t value = 0;
        for (; at < end && at - begin < 15; ++at) {
            const char c = *at;
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
            else
                break;
            value = value * 16 + digit;
        }
        const auto length = static_cast<std::size_t>(at - begin);
        if (length != 0 && length <= max && end - at >= 2 && at[0] == '\r' && at[1] == '\n') {
            examined_ += length + 2;
            pos_ = resume_ = pos_ + length + 2;
            size = value;
            return parse_status::complete;
        }
    }
    std::string_view line;
    std::size_t next = 0;
    switch (read_line(buffer, pos_, max, line, next, resume_, examined_)) {
        case line_status::incomplete: return parse_status::incomplete;
        case line_status::bad: return fail(parse_status::bad);
        case line_status::too_long: return fail(parse_status::too_large);
        case line_status::whole: break;
    }
    line = line.substr(0, line.find(';'));
    line = trim(line);
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec == std::errc::result_out_of_range) return fail(parse_status::too_large);
    if (ec != std::errc() || p != line.data() + line.size()) return fail(parse_status::bad);
    pos_ = resume_ = next;
    return parse_status::complete;
}

parse_status parse_request(std::string_view buffer, const limits& bounds, request& out,
                           std::size_t& consumed) {
    request_reader reader(bounds);
    reader.append(buffer);
    return reader.next(out, &consumed);
}

reply refusal(std::string_view buffer, int status) {
    const std::string_view head = buffer.substr(0, buffer.find("\r\n\r\n"));
    const std::string_view first = head.substr(0, head.find_first_of("\r\n"));
    const auto last_space = first.rfind(' ');
    const std::string_view last =
        last_space == std::string_view::npos ? first : first.substr(last_space + 1);
    const bool rtsp = first.rfind("RTSP/", 0) == 0 || last.rfind("RTSP/", 0) == 0;
    reply r = reply::status_only(status, rtsp ? "RTSP/1.0" : "HTTP/1.1");
    if (!rtsp) return r;
    // The first CSeq line, read leniently (the message was refused), echoed only when it is a
    // plain number: nothing else of a refused message reaches the answer.
    for (std::size_t at = first.size(); at < head.size();) {
        const auto end = std::min(head.find('\n', at), head.size());
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "CSeq")) continue;
        const std::string_view value = trim(line.substr(colon + 1));
        if (!value.empty() && value.size() <= 10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            r.set_header("CSeq", std::string(value));
        break;
    }
    return r;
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
