// Receiving sessions of the Tessel device on a real link: the node's host is a network
// namespace of its own and the kernel's IGMP table says which stream groups the node holds.

#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/igmp.h"
#include "ravenna/device/tessel_session_sink.h"
#include "ravenna/device/tests/sink_host_double.h"
#include "ravenna/device/tests/tessel_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>
#include <sstream>

namespace device::testing {
namespace {

using platform::testing::NetNamespaces;
using sink_test::Fixture;
using sink_test::Message;
using sink_test::SinkPath;

// Runs a Tessel device inside a network namespace and compares the multicast groups the kernel
// lists with the groups its sinks should hold. SetUp builds the namespace, I/O service, server,
// membership object and device in that order, and TearDown undoes them from the device back. Sinks
// are made through the device's configure path but get their descriptions by hand, so no RTSP
// source is needed. The manager double decides whether the engine accepts a stream, which lets the
// test follow joins, refusals and removals.
constexpr const char* kNodeAddress = "192.0.2.2";

class SinkNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kNodeAddress) + "/24"));
        // Must come before the I/O service, server and device are made: a socket belongs to the
        // namespace of the thread that opens it, and new threads inherit their creator's.
        ASSERT_TRUE(spaces_->EnterLocal());
        standard_device::reset_session_ids_for_tests();
        io_ = std::make_shared<tools::io_service_helper>(1);
        tools::resolver::register_instance<tools::io_service_helper>(io_);
        server_ = std::make_shared<httprtsp::server>(kNodeAddress, "0", nullptr, io_->service());
        tools::resolver::register_instance<httprtsp::server>(server_);
        igmp_ = std::make_shared<CIGMP>();
        tools::resolver::register_instance<clock_group_membership>(igmp_);
        network_ = std::make_shared<tessel_network>(handler_);
        dev_ = std::make_shared<tessel_device>(&manager_, nullptr, spaces_->Directory() + "/n.cfg",
                                               "", handler_, ads_, nullptr, network_);
        manager_.device = dev_.get();
        dev_->start();
    }
    // GoogleTest calls this after a skipped or failed SetUp too, so members may still be null
    // here; that is why io_ is checked before stop().
    void TearDown() override {
        dev_.reset();
        tools::resolver::unregister<clock_group_membership>();
        igmp_.reset();
        tools::resolver::unregister<httprtsp::server>();
        server_.reset();
        tools::resolver::unregister<tools::io_service_helper>();
        if (io_) io_->stop();
        io_.reset();
        spaces_.reset();  // removes the namespaces
    }

    // The groups of the node's interface in the kernel's IGMP table.
    std::set<std::string> KernelGroups() {
        std::string table;
        EXPECT_TRUE(spaces_->CaptureInLocal({"cat", "/proc/net/igmp"}, &table));
        std::set<std::string> groups;
        std::istringstream lines(table);
        std::string line;
        bool ours = false;
        while (std::getline(lines, line)) {
            // Only interface headings start without white space. Group rows are indented and
            // contain a colon as well, in their timer column, so the colon alone could not tell
            // the two apart.
            if (!line.empty() && line[0] != '\t' && line[0] != ' ' &&
                line.find(':') != std::string::npos) {
                // Stays in force for the rows below until the next heading, which limits the
                // result to one interface.
                ours = line.find(NetNamespaces::kLocalInterface) != std::string::npos;
                continue;
            }
            std::istringstream fields(line);
            std::string hex;
            fields >> hex;
            if (!ours || hex.size() != 8) continue;
            // The kernel prints the address word as it lies in memory, so the parsed number goes
            // into in_addr without a byte swap. On a little-endian host 0A0145EF becomes
            // 239.69.1.10.
            in_addr a{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
            groups.insert(inet_ntoa(a));
        }
        groups.erase("224.0.0.1");  // every host's group
        return groups;
    }

    // A sink made by a settings message, given its description by hand.
    std::shared_ptr<tessel_session_sink> AddSink(
        const std::string& fixture,
        std::shared_ptr<const sdp::session_description> description = nullptr) {
        // A copy taken before configure: the new sink is recognised as the one id that is missing
        // here. If the message makes no sink, the result is null.
        const auto before = dev_->sinks();
        Json::Value value;
        value["io"] = "Audio Device";
        value["source"] = "ravenna_session:" + fixture;
        dev_->configure(Message(SinkPath(0), value));
        for (auto& [id, s] : dev_->sinks()) {
            if (before.count(id)) continue;
            auto sink = std::dynamic_pointer_cast<tessel_session_sink>(s);
            sink->set_sdp(description ? description : Fixture(fixture));
            sink->apply_sdp();
            return sink;
        }
        return nullptr;
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::shared_ptr<tools::io_service_helper> io_;
    std::shared_ptr<httprtsp::server> server_;
    std::shared_ptr<CIGMP> igmp_;
    std::shared_ptr<cometd::handler> handler_ = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads_ = std::make_shared<recording_adservice>();
    std::shared_ptr<tessel_network> network_;
    manager_double manager_;
    // Holds a raw pointer to manager_, and manager_ points back at it, so it is declared last and
    // destroyed before the manager.
    std::shared_ptr<tessel_device> dev_;
};

TEST_F(SinkNamespaceTest, TheKernelHoldsTheGroupOfEachStreamingSink) {
    const std::set<std::string> clock = {"224.0.1.129"};
    ASSERT_EQ(KernelGroups(), clock);
    auto eight = AddSink("eight_channels.sdp");
    ASSERT_NE(eight, nullptr);
    ASSERT_EQ(eight->status(), 3);
    auto mono = AddSink("mono_no_count.sdp");
    ASSERT_EQ(mono->status(), 3);
    auto unicast = AddSink("unicast.sdp");
    ASSERT_EQ(unicast->status(), 3);
    // Three sinks stream but only two groups are added, because the unicast destination needs no
    // membership.
    EXPECT_EQ(KernelGroups(), (std::set<std::string>{"224.0.1.129", "239.69.1.10", "239.69.1.17"}));

    // A stream the engine refuses holds nothing.
    manager_.answer = manager_double::Answer::Failure;
    EXPECT_EQ(AddSink("two_media.sdp")->status(), -99);
    std::string other = sink_test::ReadFixture("eight_channels.sdp");
    for (auto at = other.find("239.69.1.10"); at != std::string::npos;
         at = other.find("239.69.1.10"))
        other.replace(at, 11, "239.69.1.20");
    auto refused =
        AddSink("eight_channels.sdp",
                std::make_shared<sdp::session_description>(sdp::parse_description(other)));
    EXPECT_EQ(refused->status(), -98);
    EXPECT_EQ(KernelGroups(), (std::set<std::string>{"224.0.1.129", "239.69.1.10", "239.69.1.17"}));

    // A removal the engine refuses keeps the group: the stream still plays on it.
    dev_->configure(Message(SinkPath(mono->id()), Json::Value()));
    EXPECT_EQ(KernelGroups(), (std::set<std::string>{"224.0.1.129", "239.69.1.10", "239.69.1.17"}));
    // The test's own pointer keeps the sink usable after the refused removal, so stop() can now
    // run with an engine that agrees.
    manager_.answer = manager_double::Answer::Success;
    mono->stop();
    EXPECT_EQ(KernelGroups(), (std::set<std::string>{"224.0.1.129", "239.69.1.10"}));
    eight->stop();
    // Stopping the sinks must leave the clock group alone, since the device joined it at start and
    // not for a stream.
    EXPECT_EQ(KernelGroups(), clock);
    EXPECT_TRUE(igmp_->memberships().count("239.69.1.10") == 0);
}

}  // namespace
}  // namespace device::testing
