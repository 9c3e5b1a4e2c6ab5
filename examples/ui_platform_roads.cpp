// The native and road platforms of the example UI host. Native: the engine in the library on
// the JACK driver over the server the host finds, the driver's outputs looped back into its
// inputs. Road: the real-time core with network I/O on Vorak's card in network namespaces of
// the host's own, an L24 source and sink on the card's node, and in the peer namespace a relay
// that sends what the source plays back to the sink.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "examples/demo_host.h"
#include "examples/native_settings.h"
#include "examples/road_setup.h"
#include "examples/studio_host.h"
#include "examples/ui_platforms.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/com/tests/road_ramp.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace ui_host {

namespace {

using namespace std::chrono_literals;
using platform::com::ComPtr;
using tessel_machine::Check;

// Strips 1-8 on four buses: buses 1-2 carry the playback, buses 3-4 what comes back.
ComPtr<ITarnStudio> MakeLoopStudio(ITarnManager9& manager) {
    ComPtr<ITarnStudio> studio;
    const HRESULT hr = manager.CreateStudio(8, 4, studio.ReleaseAndGetAddressOf());
    Check(hr == S_OK, "a studio of 8 inputs and 4 buses is created", hr);
    if (hr != S_OK || !demo::PatchPlayAndRecord(manager, *studio) || !demo::UnityMixer(*studio))
        return {};
    return studio;
}

// What the engine lost while the platform started (the driver's first periods, the node's
// clock set anew when it locks) is not the run's. The status and each core's load hold a loss
// until their first reading, which would otherwise be the status line's and "Tarn
// Monitoring"'s: one lost period, and an overloaded core, on every run.
void ForgetStartUpLosses(ITarnManager9& manager) {
    tagTarnHardwareStatus status = TarnHS_NOERROR;
    manager.GetHardwareStatus(&status);
    demo::EngineLoad load;
    load.Attach(&manager);
}

class NativePlatform final : public Platform {
public:
    explicit NativePlatform(const Paths& paths) : paths_(paths) {}
    ~NativePlatform() override { End(); }

    const char* Name() const override { return "native"; }

    bool Prepare(std::string* why) override {
        if (!demo::FindServer(&server_, why)) {
            *why += " (scripts/demo starts one when none runs)";
            return false;
        }
        demo::Say("jack: server \"%s\" at %u Hz, %u-frame periods\n", server_.name.c_str(),
                  server_.rate, server_.period);
        return true;
    }

    bool Start(ITarnManager9& manager) override {
        const std::string client = "tarn-ui-" + std::to_string(::getpid());
        installed_ = true;
        if (!demo::InstallJackDriver(paths_.jackDriver, client, &config_, &home_) ||
            !demo::StartEngine(manager, TarnPT_HOST,
                               "the native platform starts on the JACK driver", config_, home_,
                               &timeCode_, &period_))
            return false;
        demo::Say(
            "platform: native, the JACK driver as client \"%s\" on server \"%s\", "
            "%lu-sample periods\n",
            client.c_str(), server_.name.c_str(), static_cast<unsigned long>(period_));
        ForgetStartUpLosses(manager);
        return true;
    }

    ComPtr<ITarnStudio> MakeStudio(ITarnManager9& manager) override {
        ComPtr<ITarnStudio> studio = MakeLoopStudio(manager);
        // The native engine runs its studios in the order of their priorities, and none of
        // priority 0.
        const HRESULT hr = studio ? studio->SetPriority(1) : E_FAIL;
        if (studio) Check(hr == S_OK, "the studio takes priority 1", hr);
        return hr == S_OK ? studio : ComPtr<ITarnStudio>();
    }

    ULONG LostPeriodBits() const override { return demo::kNativeLostPeriods; }
    std::string Lock() override { return "JACK's clock"; }
    bool LoopsBack() const override { return true; }

    void Stop() override {
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
    }

