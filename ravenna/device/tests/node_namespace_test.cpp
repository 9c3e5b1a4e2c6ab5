// The node on a real link: its host is a network namespace of its own with the card's address,
// curl fetches the web application from the peer namespace, `ss` says what listens, and a
// python HTTP server holds the port for the refused start.

#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/net_namespaces.h"
#include "platform/testing/threads.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace device {
namespace {

using platform::testing::NetNamespaces;

constexpr const char* kNodeAddress = "192.0.2.2";
constexpr const char* kPort = "8080";

std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using platform::testing::ThreadCount;

class NodeNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No mDNS daemon in these namespaces: the scripted client stands in.
        tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        standard_device::reset_session_ids_for_tests();
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kNodeAddress) + "/24"));
        ASSERT_TRUE(spaces_->EnterLocal());
        folder_ = spaces_->Directory();
        std::filesystem::create_directories(folder_ + "/web/js");
        std::ofstream(folder_ + "/web/index.html") << "<p>node</p>";
        std::ofstream(folder_ + "/web/js/app.js") << "var node = 1;";
        std::ofstream(folder_ + "/secret.txt") << "secret";
        std::filesystem::create_symlink(folder_ + "/secret.txt", folder_ + "/web/link.txt");
        threads_before_ = ThreadCount();
    }
    void TearDown() override {
        node_.reset();
        spaces_.reset();  // stops every peer and removes the namespaces
    }

    bool Init(const std::string& address) {
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = 2;
        card.m_strAddress = address;
        if (!node_) node_ = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        const bool ok =
            node_->Init({&manager_, nullptr}, card, kPort, folder_ + "/web", folder_ + "/cfg");
        output_ = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    // The local addresses of the node namespace's TCP listeners.
    std::vector<std::string> Listeners() {
        std::string table;
        EXPECT_TRUE(spaces_->CaptureInLocal({"ss", "-ltn"}, &table)) << table;
        std::vector<std::string> found;
        std::istringstream lines(table);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string state, receive, send, local;
            if (words >> state >> receive >> send >> local && state == "LISTEN")
                found.push_back(local);
        }
        return found;
    }

    // curl from the peer namespace, one "|code|connections made|type" line per address.
    std::string PeerCurl(const std::vector<std::string>& paths) {
        std::vector<std::string> argv = {"curl", "-q",
                                         "-s",   "--path-as-is",
                                         "-w",   "|%{http_code}|%{num_connects}|%{content_type}\n"};
        for (const auto& path : paths)
            argv.push_back(std::string("http://") + kNodeAddress + ":" + kPort + path);
        std::string out;
        spaces_->CaptureInPeer(argv, &out);
        return out;
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::string folder_;
    std::size_t threads_before_ = 0;
    testing::manager_double manager_;
    std::unique_ptr<CTessel_Tolan> node_;
    std::string output_;
};

TEST_F(NodeNamespaceTest, ServesThePeerFromTheCardsAddressOnly) {
    ASSERT_TRUE(Init(kNodeAddress)) << output_;
    EXPECT_EQ(Listeners(), std::vector<std::string>{std::string(kNodeAddress) + ":" + kPort});
    EXPECT_GT(ThreadCount(), threads_before_);

    // Both files on one kept-alive connection: the second makes none of its own.
    EXPECT_EQ(PeerCurl({"/", "/js/app.js"}),
              "<p>node</p>|200|1|text/html\nvar node = 1;|200|0|application/javascript\n");

    // Ways out of the web application's folder, each on the wire exactly as written.
    for (const char* path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/js/%2E%2E/%2e%2e/secret.txt", "//etc/passwd",
          "/%2fetc/passwd", "/link.txt", "/js/..%2f..%2fsecret.txt"}) {
        SCOPED_TRACE(path);
        const std::string reply = PeerCurl({path});
        EXPECT_NE(reply.find("|404|1|"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("secret"), std::string::npos);
    }

    EXPECT_TRUE(node_->Stop());
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/cfg/Tessel_RAVENNA.cfg"));
    EXPECT_EQ(Listeners(), std::vector<std::string>{});
    EXPECT_EQ(PeerCurl({"/"}), "|000|0|\n");
    EXPECT_FALSE(tools::resolver::is_registered<httprtsp::server>());
    node_.reset();
    EXPECT_EQ(ThreadCount(), threads_before_);
}

TEST_F(NodeNamespaceTest, APortHeldOnTheAddressRefusesTheStartAndLeavesNothing) {
    const std::string log = folder_ + "/http.server.log";
    const pid_t holder =
        spaces_->StartInLocal({"python3", "-u", "-m", "http.server", "--bind", kNodeAddress, kPort,
                               "--directory", folder_ + "/web/js"},
                              log);
    ASSERT_GT(holder, 0);
    const std::vector<std::string> held = {std::string(kNodeAddress) + ":" + kPort};
    // Each look runs `ss`; python listens within a few of them.
    bool listening = false;
    for (int look = 0; look < 2000 && !listening && !spaces_->HasEnded(holder); ++look)
        listening = Listeners() == held;
    ASSERT_TRUE(listening) << ReadAll(log);

    EXPECT_FALSE(Init(kNodeAddress));
    EXPECT_NE(output_.find("Address: 192.0.2.2:8080, 2\n"), std::string::npos) << output_;
    EXPECT_NE(output_.find(std::string("Exception while constructing httprtsp::server for ") +
                           kNodeAddress + ":" + kPort),
              std::string::npos)
        << output_;
    // Every interface is refused before anything binds.
    EXPECT_FALSE(Init("0.0.0.0"));
    EXPECT_NE(output_.find("refusing to listen on every interface"), std::string::npos) << output_;

    EXPECT_EQ(Listeners(), held);
    // The holder still answers: the node took nothing from it.
    const std::string held_reply = PeerCurl({"/app.js"});
    EXPECT_EQ(held_reply.substr(0, held_reply.find("|200|1|")), "var node = 1;") << held_reply;
    EXPECT_FALSE(node_->initialised());
    EXPECT_FALSE(tools::resolver::is_registered<httprtsp::server>());
    EXPECT_FALSE(tools::resolver::is_registered<tools::io_service_helper>());
    EXPECT_EQ(GetRavennaDevice(), nullptr);
    EXPECT_EQ(ThreadCount(), threads_before_);
    EXPECT_TRUE(spaces_->Stop(holder, SIGTERM));
    EXPECT_EQ(Listeners(), std::vector<std::string>{});
}

}  // namespace
}  // namespace device
