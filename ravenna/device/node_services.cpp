/*
 * Looks up the registered HTTP/RTSP server and returns the endpoint it listens on.
 */
#include "ravenna/device/node_services.h"

#include "platform/sdk/tools/resolver.h"

namespace device {

boost::asio::ip::tcp::endpoint ServerEndpoint() {
    return tools::resolver::resolve<httprtsp::server>()->local_endpoint();
}

}  // namespace device
