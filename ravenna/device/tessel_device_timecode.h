#pragma once
// The host's share of the engine's three AppleMIDI timecode ports: each port is created at the
// engine, advertised in DNS-SD under "_apple-midi._udp" with "_corvane", and, once the user
// chooses the remote service a timecode sink listens to, that service is followed in DNS-SD and
// its host, with the MAC address of the kernel's neighbour table, is made the port's guest.

#include "platform/sdk/zeroconf/client.h"
#include "ravenna/device/tessel_callbacks.h"
#include "ravenna/device/tessel_device.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace device {

// The engine's records, packed, numbers little-endian, texts NUL-terminated.
std::array<uint8_t, kTimecodePortRecordSize> TimecodePortRecord(uint8_t index, uint8_t flag,
                                                                 uint32_t address, uint16_t port,
                                                                 const std::string& name);
std::array<uint8_t, kTimecodePortSettingsSize> TimecodeSourceRecord(uint8_t index, bool set,
                                                                    const std::string& name);

struct timecode_context {
    Ctessel_device_timecode_callback* callback = nullptr;
    std::shared_ptr<zeroconf::client> zeroconf;
    // (local, peer, peer port, out MAC) → found.
    std::function<bool(uint32_t, uint32_t, uint16_t, uint8_t*)> neighbour;
    std::string host_name;
};

class CHOST_RTX_AppleMIDIPort_MTC : public zeroconf::resolve_listener,
                                    public std::enable_shared_from_this<CHOST_RTX_AppleMIDIPort_MTC> {
public:
    static constexpr const char* kServiceType = "_apple-midi._udp";
    static constexpr const char* kSubtype = "_corvane";

    CHOST_RTX_AppleMIDIPort_MTC(std::shared_ptr<const timecode_context> context, uint8_t index);

    bool Init(uint8_t flag, uint32_t local_address, uint16_t port, const std::string& port_name);
    void SetSource(const std::string& source);
    void Release();

    void resolved(const std::string& name, const std::string& address,
                  unsigned short port) override;
    void removed(const std::string& name) override;

    uint8_t index() const { return index_; }
    std::string full_name();
    std::string source();

private:
    struct guest {
        uint8_t index = 0;
        uint8_t mac[6] = {};
        uint32_t address = 0;
        uint16_t port = 0;
        std::array<uint8_t, kTimecodeGuestRecordSize> record() const;
    };
    zeroconf::handle search();

    const std::shared_ptr<const timecode_context> context_;
    const uint8_t index_;
    std::recursive_mutex lock_;
    uint32_t address_ = 0;
    uint16_t port_ = 0;
    std::string full_name_;
    std::string source_;
    guest guest_;
    zeroconf::handle registration_;
    zeroconf::handle search_;
};

class Ctessel_device_timecode : public tessel_device_timecode {
public:
    explicit Ctessel_device_timecode(std::shared_ptr<const timecode_context> context);
    ~Ctessel_device_timecode() override;

    // `address`: the node's dotted IPv4 address.
    bool init(const std::string& address) override;
    bool set_state(const std::string& path, const Json::Value& value) override;
    port get_port(const std::string& id) override;
    void destroy();

    // The node's own: the kit's DNS-SD client from the registry, the kernel's neighbour table,
    // the network's DSCP, the system's host name.
    static std::unique_ptr<tessel_device_timecode> Make(Ctessel_device_timecode_callback* callback);

private:
    bool SetSinkSource(uint32_t id, const Json::Value& value);

    std::shared_ptr<const timecode_context> context_;
    std::shared_ptr<CHOST_RTX_AppleMIDIPort_MTC> ports_[3];
    bool destroyed_ = false;
};

}  // namespace device
