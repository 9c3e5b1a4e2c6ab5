#pragma once
// The device model of this node around the generic device: the configuration file that survives
// restarts, sampling-rate changes together with the engine, the identity name, the clock-group
// membership, the extra queries and commands, and the hooks the engine-bound device implements.

#include "ravenna/device/standard_device.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace device {

class device_base : public standard_device {
public:
    device_base(std::string configuration_file, std::string second,
                std::shared_ptr<cometd::handler> handler, std::shared_ptr<adservice> ads,
                std::shared_ptr<boost::asio::io_context> io,
                std::shared_ptr<standard_network> network);
    ~device_base() override;

    void start() override;
    void configure(const Json::Value& message) override;
    void state(Json::Value& out) override;
    void message(const std::shared_ptr<cometd::client>& sender,
                 const Json::Value& message) override;

    virtual void ClearSessions();
    virtual void SetSamplingRate(unsigned rate) { ChangeSamplingRate(rate); }
    virtual void OnShutdown() {}
    virtual void OnReboot() {}
    virtual void OnRebootRescue() {}
    virtual bool Save() { return SaveConfiguration(configuration_file_); }
    // Rebuilds the state's "ios" array from the engine.
    virtual void UpdateIOs() = 0;
    virtual void OnInputNameChanged(std::string io_id, int32_t channel, std::string name);
    virtual void OnOutputNameChanged(std::string io_id, int32_t channel, std::string name);
    virtual bool LoadExtraSettings(const Json::Value& document);
    virtual bool SaveExtraSettings(Json::Value& document, bool for_state);
    // Replaces the file whole or leaves the old one: a temporary file beside it, flushed, renamed.
    virtual bool WriteConfigurationFile(const std::string& path, const std::string& text);
    virtual bool ReadConfigurationFile(const std::string& path, std::string& text);
    virtual void OnSinkStarted() {}
    virtual void OnSinkStopped() {}
    virtual bool RestartSources();
    virtual bool UpdateClockDomain(const Json::Value& domain) = 0;
    virtual bool IsSamplingRateSupported(unsigned rate) = 0;
    virtual bool ApplySamplingRate(unsigned rate) = 0;
    virtual unsigned GetSamplingRate() = 0;
    virtual unsigned GetFrameSize() = 0;

    bool LoadConfiguration(const std::string& path, bool keep_rate, bool keep_sessions);
    // Nothing stored makes it throw; the hooks it calls may.
    bool SaveConfiguration(const std::string& path);
    void ChangeSamplingRate(unsigned rate);
    void RefreshCapabilities();
    void StopSessions(bool announce);
    void StartSessions();
    uint32_t NewSsrc();
    bool SameSources(const Json::Value& array);
    bool SameSinks(const Json::Value& array);

    const std::string& configuration_file() const { return configuration_file_; }
    bool identity_name_configured();
    // False while settings and commands are refused (see hold_settings).
    bool settings_taken() const { return !settings_held_.load(); }

    // What a settings message or command is refused with while the device starts.
    static constexpr const char* kStarting = "The node is starting: settings are not taken yet.";

protected:
    // For a device offered to web clients before its start has loaded the file: until
    // release_settings, settings messages and commands are refused, since any of them would
    // save (or show as the truth) a device without the sessions it is about to load. It listens
    // on its channels from here on, so that none is answered as if it had been taken.
    void hold_settings();
    void release_settings();
    // Set by the clock-domain update once it has joined the group.
    void set_joined_clock_group(std::string group);
    std::string joined_clock_group();

private:
    // Forgets every session, under the device lock.
    void DropSessions();
    // The id a stored session keeps: its own unless another session holds it or it is none.
    uint32_t LoadedSessionId(const Json::Value& entry);

    const std::string configuration_file_;
    const std::string second_;
    std::string joined_clock_group_;
    bool identity_name_configured_ = false;
    uint16_t ssrc_counter_ = 0;
    std::atomic<bool> settings_held_{false};
};

}  // namespace device
