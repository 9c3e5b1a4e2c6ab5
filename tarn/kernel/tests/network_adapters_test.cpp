// The adapter search and the binding changes. The search runs in a network namespace of its
// own, on veth interfaces with chosen MACs and addresses, and is checked against
// `ip -j addr`; the bindings work on a configuration store of the test's own.

#include "tarn/kernel/network/network_adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/devices/nic/adapters.h"
#include "platform/devices/nic/network_config.h"
#include "platform/testing/net_namespaces.h"
#include "tarn/kernel/network/network_bindings.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::testing::NetNamespaces;
using namespace std::chrono_literals;

// The result is in network byte order, as in_addr holds it, so the first octet is the first byte
// in memory. The search test passes 0 itself when a case has no filter.
DWORD Filter(const char* address) {
    in_addr parsed{};
    inet_pton(AF_INET, address, &parsed);
    return parsed.s_addr;
}

// What `ip -j addr` says of one interface: its index, MAC and first IPv4 address.
struct IpView {
    long index = -1;
    std::string mac;
    std::string ipv4 = "0.0.0.0";
};

// Cuts the values straight out of the JSON text without a parser. It gives a view independent of
// the adapter search, taken inside the same namespace, for the search results to be compared with.
IpView IpSays(NetNamespaces& spaces, const std::string& name) {
    std::string json;
    IpView view;
    if (!spaces.CaptureInLocal({"ip", "-j", "addr", "show", "dev", name}, &json)) return view;
    // The text after `key` up to the next quote or comma.
    auto after = [&json](const std::string& key) -> std::string {
        // The first hit counts, so the keys must be exact. The MAC is found because `ip` prints
        // the link's own address ahead of the addr_info list.
        const auto at = json.find(key);
        if (at == std::string::npos) return {};
        const auto start = at + key.size();
        // For `"ifindex":5,` the text starts after the colon and ends before the comma, giving 5.
        // A quoted value ends at its closing quote, as its opening quote is part of the key.
        return json.substr(start, json.find_first_of("\",}", start) - start);
    };
    // The empty check is needed because std::stol throws on text without digits.
    if (const auto index = after("\"ifindex\":"); !index.empty()) view.index = std::stol(index);
    view.mac = after("\"address\":\"");
    // The closing quote after inet in the key keeps inet6 entries from matching, so an interface
    // with only IPv6 addresses keeps 0.0.0.0.
    if (const auto ipv4 = after("\"family\":\"inet\",\"local\":\""); !ipv4.empty()) view.ipv4 = ipv4;
    return view;
}

class NetworkAdaptersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string whyNot;
        // Held as a raw static pointer because the namespaces serve the whole suite, while a
        // fixture object lives for one test. TearDownTestSuite deletes it. Null means they could
        // not be created, and the reason is kept for the skip message.
        spaces_ = NetNamespaces::Create(&whyNot).release();
        whyNot_ = new std::string(whyNot);
    }
    static void TearDownTestSuite() {
        delete spaces_;
        spaces_ = nullptr;
        delete whyNot_;
    }
    void SetUp() override {
        // The skip leaves SetUp at once, but googletest still runs TearDown, which is why that
        // checks spaces_ again before leaving the namespace.
        if (spaces_ == nullptr) GTEST_SKIP() << *whyNot_;
        // The process id keeps test processes running side by side apart. Tests within one process
        // reuse the same path, which TearDown removes after each.
        registry_ = fs::temp_directory_path() / ("adapters-" + std::to_string(getpid()));
        fs::create_directories(registry_);
        setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        // A value inherited from the caller's environment could otherwise name the card and change
        // what the tests find.
        unsetenv("TARN_NIC_INTERFACES");
        ASSERT_TRUE(spaces_->EnterLocal());
        // The interfaces stay in the shared namespace from one test to the next, so they are added
        // once. The flag is set only after the last one succeeded.
        if (!built_) {
            ASSERT_TRUE(spaces_->RunInLocal({"ip", "link", "set", "lo", "up"}) == 0);
            ASSERT_TRUE(spaces_->AddLocalInterface("eng0", "veth", "02:00:5e:00:00:01", "192.0.2.10/24"));
            // eng1 has no address on purpose: it shares the description prefix with eng0, so only
            // the address requirement tells the two apart.
            ASSERT_TRUE(spaces_->AddLocalInterface("eng1", "veth", "02:00:5e:00:00:02", ""));
            ASSERT_TRUE(spaces_->AddLocalInterface("other0", "veth", "02:00:5e:00:00:03", "198.51.100.7/24"));
            built_ = true;
        }
        using platform::devices::nic::SetAdapterDescription;
        // Set again for every test, unlike the interfaces, because the registry directory is new
        // each time and one test blanks the descriptions of eng0 and eng1.
        ASSERT_TRUE(SetAdapterDescription("eng0", u"Corvane PCIe 82574L Ethernet Controller"));
        ASSERT_TRUE(SetAdapterDescription("eng1", u"Corvane PCIe 82574L Ethernet Controller #2"));
        ASSERT_TRUE(SetAdapterDescription("other0", u"Generic Gigabit Adapter"));
    }
    void TearDown() override {
        if (spaces_ != nullptr) spaces_->LeaveLocal();
        unsetenv("TARN_NIC_INTERFACES");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(registry_);
    }

    static NetNamespaces* spaces_;
    static std::string* whyNot_;
    static bool built_;
    fs::path registry_;
};
NetNamespaces* NetworkAdaptersTest::spaces_ = nullptr;
std::string* NetworkAdaptersTest::whyNot_ = nullptr;
bool NetworkAdaptersTest::built_ = false;

