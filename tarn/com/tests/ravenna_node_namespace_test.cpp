// The manager starts the RAVENNA node as a host would have it: the Tessel platform with its I/O
// devices in RAVENNA mode, on the logging back-end, with an adapter whose address is the one
// of a network namespace of the node's own. curl in the peer namespace is the web browser.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/testing/net_namespaces.h"
#include "platform/testing/threads.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::testing::NetNamespaces;
using testing::Log;

// One address used on both sides: SetUp gives it to the namespace and to the adapter, and the
// checks expect the node's listener and its page there.
constexpr const char* kNodeAddress = "192.0.2.2";

// Gives an empty string when the file cannot be opened; its result is the text of a failed
// assertion.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using platform::testing::ThreadCount;

RegistryKey CreateKey(const RegistryKey& root, std::u16string_view path) {
    auto key = root.Create(path);
    EXPECT_TRUE(key.ok());
    return std::move(key.value);
}

// The order in SetUp matters. A skip has to come before the sinks and the environment are
// replaced, and the thread enters the node's namespace before a manager exists, so that the node's
// sockets are opened inside it.
class RavennaNodeNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No mDNS daemon in these namespaces: the scripted client stands in.
        device::tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kNodeAddress) + "/24"));
        ASSERT_TRUE(spaces_->EnterLocal());
        testing::UseOwnIpcScope();
        Log().Clear();
        previousEvents_ = platform::SetEventSink([](const platform::EventRecord&) {});
        // Answers a message box at once and logs it with the prefix "box ", so a test does not
        // wait for a user and can check that none came up.
        previousBoxes_ = platform::SetMessageBoxSink(
            [](const platform::MessageBoxRequest& box) {
                Log().Add("box " + testing::Narrow(box.text));
                return platform::IDOK;
            },
            false);

        folder_ = spaces_->Directory();
        std::filesystem::create_directories(folder_ + "/web");
        // The temporary stream closes at the end of the statement, so the page is written out
        // before a node serves it.
        std::ofstream(folder_ + "/web/index.html") << "<p>web app</p>";
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Kept apart from the text, since a variable that was set but empty must come back empty
        // and an unset one must be removed. The text is copied because setenv may invalidate the
        // pointer from getenv.
        hadConfigHome_ = old != nullptr;
        if (old != nullptr) savedConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);

        CreateKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
            .SetDword(u"No Scheduling Priority Message", 1);
        config_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
        home_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host");
        CreateKey(config_, u"Tessel").SetDword(u"Tessel Latency", 0);
        const std::string web = folder_ + "/web";
        RegistryKey ravenna =
            CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Ravenna");
        // Copies the path byte by byte into UTF-16, which holds for ASCII paths.
        ravenna.SetString(u"WebAppPath", std::u16string(web.begin(), web.end()));
        // The start line expected in the log and the port in PeerCurl have to match this value.
        ravenna.SetString(u"HTTPRTSPPort", u"8080");

        services_->nicPresent = true;
        services_->adapterAddress = kNodeAddress;
        services_->realNode = true;
    }
    void TearDown() override {
        // The manager goes first, because its teardown writes the node's configuration under
        // XDG_CONFIG_HOME and closes sockets in the namespace. After a test that has already reset
        // it there is nothing left to do.
        manager_.Reset();
        // After a skip SetUp stopped before saving the sinks and the environment, so restoring
        // them would install empty ones.
        if (!spaces_) return;
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        if (hadConfigHome_)
            ::setenv("XDG_CONFIG_HOME", savedConfigHome_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        spaces_.reset();  // the namespaces and the folder with the configuration
    }

    // The local addresses of the node namespace's TCP listeners.
    std::vector<std::string> Listeners() {
        std::string table;
        // The n in the options keeps ports numeric, so an entry can be compared with the address
        // followed by 8080.
        EXPECT_TRUE(spaces_->CaptureInLocal({"ss", "-ltn"}, &table)) << table;
        std::vector<std::string> found;
        std::istringstream lines(table);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string state, receive, send, local;
            // The fourth column is the local address. The heading line is read too, but its first
            // word is not LISTEN, so it is dropped.
            if (words >> state >> receive >> send >> local && state == "LISTEN")
                found.push_back(local);
        }
        return found;
    }
    // Returns the body, a bar and the status: the page followed by |200, or just |000 when no
    // server answers. curl exits with an error in that case, so the outcome of the run is not
    // checked here. The option -q ignores a personal curl configuration.
    std::string PeerCurl(const std::string& path) {
        std::string out;
        spaces_->CaptureInPeer({"curl", "-q", "-s", "-w", "|%{http_code}",
                                std::string("http://") + kNodeAddress + ":8080" + path},
                               &out);
        return out;
    }

    // Members are destroyed in reverse order, so the manager and the keys go before the scopes and
    // the registry declared ahead of them.
    platform::testing::TempRegistry registry_;
    testing::FactoryScope factories_;
    testing::ServicesScope services_;
    std::unique_ptr<NetNamespaces> spaces_;
    std::string folder_, savedConfigHome_;
    bool hadConfigHome_ = false;
    RegistryKey config_, home_;
    ComPtr<Object<CManager>> manager_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
};

