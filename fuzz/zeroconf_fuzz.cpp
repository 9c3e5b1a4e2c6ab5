// What the DNS-SD callbacks hand the node: instance names appearing and leaving on interfaces
// for the session browse of the advertisement service, and the address texts a resolution
// reports, read as the timecode port reads them. Each event of the input is
// [kind: 1 byte][interface: 1 byte][length: 1 byte][text].
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/sdk/zeroconf/client.h"
#include "ravenna/device/adservice.h"
#include "ravenna/device/device_helpers.h"

namespace {

// Stands in for the network side: nothing is registered or resolved, and the browse listener is
// kept so that the fuzz loop can raise its events directly.
class fake_client final : public zeroconf::client {
public:
    fake_client() : client(0) {}
    zeroconf::handle register_service(const std::string&, const std::string&, unsigned short,
                                      const std::vector<std::string>&) override {
        // The handle is non-null but owns just an int, so releasing it has no side effect.
        return std::make_shared<int>(0);
    }
    zeroconf::handle register_service(const std::string&, const std::string&, unsigned short,
                                      const std::vector<std::string>&,
                                      std::function<void(zeroconf::registration_state)>) override {
        // The state callback is dropped, so a registration never reports an outcome.
        return std::make_shared<int>(0);
    }
    zeroconf::handle browse(const std::string&, const std::string&, const std::string&,
                            std::shared_ptr<zeroconf::browser_listener> l) override {
        // The shared pointer keeps the listener alive as long as this client; a later browse would
        // replace it.
        listener = l;
        return std::make_shared<int>(0);
    }
    zeroconf::handle resolve(const std::string&, const std::string&, const std::string&,
                             std::shared_ptr<zeroconf::resolve_listener>) override {
        return std::make_shared<int>(0);
    }
    std::shared_ptr<zeroconf::browser_listener> listener;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto client = std::make_shared<fake_client>();
    device::zeroconf_adservice service(client, 80);
    // The events need the listener that a browse made while the service was constructed leaves
    // behind.
    if (!client->listener) return 0;
    fuzz::Input in(data, size);
    // The cap of 64 events bounds the work a long input can cause.
    for (int i = 0; i < 64 && in.size() > 0; ++i) {
        const uint8_t kind = in.Take<uint8_t>();
        // The cast through int8_t makes negative interface numbers too: a byte of 255 becomes -1.
        const int iface = static_cast<int8_t>(in.Take<uint8_t>());
        const auto bytes = in.Bytes(in.Take<uint8_t>());
        const std::string text(bytes.begin(), bytes.end());
        switch (kind % 4) {
            case 0: client->listener->added(text, iface); break;
            case 1: client->listener->removed(text, iface); break;
            case 2: {
                uint32_t address = 0;
                // Text that parses must keep its address when it is formatted and parsed again;
                // text that does not parse is skipped.
                if (device::ParseIPv4Address(text, address) &&
                    device::ParseIPv4Address(device::FormatIPv4Address(address)) != address)
                    std::abort();
                break;
            }
            default: service.session_names(); break;
        }
    }
    service.session_names();
    return 0;
}
