// The clock domain held as IGMP membership on a real link: the node's host is a network
// namespace of its own, ptp4l is master in the peer namespace, tshark watches the reports, and
// the kernel's IGMP table and `ip maddr` say what is held.

#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/igmp.h"
#include "ravenna/device/tests/tessel_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace device::testing {
namespace {

using platform::testing::NetNamespaces;
using Groups = std::map<std::string, uint32_t>;

// The interface address, the server's address and the capture filter all use this constant; if
// they differed, the filter would drop the node's reports.
constexpr const char* kNodeAddress = "192.0.2.2";

// Gives the whole file as text, or an empty string if it cannot be opened, which suits its use in
// failure messages.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds a node inside its own network namespace, with a real server and a real CIGMP but a
// manager double. Tests change memberships through dev_ or igmp_, then compare igmp_'s own counts
// with what KernelGroups() reads from the system.
class IgmpNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        // A skip ends SetUp here, but googletest still runs TearDown, which therefore has to cope
        // with members that are still null.
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kNodeAddress) + "/24"));
        // Entered before the server and the device are made, because a Linux socket belongs to the
        // network namespace of the thread that creates it.
        ASSERT_TRUE(spaces_->EnterLocal());
        tsharkLog_ = spaces_->Directory() + "/tshark.log";
        // The node's reports (ptp4l reports its group too), decoded as they come, so that
        // each can be waited for.
        tshark_ = spaces_->StartInLocal({"tshark", "-l", "-V", "-i", NetNamespaces::kLocalInterface,
                                         "-f", std::string("igmp and src host ") + kNodeAddress},
                                        tsharkLog_);
        ASSERT_GT(tshark_, 0);
        // Joins made before the capture runs would go unseen, so nothing that can join a group is
        // built until tshark says it is capturing.
        ASSERT_TRUE(platform::testing::WaitForFileText(tsharkLog_, "Capturing on", 10000))
            << ReadAll(tsharkLog_);
        io_ = std::make_shared<tools::io_service_helper>(1);
        tools::resolver::register_instance<tools::io_service_helper>(io_);
        server_ = std::make_shared<httprtsp::server>(kNodeAddress, "0", nullptr, io_->service());
        tools::resolver::register_instance<httprtsp::server>(server_);
        // CIGMP looks for the server in its constructor, so the server has to be registered by
        // now.
        igmp_ = std::make_shared<CIGMP>();
        tools::resolver::register_instance<clock_group_membership>(igmp_);
        network_ = std::make_shared<tessel_network>(handler_);
        dev_ = std::make_shared<tessel_device>(&manager_, nullptr, spaces_->Directory() + "/n.cfg",
                                               "", handler_, ads_, nullptr, network_);
    }
    // Takes things down in reverse order. The device goes first because its destruction leaves its
    // groups, which needs the membership, the server and the I/O service still in place. Each
    // object is unregistered before the fixture drops its own pointer.
    void TearDown() override {
        dev_.reset();
        tools::resolver::unregister<clock_group_membership>();
        igmp_.reset();
        tools::resolver::unregister<httprtsp::server>();
        server_.reset();
        tools::resolver::unregister<tools::io_service_helper>();
        if (io_) io_->stop();
        io_.reset();
        spaces_.reset();  // stops every peer and removes the namespaces
    }

    // The groups of the node's interface in the kernel's IGMP table and in `ip maddr`.
    std::set<std::string> KernelGroups() {
        std::string table;
        EXPECT_TRUE(spaces_->CaptureInLocal({"cat", "/proc/net/igmp"}, &table));
        std::set<std::string> groups;
        std::istringstream lines(table);
        std::string line;
        bool ours = false;
        while (std::getline(lines, line)) {
            // Interface lines start in the first column, while group lines are indented. The colon
            // alone would not tell them apart, since group lines contain one in their timer field.
            // The table's heading also passes this check, but it does not name the interface and
            // so leaves ours false.
            if (!line.empty() && line[0] != '\t' && line[0] != ' ' &&
                line.find(':') != std::string::npos) {
                ours = line.find(NetNamespaces::kLocalInterface) != std::string::npos;
                continue;
            }
            std::istringstream fields(line);
            std::string hex;
            fields >> hex;
            if (!ours || hex.size() != 8) continue;
            in_addr a{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
            groups.insert(inet_ntoa(a));
        }
        std::string maddr;
        EXPECT_TRUE(spaces_->CaptureInLocal(
            {"ip", "maddr", "show", "dev", NetNamespaces::kLocalInterface}, &maddr));
        for (const auto& g : groups)
            EXPECT_NE(maddr.find(" " + g + "\n"), std::string::npos) << g << " not in\n" << maddr;
        groups.erase("224.0.0.1");  // every host's group
        return groups;
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::string tsharkLog_;
    pid_t tshark_ = -1;
    std::shared_ptr<tools::io_service_helper> io_;
    std::shared_ptr<httprtsp::server> server_;
    std::shared_ptr<CIGMP> igmp_;
    std::shared_ptr<cometd::handler> handler_ = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads_ = std::make_shared<recording_adservice>();
    std::shared_ptr<tessel_network> network_;
    // Declared before dev_, which is given its address, so that it is destroyed after the device.
    manager_double manager_;
    std::shared_ptr<tessel_device> dev_;
};

// A PTP Sync of `domain` from the master, received on the node's event port within `seconds`
// quiet seconds.
bool ReceiveSync(int domain, int seconds) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    // Lets the bind succeed beside another UDP socket on this port that has set the same option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A receive gives up after one second, which makes each failed receive count as one quiet
    // second.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The socket binds to any address and joins no group itself. Linux still hands it multicast
    // that the host has joined elsewhere, so a Sync arriving here depends on the membership the
    // device holds.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(319);
    bool got = false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
        int quiet = 0;
        // Quiet seconds add up and are not reset by a datagram. The limit of 1000 receives ends
        // the wait even when unrelated traffic never lets a receive time out.
        for (int n = 0; n < 1000 && quiet < seconds && !got; ++n) {
            unsigned char message[128];
            const ssize_t size = recv(fd, message, sizeof message, 0);
            if (size < 0) {
                ++quiet;
                continue;
            }
            // A PTP header is 34 bytes long; the low half of byte 0 is the message type, 0 for
            // Sync, and byte 4 is the domain number.
            got = size >= 34 && (message[0] & 0x0F) == 0 && message[4] == domain;
        }
    }
    close(fd);
    return got;
}

