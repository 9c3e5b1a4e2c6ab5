#pragma once
// Counted IPv4 multicast membership on the node's interface (the address the HTTP/RTSP server
// listens on): the first join of a group makes the kernel report it, the last leave drops it.

#include "ravenna/device/collaborators.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CIGMP : public device::clock_group_membership {
public:
    // Binds a UDP socket to the server's address and port on the node's I/O service. A failure
    // is printed; the object is built all the same and its joins fail.
    CIGMP();
    ~CIGMP() override;

    bool JoinMulticastGroup(const std::string& group) override;
    bool LeaveMulticastGroup(const std::string& group) override;

    // The groups held and their counts.
    std::map<std::string, uint32_t> memberships();

private:
    void SetMembership(const std::string& group, bool join);

    std::recursive_mutex lock_;
    std::map<std::string, uint32_t> groups_;
    std::unique_ptr<boost::asio::ip::udp::socket> socket_;
};
