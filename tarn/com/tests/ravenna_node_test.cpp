/*
 * Starts and stops a RAVENNA node on the loopback address and checks what it serves, what it saves
 * and what it leaves behind. The fixture gives a test a temporary folder for the web page and the
 * configuration, plus a scripted zeroconf client, so a run needs no discovery daemon and keeps off
 * the user's settings. The node's server and its bounds are found through the process-wide
 * resolver, so a node must be gone, and a test's own registrations undone, before the next test
 * starts.
 */
#include "tarn/com/platform/ravenna_node.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/threads.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

namespace tarn::com {
namespace {

using platform::testing::ThreadCount;

// Returns the body, a bar and the status code, such as "<p>web app</p>|200". The URL goes into a
// shell command between single quotes, so it must hold none itself. Error output is merged in, so
// a shell that finds no curl shows up in the failed comparison.
std::string Curl(const std::string& url) {
    const std::string command = "curl -s -q -w '|%{http_code}' '" + url + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::array<char, 1024> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

class RavennaNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No mDNS daemon here: the scripted client stands in.
        device::tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/ravenna_node_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder + "/web");
        std::ofstream(folder + "/web/index.html") << "<p>web app</p>";
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old != nullptr) saved = old;
        // Tells a variable that was unset from one set to an empty string; TearDown must unset the
        // first and restore the second.
        had = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (had)
            ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(folder);
    }
    // Widens byte by byte, which is right only while the path is plain ASCII, as the pattern in
    // SetUp is.
    std::u16string Web() const {
        const std::string w = folder + "/web";
        return std::u16string(w.begin(), w.end());
    }

    // The node on the loopback card, its start's printing taken.
    HRESULT Start(std::unique_ptr<IRavennaNode>* node) {
        tarn::kernel::CNetworkInterfaceInfo card;
        card.interfaceIndex = 3;
        card.ipAddress = "127.0.0.1";
        ::testing::internal::CaptureStdout();
        // Port "0" has the system pick a free port, so parallel runs don't collide; the tests read
        // the real one from ServerEndpoint.
        const HRESULT hr = StartTesselRavennaNode(&manager, nullptr, card, Web(), u"0", node);
        ::testing::internal::GetCapturedStdout();
        return hr;
    }

    std::string folder, saved;
    bool had = false;
    // A fixture member, so it outlives the nodes that test bodies hold as locals.
    device::testing::manager_double manager;
};

TEST_F(RavennaNodeTest, ConfigurationFolderFollowsTheUsersSettings) {
    EXPECT_EQ(RavennaConfigurationFolder(), folder + "/config/Corvane");
    ::unsetenv("XDG_CONFIG_HOME");
    // Without HOME there is nothing to compare the fallback with, so that half is left out.
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
        EXPECT_EQ(RavennaConfigurationFolder(), std::string(home) + "/.config/Corvane");
    }
}

TEST_F(RavennaNodeTest, ServesTheWebApplicationOnTheCardsAddressAndSavesOnTeardown) {
    const std::size_t before = ThreadCount();
    std::unique_ptr<IRavennaNode> node;
    ASSERT_EQ(Start(&node), S_OK);
    ASSERT_NE(node, nullptr);
    EXPECT_NE(node->GetRavennaDevice(), nullptr);
    // A copy, still usable for the probe below once the node is gone.
    const auto endpoint = device::ServerEndpoint();
    EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");
    EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(endpoint.port()) + "/"), "<p>web app</p>|200");
    EXPECT_GT(ThreadCount(), before);
    // Destroying the node is what writes the configuration, unregisters the server, closes the
    // port and ends its threads; the checks below take these one by one.
    node.reset();
    EXPECT_TRUE(std::filesystem::exists(folder + "/config/Corvane/Tessel_RAVENNA.cfg"));
    EXPECT_FALSE(tools::resolver::is_registered<httprtsp::server>());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    boost::system::error_code refused;
    probe.connect(endpoint, refused);
    EXPECT_TRUE(refused);
    // Equality, not merely fewer: one thread still running after the reset would fail here.
    EXPECT_EQ(ThreadCount(), before);
}

