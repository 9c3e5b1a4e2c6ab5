#pragma once
// The node's HTTP and RTSP answers: the description of a local source at "/by-id/N" or
// "/by-name/NAME" to HTTP GET and RTSP DESCRIBE, the other RTSP methods a receiver sends, and
// every other HTTP GET to the web application's files. A connection that DESCRIBEd is kept by
// its source, which announces later descriptions on it.

#include "platform/sdk/httprtsp/request_handler.h"
#include "ravenna/device/sessions.h"

#include <memory>
#include <string>

namespace device {

class standard_device;

// The source a request path names (a trailing "/" ignored; of two sources with one name, the
// one with the higher id); empty when there is none. Raises std::invalid_argument when the id
// after "/by-id/" is not a decimal number within 32 bits. `path` is already decoded.
std::shared_ptr<session_source_base> find_source_by_path(standard_device& device,
                                                         const std::string& path);

class description_handler : public httprtsp::handler {
public:
    // `files` answers the HTTP GETs of other paths; without it they are 404.
    description_handler(std::weak_ptr<standard_device> device,
                        std::shared_ptr<httprtsp::handler> files);
    void request(const httprtsp::request& in, httprtsp::reply& out) override;

private:
    void rtsp(const httprtsp::request& in, const std::string& path, httprtsp::reply& out);
    void http(const httprtsp::request& in, const std::string& path, httprtsp::reply& out);

    std::weak_ptr<standard_device> device_;
    std::shared_ptr<httprtsp::handler> files_;
};

}  // namespace device
