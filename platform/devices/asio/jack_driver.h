#pragma once
// An audio driver over a JACK server: one JACK client with the configured input and output
// ports (32-bit float), the server's one rate and its period as the only block size. Buffer
// switches come from JACK's process callback with the frame time of the cycle as the sample
// position; an xrun asks the host for a resync, a period change or a lost server for a reset.
//
// A server that goes away is a device that stopped: JACK's shutdown callback only notes it (it
// runs as a signal handler would, on a thread of JACK's), and a thread of the driver tells the
// host. Stop and Close never leave JACK's client thread inside the host: a period that starts
// after them plays silence, and they wait for one already running. A close that libjack does
// not end in the configured time leaves the client behind, never the host.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/asio/asio_driver.h"

struct _jack_client;
struct _jack_port;

namespace platform::asio {

struct JackAsioConfig {
    std::string client = "Tarn";
    // Empty: the server of JACK_DEFAULT_SERVER, else the default one.
    std::string server;
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    // Per port, the port to connect it to once started ("" or missing: none). Inputs read from
    // their source, outputs play into their destination.
    std::vector<std::string> inputSources;
    std::vector<std::string> outputDestinations;
    // How long closing the client may take before it is left behind (see CloseClient).
    std::chrono::milliseconds closeTimeout{5000};
};

// Ports per side at most.
inline constexpr std::int32_t kJackMaxPorts = 256;

// {6A1D3E52-0B7C-4F28-9D41-7E5C2B8A1F64}
inline constexpr CLSID CLSID_JackAsioDriver{
    0x6A1D3E52, 0x0B7C, 0x4F28, {0x9D, 0x41, 0x7E, 0x5C, 0x2B, 0x8A, 0x1F, 0x64}};

class CJackAsioDriver final : public IAsioDriver {
public:
    explicit CJackAsioDriver(JackAsioConfig config = {});

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    std::int32_t Init(void* systemHandle) override;
    void GetDriverName(char name[32]) override;
    std::int32_t GetDriverVersion() override;
    void GetErrorMessage(char message[124]) override;
    AsioError Start() override;
    AsioError Stop() override;
    AsioError GetChannels(std::int32_t* inputs, std::int32_t* outputs) override;
    AsioError GetLatencies(std::int32_t* input, std::int32_t* output) override;
    AsioError GetBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                            std::int32_t* granularity) override;
    AsioError CanSampleRate(double rate) override;
    AsioError GetSampleRate(double* rate) override;
    AsioError SetSampleRate(double rate) override;
    AsioError GetClockSources(AsioClockSource* sources, std::int32_t* count) override;
    AsioError SetClockSource(std::int32_t index) override;
    AsioError GetSamplePosition(std::int64_t* position, std::int64_t* systemTime) override;
    AsioError GetChannelInfo(AsioChannelInfo* info) override;
    AsioError CreateBuffers(AsioBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                            const AsioCallbacks* callbacks) override;
    AsioError DisposeBuffers() override;
    AsioError ControlPanel() override;
    AsioError Future(std::int32_t selector, void* argument) override;
    AsioError OutputReady() override;

    // Full JACK names of the client's ports ("client:in_1", ...), for connecting from outside.
    std::string InputPortName(std::int32_t index) const;
    std::string OutputPortName(std::int32_t index) const;
    // Cycles processed since the last Start.
    std::uint64_t Cycles() const { return cycles_.load(); }

private:
    ~CJackAsioDriver();
    static int OnProcess(std::uint32_t frames, void* self);
    static int OnXrun(void* self);
    static int OnBufferSize(std::uint32_t frames, void* self);
    static void OnShutdown(int code, const char* reason, void* self);
    // The driver's own thread: tells the host of a lost server.
    void Watch();
    void Close();
    // Closes the client on a thread of its own for at most the configured time; one that does
    // not end is kept in leftBehind_.
    void CloseClient();
    struct Closing;
    // Keeps JACK's client thread out of the host from now on and waits for a period in it.
    void Quiesce();
    void Notify(std::int32_t selector);
    void SetError(const std::string& text);

    JackAsioConfig config_;
    std::atomic<ULONG> references_{1};
    std::mutex lock_;
    std::string error_;
    _jack_client* client_ = nullptr;
    std::vector<_jack_port*> inputs_, outputs_;
    std::atomic<std::uint32_t> period_{0};
    std::uint32_t bufferFrames_ = 0;  // of the created halves
    double rate_ = 0;
    bool active_ = false;
    // Created buffers: per record, its port and two halves of floats.
    struct Channel {
        _jack_port* port = nullptr;
        bool input = false;
        std::vector<float> halves[2];
    };
    std::vector<Channel> channels_;
    AsioCallbacks callbacks_{};
    std::atomic<bool> haveCallbacks_{false};
    std::atomic<bool> lost_{false};
    // Written once by the shutdown callback, before lost_ is set.
    std::atomic<bool> lostNoted_{false};
    char lostReason_[96] = {};
    // Periods run the host only while serving_; inProcess_ counts those inside it.
    std::atomic<bool> serving_{false};
    std::atomic<int> inProcess_{0};
    // An event descriptor the shutdown callback and Close wake the watcher with.
    int wake_ = -1;
    std::atomic<bool> quit_{false};
    std::thread watcher_;
    // A close still running in libjack: the driver's memory is its to free, since JACK's threads
    // may still hold the driver's address.
    std::shared_ptr<Closing> leftBehind_;
    std::int32_t half_ = 0;
    std::atomic<std::int64_t> position_{0};
    std::atomic<std::int64_t> systemTime_{0};
    std::atomic<std::uint64_t> cycles_{0};
};

}  // namespace platform::asio

namespace platform::asio {

// The configuration of the driver list's entry (a sub-key of "software\asio") whose "CLSID" is
// the JACK driver's: "Client" and "Server" (strings), "Inputs" and "Outputs" (numbers, at most
// kJackMaxPorts), "Input Connections" and "Output Connections" (one JACK port name per port).
// Defaults for whatever is missing.
JackAsioConfig ReadJackAsioConfig();

}  // namespace platform::asio