TEST_F(RavennaNodeNamespaceTest, PlatformInitStartsTheNodeOnTheAdaptersAddressAndTeardownSavesIt) {
    // Counted before the manager exists, so the count after its teardown must be equal again, with
    // no thread of the node left.
    const std::size_t before = ThreadCount();
    const std::string cfg = folder_ + "/config/Corvane/Tessel_RAVENNA.cfg";
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    const auto type =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call because the node reports its address there.
    const HRESULT init =
        manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(init, S_OK) << lines;
    EXPECT_TRUE(Log().Contains("services.StartRavennaNode " + folder_ + "/web 8080"));
    EXPECT_NE(lines.find("Address: 192.0.2.2:8080"), std::string::npos) << lines;

    // Comparing the whole list shows that the node listens once, on the adapter's address and not
    // on a wildcard.
    EXPECT_EQ(Listeners(), std::vector<std::string>{std::string(kNodeAddress) + ":8080"});
    EXPECT_EQ(PeerCurl("/"), "<p>web app</p>|200");
    EXPECT_GT(ThreadCount(), before);
    // The file is written at teardown, not at the start, so it must be absent while the node runs.
    EXPECT_FALSE(std::filesystem::exists(cfg));

    // Teardown saves the node's configuration and takes everything of it down.
    manager_.Reset();
    EXPECT_TRUE(std::filesystem::exists(cfg));
    EXPECT_EQ(Listeners(), std::vector<std::string>{});
    EXPECT_EQ(PeerCurl("/"), "|000");
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_TRUE(Log().Only({"box "}).empty());
}

TEST_F(RavennaNodeNamespaceTest, APortHeldOnTheAdaptersAddressFailsThePlatformAndLeavesNoNode) {
    const std::string log = folder_ + "/http.server.log";
    // Takes the port before the manager starts. The option -u turns off Python's output buffering,
    // so the log is current if the wait below fails.
    const pid_t holder = spaces_->StartInLocal({"python3", "-u", "-m", "http.server", "--bind",
                                                kNodeAddress, "8080", "--directory", folder_},
                                               log);
    ASSERT_GT(holder, 0);
    const std::vector<std::string> held = {std::string(kNodeAddress) + ":8080"};
    // Each look runs `ss`; python listens within a few of them.
    bool listening = false;
    // Polls because the process starts before it listens. The loop ends early when the process has
    // ended, and the bound of 2000 looks keeps a silent one from blocking the test.
    for (int look = 0; look < 2000 && !listening && !spaces_->HasEnded(holder); ++look)
        listening = Listeners() == held;
    ASSERT_TRUE(listening) << ReadAll(log);

    const std::size_t before = ThreadCount();
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    const auto type =
        static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA);
    ::testing::internal::CaptureStdout();
    const HRESULT init =
        manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_, nullptr);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(init, E_FAIL);
    EXPECT_TRUE(Log().Contains("services.StartRavennaNode " + folder_ + "/web 8080"));
    // Ties the failure to the held port: the node is started with the same folder and port as in
    // the test above and fails while its server is constructed.
    EXPECT_NE(lines.find("Exception while constructing httprtsp::server for 192.0.2.2:8080"),
              std::string::npos)
        << lines;
    // A node that fails leaves no engine behind, so the manager is not left with half a platform.
    EXPECT_FALSE(manager_->State().IsTesselEngine());
    // The list is still just the holder's entry: the failed start added no listener and did not
    // disturb this one.
    EXPECT_EQ(Listeners(), held);
    manager_.Reset();
    // No node came up, so teardown saves no configuration, in contrast to the test above.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/config/Corvane/Tessel_RAVENNA.cfg"));
    EXPECT_EQ(ThreadCount(), before);
    // With the holder stopped the list is empty, which shows that the held entry was its own.
    EXPECT_TRUE(spaces_->Stop(holder, SIGTERM));
    EXPECT_EQ(Listeners(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarn::com
