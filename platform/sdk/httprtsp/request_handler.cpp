/*
 * Picks who answers a request by its path, and answers file requests from a folder on disk. The
 * router searches the registered prefixes under its mutex, then calls the chosen handler with the
 * mutex released, turning a missing match or a standard exception into a status-only reply. The
 * file side decodes the path, resolves it to a real one, checks that it is still inside the folder
 * and only then reads it.
 */
#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/tools/cloexec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace httprtsp {
namespace {

// The prefix must not be empty, since back() is called on it. One ending in a slash has already
// met its boundary: "/a/" takes "/a/b" without a look at the next character.
bool prefix_matches(const std::string& prefix, const std::string& path) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

}  // namespace

void request_handler::add(const std::string& path, std::shared_ptr<handler> h) {
    std::lock_guard guard(lock_);
    paths_[path] = std::move(h);
}

void request_handler::remove(const std::string& path) {
    std::lock_guard guard(lock_);
    paths_.erase(path);
}

bool request_handler::contains(const std::string& path) {
    std::lock_guard guard(lock_);
    return paths_.count(path) != 0;
}

void request_handler::request(const httprtsp::request& in, reply& out) {
    // "OPTIONS *" asks about the server as a whole: whoever serves "/" answers.
    const std::string path = in.uri == "*" ? "/" : in.path();
    std::shared_ptr<handler> chosen;
    {
        // Held for the lookup only: the copied pointer keeps the handler alive if it is removed
        // meanwhile, and a handler may itself call add() or remove() without deadlock.
        std::lock_guard guard(lock_);
        std::size_t best = 0;
        // For "/a/b/c" with "/", "/a" and "/a/b" registered, best goes 1, 2, 4. Two different
        // prefixes of one length cannot both match.
        for (const auto& [prefix, h] : paths_)
            if (!prefix.empty() && prefix.size() >= best && prefix_matches(prefix, path)) {
                best = prefix.size();
                chosen = h;
            }
    }
    if (!chosen) {
        out = reply::status_only(404, in.version);
        return;
    }
    try {
        chosen->request(in, out);
    } catch (const std::exception& e) {
        std::printf("exception while handling %s %s: %s\n", in.method.c_str(), path.c_str(),
                    e.what());
        std::fflush(stdout);
        out = reply::status_only(500, in.version);
    }
}

const char* mime_type(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // tolower is undefined for negative values, hence the unsigned char; "A.JPG" is looked up as
    // ".jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> table[] = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".css", "text/css"},          {".js", "application/javascript"},
        {".json", "application/json"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},         {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},      {".txt", "text/plain"},
        {".xml", "application/xml"},   {".sdp", "application/sdp"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},
    };
    for (const auto& [e, type] : table)
        if (ext == e) return type;
    return "application/octet-stream";
}

file_request_handler::file_request_handler(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

void file_request_handler::request(const httprtsp::request& in, reply& out) {
    if (in.method != "GET" && in.method != "HEAD") {
        out = reply::status_only(405, in.version);
        out.set_header("Allow", "GET, HEAD");
        return;
    }
    std::string decoded;
    if (!percent_decode(in.path(), decoded) || decoded.empty() || decoded.front() != '/') {
        out = reply::status_only(404, in.version);
        return;
    }
    // The real path of both ends: "..", absolute parts and links are all resolved before the
    // containment check, so none of them can reach outside the folder.
    std::error_code error;
    const auto root = std::filesystem::canonical(folder_, error);
    if (error) {
        out = reply::status_only(404, in.version);
        return;
    }
    // relative_path() drops the leading slash, as joining an absolute path would replace root. A
    // target that does not exist sets error.
    auto target = std::filesystem::canonical(root / std::filesystem::path(decoded).relative_path(),
                                             error);
    if (!error && std::filesystem::is_directory(target, error))
        target = std::filesystem::canonical(target / "index.html", error);
    // Compared by path component, not by character: "/srv/www2/x" differs from root "/srv/www" at
    // "www2", so r stops short of root.end().
    const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (error || r != root.end() || !std::filesystem::is_regular_file(target, error)) {
        out = reply::status_only(404, in.version);
        return;
    }
    std::string body;
    if (!tools::ReadWholeFile(target.string(), body)) {
        out = reply::status_only(404, in.version);
        return;
    }
    out.status = 200;
    out.reason = "OK";
    // Typed by the resolved target: a folder's answer takes the type of its index.html, not of the
    // requested name.
    out.set_header("Content-Type", mime_type(target));
    out.body = std::move(body);
    out.head_only = in.method == "HEAD";
}

}  // namespace httprtsp