TEST_F(NetworkAdaptersTest, SearchTakesTheFirstAdapterThatPassesEveryFilter) {
    struct Case {
        const char* what;
        std::u16string description;
        std::string name;
        const char* filter;
        bool mustHaveAddress;
        const char* expected;  // null: no match
    };
    const Case cases[] = {
        {"description prefix, address required", u"Corvane PCIe", "", nullptr, true, "eng0"},
        {"description and name prefix, no address", u"Corvane PCIe", "eng1", nullptr, false, "eng1"},
        {"description and name prefix, address required", u"Corvane PCIe", "eng1", nullptr, true, nullptr},
        {"name prefix only", u"", "oth", nullptr, false, "other0"},
        {"address filter bits of the second network", u"", "", "198.51.0.0", true, "other0"},
        {"address filter bits of the first network", u"", "", "192.0.2.0", false, "eng0"},
        {"address filter on an adapter without address", u"", "eng1", "192.0.0.0", false, nullptr},
        {"loopback has no 6-byte MAC", u"", "lo", nullptr, false, nullptr},
        {"whole description is a prefix too", u"Generic Gigabit Adapter", "", nullptr, false, "other0"},
        {"no match", u"Nothing like it", "", nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNetworkInterfaceInfo record;
        // A marker value, to prove that a search without a match leaves the caller's record as it
        // was.
        record.macAddress = "untouched";
        const bool found = FindNetworkAdapter(c.description, c.name, c.filter ? Filter(c.filter) : 0,
                                              c.mustHaveAddress, &record);
        if (c.expected == nullptr) {
            EXPECT_FALSE(found);
            EXPECT_EQ(record.macAddress, "untouched");
            continue;
        }
        // Fatal, because without a match the record holds nothing worth comparing with `ip`.
        ASSERT_TRUE(found);
        EXPECT_EQ(platform::Utf16ToUtf8(record.name), c.expected);
        const IpView ip = IpSays(*spaces_, c.expected);
        EXPECT_EQ(record.interfaceIndex, ip.index);
        EXPECT_EQ(record.macAddress, ip.mac);
        EXPECT_EQ(record.ipAddress, ip.ipv4);
        EXPECT_EQ(platform::Utf16ToUtf8(record.friendlyName), c.expected);
    }
}

TEST_F(NetworkAdaptersTest, TheEngineCardIsFoundByItsDescriptionOrByTheCardSetting) {
    CNetworkInterfaceInfo record;
    // With an address required, eng0 is the only candidate: eng1 has a matching description but no
    // address.
    ASSERT_TRUE(IsTesselNICPresent(&record, true));
    EXPECT_EQ(record.name, u"eng0");
    EXPECT_EQ(record.ipAddress, "192.0.2.10");
    EXPECT_EQ(record.description, u"Corvane PCIe 82574L Ethernet Controller");

    // Without a description of their own, the setting's interfaces are the card.
    ASSERT_TRUE(platform::devices::nic::SetAdapterDescription("eng0", u""));
    ASSERT_TRUE(platform::devices::nic::SetAdapterDescription("eng1", u""));
    // With both descriptions blank and the setting unset, nothing marks an interface as the card;
    // other0 still has its description, which does not fit.
    EXPECT_FALSE(IsTesselNICPresent(&record, false));
    // Naming eng1 rather than eng0 shows that the setting decides, not the order of the
    // interfaces. The call has to pass false, as eng1 has no address.
    setenv("TARN_NIC_INTERFACES", "eng1", 1);
    ASSERT_TRUE(IsTesselNICPresent(&record, false));
    EXPECT_EQ(record.name, u"eng1");
    EXPECT_FALSE(record.HasAddress());
    EXPECT_EQ(record.macAddress, IpSays(*spaces_, "eng1").mac);
}

TEST_F(NetworkAdaptersTest, ListHoldsAdaptersWithAMacOfTheTypeAsked) {
    auto names = [](DWORD type) {
        std::vector<CNetworkInterfaceInfo> adapters;
        // EXPECT is needed here because ASSERT returns without a value, which a lambda returning a
        // vector does not allow.
        EXPECT_TRUE(ListNetworkAdapters(type, &adapters));
        std::vector<std::string> found;
        for (const auto& a : adapters) found.push_back(platform::Utf16ToUtf8(a.name));
        // Sorted so that the comparison does not depend on the order in which adapters are listed;
        // the expected names below are in sorted order too.
        std::sort(found.begin(), found.end());
        return found;
    };
    // Holds more than the three interfaces SetUp adds, because the namespace has others beside
    // them. lo is up as well but is left out, having no 6-byte MAC.
    const std::vector<std::string> ethernet = {"eng0", "eng1", "other0", "peng0", "peng1", "pother0", "tarn0"};
    // Type 0 asks for no particular type and here gives the same list as Ethernet.
    EXPECT_EQ(names(0), ethernet);
    EXPECT_EQ(names(platform::devices::nic::IF_TYPE_ETHERNET_CSMACD), ethernet);
    // Asking for the loopback type does not bring lo back: the MAC condition holds whatever the
    // type.
    EXPECT_TRUE(names(platform::devices::nic::IF_TYPE_SOFTWARE_LOOPBACK).empty());
}

// ---- binding changes ----

class NetworkBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so no test can find a store left by another. The
        // store file itself is not created here, which the test without a store relies on.
        dir_ = fs::temp_directory_path() / ("bindings-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        store_ = dir_ / "netcfg";
        setenv(platform::devices::nic::kNetworkConfigVariable, store_.c_str(), 1);
        // Only the name is filled in. The binding tests need no real interface, as the paths in
        // the store refer to the adapter by name.
        adapter_.name = u"eng0";
    }
    void TearDown() override {
        unsetenv(platform::devices::nic::kNetworkConfigVariable);
        fs::remove_all(dir_);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the helper opens the store. Earlier content is replaced.
    void Write(const std::string& text) { std::ofstream(store_) << text; }
    std::string Read() {
        std::ifstream in(store_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path dir_, store_;
    CNetworkInterfaceInfo adapter_;
};

// Tab-separated rows: a component has a class, an id and a text; a path has a component id, 1 or 0
// for enabled or disabled, and a route ending in the adapter's name. The mix is deliberate: paths
// to eng0 in both states, paths to eth9 that must survive, and two protocols, Tcpip and
// VBoxNetFlt, that a disable must leave on.
constexpr const char* kStore =
    "component\tclient\tMSClient\tClient\n"
    "component\tservice\tLanmanServer\tFile sharing\n"
    "component\tservice\tQosSvc\tQoS\n"
    "component\tprotocol\tTcpip\tIPv4\n"
    "component\tprotocol\tVBoxNetFlt\tFilter\n"
    "component\tprotocol\tLldp\tLink layer\n"
    "path\tMSClient\t1\tNetBT eng0\n"
    "path\tMSClient\t1\tNetBT eth9\n"
    "path\tLanmanServer\t0\tNetBT eng0\n"
    "path\tLanmanServer\t1\teth9\n"
    "path\tQosSvc\t1\teng0\n"
    "path\tQosSvc\t1\teth9\n"
    "path\tTcpip\t1\teng0\n"
    "path\tVBoxNetFlt\t1\teng0\n"
    "path\tLldp\t0\teng0\n";

TEST_F(NetworkBindingsTest, PathsReachingTheAdapterChangeAndNothingElse) {
    Write(kStore);
    CWindowsNetworkInterfaceHelper helper(50ms);
    ASSERT_EQ(helper.SetAdapterBindings(adapter_, false), S_OK);
    // Only two rows differ from kStore: MSClient and QosSvc go from 1 to 0 on eng0. LanmanServer
    // and Lldp were already 0. Comparing the whole text also pins row order and the untouched
    // component rows.
    EXPECT_EQ(Read(),
              "component\tclient\tMSClient\tClient\n"
              "component\tservice\tLanmanServer\tFile sharing\n"
              "component\tservice\tQosSvc\tQoS\n"
              "component\tprotocol\tTcpip\tIPv4\n"
              "component\tprotocol\tVBoxNetFlt\tFilter\n"
              "component\tprotocol\tLldp\tLink layer\n"
              "path\tMSClient\t0\tNetBT eng0\n"
              "path\tMSClient\t1\tNetBT eth9\n"
              "path\tLanmanServer\t0\tNetBT eng0\n"
              "path\tLanmanServer\t1\teth9\n"
              "path\tQosSvc\t0\teng0\n"
              "path\tQosSvc\t1\teth9\n"
              "path\tTcpip\t1\teng0\n"
              "path\tVBoxNetFlt\t1\teng0\n"
              "path\tLldp\t0\teng0\n");
    // Enabling does not restore the earlier state: LanmanServer and Lldp started at 0 on eng0 and
    // end at 1.
    ASSERT_EQ(helper.SetAdapterBindings(adapter_, true), S_OK);
    const std::string enabled = Read();
    EXPECT_NE(enabled.find("path\tMSClient\t1\tNetBT eng0\n"), std::string::npos);
    EXPECT_NE(enabled.find("path\tLanmanServer\t1\tNetBT eng0\n"), std::string::npos);
    EXPECT_NE(enabled.find("path\tLldp\t1\teng0\n"), std::string::npos);
    EXPECT_NE(enabled.find("path\tVBoxNetFlt\t1\teng0\n"), std::string::npos);
}

TEST_F(NetworkBindingsTest, ServiceBindingsWithAndWithoutDisablingOthers) {
    Write(kStore);
    CWindowsNetworkInterfaceHelper helper(50ms);
    // QosSvc is already on for eng0 and the last argument leaves other adapters alone, so the
    // store must come out identical.
    ASSERT_EQ(helper.SetServiceBindings("QosSvc", adapter_, true, false), S_OK);
    EXPECT_EQ(Read(), kStore);
    // With the last argument true, the service is kept to this adapter: LanmanServer goes from 0
    // to 1 on eng0 and from 1 to 0 on eth9.
    ASSERT_EQ(helper.SetServiceBindings("LanmanServer", adapter_, true, true), S_OK);
    const std::string after = Read();
    EXPECT_NE(after.find("path\tLanmanServer\t1\tNetBT eng0\n"), std::string::npos);
    EXPECT_NE(after.find("path\tLanmanServer\t0\teth9\n"), std::string::npos);
    // Other services and classes are left alone.
    EXPECT_NE(after.find("path\tMSClient\t1\tNetBT eth9\n"), std::string::npos);
    EXPECT_NE(after.find("path\tQosSvc\t1\teth9\n"), std::string::npos);
}

TEST_F(NetworkBindingsTest, HeldLockAnswersWithTheHoldersName) {
    Write(kStore);
    std::unique_ptr<platform::devices::nic::NetworkConfig> other;
    // Keeps the lock for as long as `other` lives; the name given here is the one the helper must
    // report.
    ASSERT_EQ(platform::devices::nic::NetworkConfig::Open(true, "Vendor Setup Tool", 50ms, &other), S_OK);
    CWindowsNetworkInterfaceHelper helper(50ms);
    // The cast is needed because the hex literal is unsigned while HRESULT is signed.
    EXPECT_EQ(helper.SetAdapterBindings(adapter_, false), static_cast<HRESULT>(0x8004A024));
    EXPECT_EQ(helper.ErrorText(), "Vendor Setup Tool currently holds the lock, try later.");
    EXPECT_EQ(Read(), kStore);
    // Destroying the holder frees the lock. The same helper then succeeds, and its success must
    // also clear the text of the earlier failure.
    other.reset();
    EXPECT_EQ(helper.SetAdapterBindings(adapter_, false), S_OK);
    EXPECT_TRUE(helper.ErrorText().empty());
}

TEST_F(NetworkBindingsTest, EmptyOrUnreadableStore) {
    CWindowsNetworkInterfaceHelper helper(50ms);
    // No store file: nothing to change, and nothing written.
    EXPECT_EQ(helper.SetAdapterBindings(adapter_, false), S_OK);
    EXPECT_FALSE(fs::exists(store_));
    // No configured store at all counts the same as a missing file: success with nothing to do.
    unsetenv(platform::devices::nic::kNetworkConfigVariable);
    EXPECT_EQ(helper.SetAdapterBindings(adapter_, false), S_OK);
    setenv(platform::devices::nic::kNetworkConfigVariable, store_.c_str(), 1);
    // A path whose component is not declared makes the store unreadable, which has to be reported
    // as a failure and not taken for an empty store.
    Write("path\tNobody\t1\teng0\n");
    EXPECT_EQ(helper.SetAdapterBindings(adapter_, false), E_FAIL);
    EXPECT_FALSE(helper.ErrorText().empty());
    // The bad row is still in the store, yet the answer differs from E_FAIL: an adapter without a
    // name is refused as an argument, whatever the store holds.
    EXPECT_EQ(helper.SetAdapterBindings(CNetworkInterfaceInfo(), false), E_INVALIDARG);
}

}  // namespace
}  // namespace tarn::kernel
