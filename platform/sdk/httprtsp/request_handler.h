#pragma once
// Serving requests: a handler answers one request; the request router hands each request to the
// handler registered under the longest path prefix of its URI ("/cometd" also takes
// "/cometd/connect", not "/cometdx"); the file handler answers with the files of one folder.

#include "platform/sdk/httprtsp/message.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httprtsp {

class handler {
public:
    virtual ~handler() = default;
    // Fills `out` (already carrying the request's version); runs on a server I/O thread.
    virtual void request(const httprtsp::request& in, reply& out) = 0;
};

class request_handler : public handler {
public:
    // Replaces a handler already under that path.
    void add(const std::string& path, std::shared_ptr<handler> h);
    void remove(const std::string& path);
    bool contains(const std::string& path);
    // 404 when no prefix matches; 500 when the handler raises.
    void request(const httprtsp::request& in, reply& out) override;

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<handler>> paths_;
};

class file_request_handler : public handler {
public:
    explicit file_request_handler(std::filesystem::path folder);
    // GET and HEAD of a file below the folder (a folder gives its "index.html"); anything that
    // leaves the folder, decoded or through a link, is 404.
    void request(const httprtsp::request& in, reply& out) override;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The Content-Type of a file name's extension; "application/octet-stream" when unknown.
const char* mime_type(const std::filesystem::path& file);

}  // namespace httprtsp
