/*
 * Keeps a count of users for each multicast group and tells the kernel about the first join and
 * the last leave only. The constructor opens one UDP socket on the server's address, and the
 * memberships belong to that socket. Joins and leaves change the map under the lock, and they
 * change it only after the kernel has accepted the step.
 */
#include "ravenna/device/igmp.h"

#include "platform/sdk/tools/cloexec.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/node_services.h"
#include "ravenna/preamp/device_print.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>

namespace {

// Refused text becomes an exception, which the public calls turn into a printed line and false.
boost::asio::ip::address_v4 GroupAddress(const std::string& group) {
    uint32_t value = 0;
    if (!device::ParseIPv4Address(group, value))
        throw std::runtime_error("invalid group address " + group);
    return boost::asio::ip::address_v4(value);
}

}  // namespace

CIGMP::CIGMP() {
    try {
        auto& io = tools::resolver::resolve<tools::io_service_helper>()->service();
        socket_ = std::make_unique<boost::asio::ip::udp::socket>(io);
        const auto server = device::ServerEndpoint();
        boost::asio::ip::udp::resolver resolver(io);
        const auto endpoint =
            resolver.resolve(server.address().to_string(), std::to_string(server.port()))
                ->endpoint();
        tools::open_cloexec(*socket_, endpoint.protocol());
        // Has to be set before bind to have an effect on it.
        socket_->set_option(boost::asio::socket_base::reuse_address(true));
        socket_->bind(endpoint);
    } catch (const std::runtime_error& e) {
        DEVICE_PRINT("runtime error while CIGMP::CIGMP(): %s\n", e.what());
    } catch (const std::exception& e) {
        DEVICE_PRINT("exception error while CIGMP::CIGMP(): %s\n", e.what());
    }
}

CIGMP::~CIGMP() = default;

// The local address picks the interface, so a leave must name the same one as its join. Throws
// when the constructor could not open the socket.
void CIGMP::SetMembership(const std::string& group, bool join) {
    if (!socket_ || !socket_->is_open()) throw std::runtime_error("no membership socket");
    const auto address = GroupAddress(group);
    const auto local = device::ServerEndpoint().address().to_v4();
    if (join)
        socket_->set_option(boost::asio::ip::multicast::join_group(address, local));
    else
        socket_->set_option(boost::asio::ip::multicast::leave_group(address, local));
}

// Groups are counted by their text, so a leave has to spell the address as the join did. Two joins
// of one group give a count of 2 and one kernel call.
bool CIGMP::JoinMulticastGroup(const std::string& group) {
    std::lock_guard guard(lock_);
    const auto it = groups_.find(group);
    if (it != groups_.end()) {
        ++it->second;
        return true;
    }
    try {
        SetMembership(group, true);
        groups_.emplace(group, 1u);
        return true;
    } catch (const std::runtime_error& e) {
        DEVICE_PRINT("runtime error while CIGMP::JoinMulticastGroup(%s): %s\n", group.c_str(),
                     e.what());
    } catch (const std::exception& e) {
        DEVICE_PRINT("exception error while CIGMP::JoinMulticastGroup(): %s\n", e.what());
    }
    return false;
}

bool CIGMP::LeaveMulticastGroup(const std::string& group) {
    std::lock_guard guard(lock_);
    const auto it = groups_.find(group);
    if (it == groups_.end()) return false;
    // With a count of 2 or more other users remain, and the kernel is not asked.
    if (it->second >= 2) {
        --it->second;
        return true;
    }
    try {
        SetMembership(group, false);
        // Reached only when the kernel call did not throw; after a failed leave the group stays
        // with its count of 1 and can be left again.
        groups_.erase(it);
        return true;
    } catch (const std::runtime_error& e) {
        DEVICE_PRINT("runtime error while CIGMP::LeaveMulticastGroup(%s): %s\n", group.c_str(),
                     e.what());
    } catch (const std::exception& e) {
        DEVICE_PRINT("exception error while CIGMP::LeaveMulticastGroup(): %s\n", e.what());
    }
    return false;
}

std::map<std::string, uint32_t> CIGMP::memberships() {
    std::lock_guard guard(lock_);
    return groups_;
}