    void End() override {
        Stop();
        config_ = {};
        home_ = {};
        if (!installed_) return;
        installed_ = false;
        Check(tessel_machine::CallServerEntry(paths_.jackDriver.c_str(),
                                              platform::com::kDllUnregisterServer) == S_OK,
              "the JACK driver unregisters");
    }

private:
    const Paths paths_;
    demo::JackServer server_;
    platform::RegistryKey config_, home_;
    bool installed_ = false;
    ComPtr<ITarnTimeCode> timeCode_;
    ULONG period_ = 0;
};

class RoadPlatform final : public Platform {
public:
    explicit RoadPlatform(const Paths& paths) : paths_(paths) {}
    ~RoadPlatform() override { End(); }

    const char* Name() const override { return "road"; }

    bool Prepare(std::string* why) override {
        setup_ = demo::RoadSetup::Create({paths_.vorak, paths_.nicDriver, paths_.driverFiles}, why);
        return setup_ != nullptr;
    }

    bool Start(ITarnManager9& manager) override {
        if (!setup_ || !demo::StartRoadEngine(manager, *setup_, &timeCode_, &period_)) return false;
        const bool ticking =
            tarn::com::road::Eventually(
                [&] {
                    return tessel_machine::Interrupted().load() || demo::Locked(timeCode_.Get());
                },
                30s) &&
            !tessel_machine::Interrupted().load();
        Check(ticking || tessel_machine::Interrupted().load(), "the node ticks, locked to ptp4l");
        if (!ticking) {
            if (!tessel_machine::Interrupted().load())
                demo::Complain(
                    "ptp4l said:\n%s",
                    tarn::com::road::ReadAll(setup_->Machine().Path("ptp4l.log")).c_str());
            return false;
        }
        demo::Say("timecode: the node ticks on the PTP grid\n");
        device_ = dynamic_cast<device::Ctessel_device_callback*>(&manager);
        Check(device_ != nullptr, "the manager takes the node's operations");
        if (device_ == nullptr) return false;
        session_ = demo::Sessions(2).front();
        const bool added = demo::AddSessionStreams(*device_, session_, false, &sources_, &sinks_);
        Check(added, "an L24 source and sink are added to the node");
        if (!added) return false;
        relay_ = StartRelay();
        Check(relay_ > 0, "the relay in the peer namespace starts", E_FAIL);
        if (relay_ <= 0) return false;
        // The studio records what comes back: until the relay sends, the sink plays silence
        // that no count carries. The source sends its silence before the programme starts.
        const bool relaying = RelayDelivers();
        if (tessel_machine::Interrupted().load()) return false;
        Check(relaying, "the relay sends the source's stream back to the sink");
        if (!relaying) {
            demo::Complain("the relay said:\n%s",
                           tarn::com::road::ReadAll(setup_->Machine().Path("relay.log")).c_str());
            return false;
        }
        demo::Say(
            "streams: source on lives out 1-2 to %s:%u, sent back by a relay in the peer "
            "namespace to the sink on lives in 1-2 from %s:%u\n",
            session_.sourceGroup.c_str(), session_.sourcePort, session_.sinkGroup.c_str(),
            session_.sinkPort);
        ForgetStartUpLosses(manager);
        return true;
    }

    ComPtr<ITarnStudio> MakeStudio(ITarnManager9& manager) override {
        return MakeLoopStudio(manager);
    }

    ULONG LostPeriodBits() const override { return TarnHS_MSC_AUDIO_ENGINE_DROP; }
    ULONG NodePeriod() const override { return period_; }
    std::string Lock() override {
        return demo::Locked(timeCode_.Get()) ? "locked to ptp4l" : "not locked";
    }
    bool LoopsBack() const override { return true; }

    std::optional<demo::SinkLosses> SinkLosses(ITarnManager9& manager) override {
        ComPtr<IIODevicesManager> devices;
        ComPtr<IIODeviceManagerMonitoring> monitoring;
        if (manager.QueryInterface(IID_IIODevicesManager, devices.ReleaseAndGetVoidAddressOf()) !=
                S_OK ||
            devices->QueryInterface(IID_IIODeviceManagerMonitoring,
                                    monitoring.ReleaseAndGetVoidAddressOf()) != S_OK)
            return std::nullopt;
        channel::SinkLossRecord record{};
        if (monitoring->GetSinkLosses(&record) != S_OK) return std::nullopt;
        demo::SinkLosses sum;
        sum.reports = 1;
        for (std::uint32_t i = 0; i < record.count && i < channel::kMaxSinkLossEntries; ++i) {
            const channel::SinkLossEntry& e = record.entries[i];
            sum.late += e.late;
            sum.missing += e.missing;
            sum.outOfOrder += e.outOfOrder;
            sum.duplicated += e.duplicated;
        }
        return sum;
    }