TEST_F(IgmpNamespaceTest, TheClockDomainIsHeldInTheKernelAndReported) {
    struct Step {
        unsigned domain;
        bool accepted;
        Groups held;
    };
    // Domain 2 holds its own group, 129 + 2 = 131 in the last octet, beside the general
    // 224.0.1.129. For domain 0 the two are the same address, held once with count 1. Repeating a
    // domain must not raise the counts, and the refused domain 4 must leave the groups of the step
    // before.
    const std::vector<Step> steps = {
        {2, true, {{"224.0.1.131", 1}, {"224.0.1.129", 1}}},
        {2, true, {{"224.0.1.131", 1}, {"224.0.1.129", 1}}},
        {0, true, {{"224.0.1.129", 1}}},
        {4, false, {{"224.0.1.129", 1}}},
        {2, true, {{"224.0.1.131", 1}, {"224.0.1.129", 1}}},
    };
    const std::string master = spaces_->Directory() + "/ptp4l";
    // The unnamed stream is closed at the end of this statement, so the configuration is on disk
    // before ptp4l starts. An interval of -3 means 2^-3 seconds, or eight Syncs a second.
    std::ofstream(master + ".conf")
        << "[global]\nnetwork_transport UDPv4\ntime_stamping software\n"
        << "free_running 1\nmasterOnly 1\nlogSyncInterval -3\n"
        << "logAnnounceInterval -3\nuds_address " << master << ".sock\n";
    ASSERT_GT(
        spaces_->StartInPeer({"ptp4l", "-f", master + ".conf", "-i", NetNamespaces::kPeerInterface,
                              "-S", "-4", "--domainNumber=2", "-m", "-q"},
                             master + ".log"),
        0);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(dev_->UpdateClockDomain(Json::Value(s.domain)), s.accepted) << i;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // The message has to appear exactly when the domain is refused, so an accepted step that
        // prints it fails too.
        EXPECT_EQ(printed.find("PTPClock domain unknown 4") != std::string::npos, !s.accepted);
        EXPECT_EQ(igmp_->memberships(), s.held) << "step " << i;
        std::set<std::string> expected;
        // The kernel side is compared by group alone; the counts exist only in igmp_.
        for (const auto& [group, count] : s.held) expected.insert(group);
        EXPECT_EQ(KernelGroups(), expected) << "step " << i;
        if (i == 0) {
            // The kernel reports both groups (and repeats unsolicited reports); tshark's
            // dissection may lag well behind on a loaded machine.
            for (const char* group : {"224.0.1.131", "224.0.1.129"})
                EXPECT_TRUE(platform::testing::WaitForFileText(
                    tsharkLog_, std::string("Multicast Address: ") + group, 30000))
                    << group << " in\n"
                    << ReadAll(tsharkLog_);
        }
        if (i == 1) {
            // Domain 2's Sync goes to the general group: held beside the domain's own, it
            // reaches the node.
            EXPECT_TRUE(ReceiveSync(2, 15)) << ReadAll(master + ".log");
        }
    }

    // Going down leaves both.
    dev_.reset();
    // The fixture still holds igmp_, so its table can be read after the device is gone. The last
    // step left two groups, and both must have been released.
    EXPECT_TRUE(igmp_->memberships().empty());
    EXPECT_TRUE(KernelGroups().empty());
}