// An installation that outgrows the port's bounds sets them in the registry; a program that
// registered its own keeps them, and a stopped node leaves none behind.
TEST_F(RavennaNodeTest, ThePortsBoundsComeFromTheRegistry) {
    // A registry of the test's own, given back on every way out.
    struct own_registry {
        std::optional<std::string> saved;
        explicit own_registry(const std::string& dir) {
            if (const char* old = std::getenv("TARN_REGISTRY_DIR")) saved = old;
            ::setenv("TARN_REGISTRY_DIR", dir.c_str(), 1);
        }
        ~own_registry() {
            if (saved)
                ::setenv("TARN_REGISTRY_DIR", saved->c_str(), 1);
            else
                ::unsetenv("TARN_REGISTRY_DIR");
        }
    } registry(folder + "/registry");
    {
        auto key =
            platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Ravenna");
        ASSERT_TRUE(key);
        key.value.SetDword(u"MaxConnections", 9000);
        key.value.SetDword(u"MaxConnectionsPerAddress", 64);
        key.value.SetDword(u"MaxWebClientsPerAddress", 0);  // 0 keeps the default
    }
    const NodePortBounds read = ReadNodePortBounds();
    EXPECT_TRUE(read.serverSet);
    EXPECT_EQ(read.server.max_connections, 9000u);
    EXPECT_EQ(read.server.max_connections_per_peer, 64u);
    // The only client bound given is 0, which counts as not set, so both client bounds equal those
    // of a default-constructed bayeux_limits.
    EXPECT_FALSE(read.clientsSet);
    EXPECT_EQ(read.clients.max_clients, cometd::bayeux_limits{}.max_clients);
    EXPECT_EQ(read.clients.max_clients_per_peer, cometd::bayeux_limits{}.max_clients_per_peer);

    std::unique_ptr<IRavennaNode> node;
    ASSERT_EQ(Start(&node), S_OK);
    ASSERT_TRUE(tools::resolver::is_registered<httprtsp::server>());
    EXPECT_EQ(tools::resolver::resolve<httprtsp::server>()->bounds().max_connections_per_peer, 64u);
    EXPECT_FALSE(tools::resolver::is_registered<cometd::bayeux_limits>());
    node.reset();
    EXPECT_FALSE(tools::resolver::is_registered<httprtsp::limits>());

    // Bounds a program registered before the start are the ones the node takes.
    httprtsp::limits own;
    // The registry still says 64 here, so reading back 7 shows that the program's registration
    // wins.
    own.max_connections_per_peer = 7;
    tools::resolver::register_instance(std::make_shared<httprtsp::limits>(own));
    ASSERT_EQ(Start(&node), S_OK);
    EXPECT_EQ(tools::resolver::resolve<httprtsp::server>()->bounds().max_connections_per_peer, 7u);
    node.reset();
    EXPECT_TRUE(tools::resolver::is_registered<httprtsp::limits>());
    // The node leaves the program's bounds registered, so the test has to remove them or later
    // tests would start with 7.
    tools::resolver::unregister<httprtsp::limits>();
}

TEST_F(RavennaNodeTest, AnAdapterWithoutAnAddressStartsNoNode) {
    const std::size_t before = ThreadCount();
    tarn::kernel::CNetworkInterfaceInfo card;  // "0.0.0.0"
    // Starts out non-null, so the null found afterwards proves that the failing call cleared it.
    std::unique_ptr<IRavennaNode> node = std::make_unique<IRavennaNode>();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(StartTesselRavennaNode(&manager, nullptr, card, Web(), u"8080", &node), E_FAIL);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("refusing to listen on every interface"), std::string::npos) << out;
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace tarn::com