    // The streams and the timecode go before the manager: a running node keeps the manager,
    // and with it Vorak, alive.
    void Stop() override {
        StopRelay();
        if (device_ != nullptr) {
            for (ULONGLONG id : sources_) Check(device_->remove_stream(id), "a source goes");
            for (ULONGLONG id : sinks_) Check(device_->remove_stream(id), "a sink goes");
        }
        sources_.clear();
        sinks_.clear();
        device_ = nullptr;
        if (timeCode_) timeCode_->Stop();
        timeCode_.Reset();
    }

    void End() override {
        Stop();
        if (!setup_) return;
        Check(tessel_machine::Children(tarn::kernel::kVorakProgram).empty(),
              "the release stopped Vorak");
        setup_.reset();
    }

private:
    // The source's packets, as they are, to the sink's group: the node records what it played.
    pid_t StartRelay() {
        using platform::testing::NetNamespaces;
        // The relay stands for another machine, ahead of this one's other work as the demo's
        // peers are: else a busy machine delays what it sends back past the sink's play-out.
        std::vector<std::string> command = demo::PeersPriority().command;
        const std::vector<std::string> relay = {
            "gst-launch-1.0", "udpsrc", "address=" + session_.sourceGroup,
            demo::Format("port=%u", session_.sourcePort),
            std::string("multicast-iface=") + NetNamespaces::kPeerInterface, "!", "udpsink",
            "host=" + session_.sinkGroup, demo::Format("port=%u", session_.sinkPort),
            std::string("multicast-iface=") + NetNamespaces::kPeerInterface, "auto-multicast=true",
            "sync=false", "async=false"};
        command.insert(command.end(), relay.begin(), relay.end());
        return setup_->Machine().Spaces().StartInPeer(command,
                                                      setup_->Machine().Path("relay.log"));
    }
    // Whether the sink's stream reaches the node's namespace: a probe there takes its first
    // packet. An interrupt ends the wait.
    bool RelayDelivers() {
        constexpr int kLimitSeconds = 30;
        auto& spaces = setup_->Machine().Spaces();
        const std::string log = setup_->Machine().Path("relay-probe.log");
        const pid_t probe = spaces.StartInLocal(
            {"/usr/bin/python3", paths_.probe, session_.sinkGroup,
             std::to_string(session_.sinkPort),
             platform::testing::NetNamespaces::kLocalInterface, std::to_string(kLimitSeconds),
             "any"},
            log);
        if (probe <= 0) return false;
        tarn::com::road::Eventually(
            [&] { return tessel_machine::Interrupted().load() || spaces.HasEnded(probe); },
            std::chrono::seconds(kLimitSeconds + 5));
        if (!spaces.HasEnded(probe)) spaces.Stop(probe, SIGKILL);
        return tarn::com::road::ReadAll(log).rfind("packet ", 0) == 0;
    }
    void StopRelay() {
        if (relay_ <= 0 || !setup_) return;
        setup_->Machine().Spaces().Stop(relay_, SIGKILL);
        relay_ = -1;
    }

    const Paths paths_;
    std::unique_ptr<demo::RoadSetup> setup_;
    ComPtr<ITarnTimeCode> timeCode_;
    ULONG period_ = 0;
    device::Ctessel_device_callback* device_ = nullptr;
    demo::Session session_{};
    std::vector<ULONGLONG> sources_, sinks_;
    pid_t relay_ = -1;
};

}  // namespace

std::unique_ptr<Platform> MakeNativePlatform(const Paths& paths) {
    return std::make_unique<NativePlatform>(paths);
}

std::unique_ptr<Platform> MakeRoadPlatform(const Paths& paths) {
    return std::make_unique<RoadPlatform>(paths);
}

}  // namespace ui_host
