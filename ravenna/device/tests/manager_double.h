#pragma once
// A manager as the Tessel device sees it: engine facts from a few fields, every callback and
// every I/O device command recorded with its bytes, answers that can fail or stall to the
// command time-out, and rate requests run on the double's own thread (sessions stopped, rate
// changed, the device told, sessions started) while the caller waits, as the manager does.

#include "ravenna/device/tessel_callbacks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace device::testing {

struct IODeviceCommand {
    uint8_t address[4];
    uint32_t command;
    std::vector<uint8_t> input;
};

class manager_double : public Ctessel_device_callback {
public:
    enum class Answer { Success, Failure, Stall };

    ~manager_double() {
        if (worker_.joinable()) worker_.join();
    }

    uint32_t get_device_serial() override { return note("get_device_serial"), serial; }
    void get_channel_count(uint32_t* inputs, uint32_t* outputs) override {
        note("get_channel_count");
        const uint32_t factor = rate >= 352800 ? 8 : rate >= 176400 ? 4 : rate >= 88200 ? 2 : 1;
        if (inputs) *inputs = 384 / factor;
        if (outputs) *outputs = 384 / factor;
    }
    bool is_sampling_rate_supported(uint32_t r) override {
        note("is_sampling_rate_supported");
        return r == 44100 || r == 48000 || r == 88200 || r == 96000 || r == 192000;
    }
    uint32_t get_sampling_rate() override { return rate; }
    uint32_t get_audio_mode() override { return note("get_audio_mode"), audio_mode; }
    uint32_t get_frame_size() override { return frame_size; }
    void set_live_io_changed() override {
        note("set_live_io_changed");
        ++live_io_changed;
    }

    // The manager's rate change: stop, change, report, start, on its own thread; the caller
    // waits at most request_timeout.
    bool request_sampling_rate(uint32_t r) override {
        note("request_sampling_rate " + std::to_string(r));
        if (!device) return false;
        if (worker_.joinable()) worker_.join();
        std::packaged_task<bool()> change([this, r] {
            device->StopSessions();
            rate = r;
            device->OnSamplingRateChanged(r);
            device->StartSessions();
            return true;
        });
        auto done = change.get_future();
        worker_ = std::thread(std::move(change));
        return done.wait_for(request_timeout) == std::future_status::ready && done.get();
    }

    bool add_stream(CRTP_stream_info* stream, uint64_t* id) override {
        if (!stream || !id) return false;
        if (!send(5, stream, 387)) return false;
        *id = next_stream_id++;
        return true;
    }
    bool remove_stream(uint64_t id) override { return send(6, &id, 8); }
    bool update_stream(uint32_t low, uint32_t high, const char* name) override {
        if (!name) return false;
        uint8_t record[72] = {};
        std::memcpy(record, &low, 4);
        std::memcpy(record + 4, &high, 4);
        std::strncpy(reinterpret_cast<char*>(record + 8), name, 63);
        return send(7, record, sizeof record);
    }
    bool init_timecode_port(const void* r) override { return send(50, r, 72); }
    bool destroy_timecode_port(uint32_t port) override {
        const uint8_t b = static_cast<uint8_t>(port);
        return send(51, &b, 1);
    }
    bool configure_timecode_port(const void* r) override { return send(54, r, 66); }
    bool add_timecode_guest(const void* r) override { return send(52, r, 13); }
    bool remove_timecode_guest(const void* r) override { return send(53, r, 13); }
    bool is_timecode_guest_synchronized(const void* r) override { return send(55, r, 13); }
    bool is_any_timecode_guest_synchronized(uint32_t port) override {
        const uint8_t b = static_cast<uint8_t>(port);
        return send(56, &b, 1);
    }

    std::vector<IODeviceCommand> commands() {
        std::lock_guard guard(lock_);
        return commands_;
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        commands_.clear();
        calls_.clear();
        live_io_changed = 0;
    }

    Ctessel_device_interface* device = nullptr;
    uint32_t serial = 0x123456;
    uint32_t rate = 48000;
    uint32_t audio_mode = 0;
    uint32_t frame_size = 64;
    Answer answer = Answer::Success;
    std::chrono::milliseconds command_timeout{500};
    std::chrono::milliseconds request_timeout{10000};
    uint64_t next_stream_id = 0x1122334455667788ull;
    int live_io_changed = 0;

private:
    void note(const std::string& call) {
        std::lock_guard guard(lock_);
        calls_.push_back(call);
    }
    // One command to the engine's I/O devices manager at 0, 254, 254, 254.
    bool send(uint32_t command, const void* input, size_t size) {
        IODeviceCommand c{{0, 254, 254, 254}, command, {}};
        const auto* bytes = static_cast<const uint8_t*>(input);
        c.input.assign(bytes, bytes + size);
        std::unique_lock guard(lock_);
        commands_.push_back(std::move(c));
        if (answer == Answer::Stall) {
            // The engine never answers: the command ends at its time-out.
            never_.wait_for(guard, command_timeout, [] { return false; });
            return false;
        }
        return answer == Answer::Success;
    }

    std::mutex lock_;
    std::condition_variable never_;
    std::vector<IODeviceCommand> commands_;
    std::vector<std::string> calls_;
    std::thread worker_;
};

// The device's forwarding of the timecode operations to the manager, for a timecode object
// made without a device.
class timecode_forward : public Ctessel_device_timecode_callback {
public:
    explicit timecode_forward(manager_double& m) : m_(m) {}
    bool init_timecode_port(const void* r) override {
        return ++creates_ != refuse_create && m_.init_timecode_port(r);
    }
    bool destroy_timecode_port(uint32_t p) override { return m_.destroy_timecode_port(p); }
    bool configure_timecode_port(const void* r) override { return m_.configure_timecode_port(r); }
    bool add_timecode_guest(const void* r) override { return m_.add_timecode_guest(r); }
    bool remove_timecode_guest(const void* r) override { return m_.remove_timecode_guest(r); }
    bool is_timecode_guest_synchronized(const void* r) override {
        return m_.is_timecode_guest_synchronized(r);
    }
    bool is_any_timecode_guest_synchronized(uint32_t p) override {
        return m_.is_any_timecode_guest_synchronized(p);
    }
    int refuse_create = 0;  // the n-th creation the engine refuses (0: none)

private:
    manager_double& m_;
    int creates_ = 0;
};

}  // namespace device::testing