// Two joins need two leaves: after the first leave the count is 1 and the kernel still lists the
// group, and after the second it is gone. A third leave finds nothing to release and returns
// false.
TEST_F(IgmpNamespaceTest, MembershipIsCounted) {
    const std::string group = "239.1.2.3";
    EXPECT_TRUE(igmp_->JoinMulticastGroup(group));
    EXPECT_TRUE(igmp_->JoinMulticastGroup(group));
    EXPECT_EQ(KernelGroups(), std::set<std::string>{group});
    EXPECT_TRUE(igmp_->LeaveMulticastGroup(group));
    EXPECT_EQ(igmp_->memberships(), (Groups{{group, 1}}));
    EXPECT_EQ(KernelGroups(), std::set<std::string>{group});
    EXPECT_TRUE(igmp_->LeaveMulticastGroup(group));
    EXPECT_TRUE(KernelGroups().empty());
    EXPECT_FALSE(igmp_->LeaveMulticastGroup(group));

    ::testing::internal::CaptureStdout();
    // 300 does not fit an octet. The failure is printed and returned, not thrown, and must leave
    // no entry in the table.
    EXPECT_FALSE(igmp_->JoinMulticastGroup("224.0.1.300"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error while CIGMP::JoinMulticastGroup(224.0.1.300): "),
              std::string::npos);
    EXPECT_TRUE(igmp_->memberships().empty());
}

TEST_F(IgmpNamespaceTest, WithoutAServerMembershipFailsAndSays) {
    tools::resolver::unregister<clock_group_membership>();
    igmp_.reset();
    // Only the registration goes; server_ still keeps the server alive. What fails below is
    // therefore the lookup, not a stopped server.
    tools::resolver::unregister<httprtsp::server>();
    ::testing::internal::CaptureStdout();
    // The constructor prints the failed lookup and does not throw, so the object exists and a
    // later join on it returns false.
    CIGMP lonely;
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error while CIGMP::CIGMP(): not registered: "),
              std::string::npos);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(lonely.JoinMulticastGroup("224.0.1.129"));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error while CIGMP::JoinMulticastGroup(224.0.1.129): "),
              std::string::npos);
}

}  // namespace
}  // namespace device::testing
