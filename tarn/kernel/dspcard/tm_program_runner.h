#pragma once
// Loads the DSP program onto one board through the manager libraries, starts it under the
// C-runtime server with its twelve arguments, waits until it announces itself on "E_TM_OK<n>",
// and stops it again. The C-runtime library is initialised by the first started runner of the
// process and shut down by the last stopped one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/devices/dspcard/trimedia_abi.h"

namespace platform {
class Event;
}

namespace tarn::kernel {

struct TMProgramArguments {
    tmmanHandle dsp = 0;
    ULONG dspNumber = 0;
    std::string programPath;
    ULONG playbackTracks = 0;
    ULONG recordTracks = 0;
    LONG valueE = 0;
    LONG processingMode = 0;
    LONG valueD = 0;
    ULONG frameSize = 0;
    LONG valueF = 0;
    LONG valueG = 0;
    LONG valueH = 0;
    bool secondFlag = false;
};

class CTMProgramRunner {
public:
    static constexpr std::chrono::milliseconds kStartTimeout{10000};
    static constexpr std::chrono::milliseconds kExitTimeout{10000};

    explicit CTMProgramRunner(std::chrono::milliseconds startTimeout = kStartTimeout,
                              std::chrono::milliseconds exitTimeout = kExitTimeout);
    // Halts the program.
    ~CTMProgramRunner();
    CTMProgramRunner(const CTMProgramRunner&) = delete;
    CTMProgramRunner& operator=(const CTMProgramRunner&) = delete;

    // 0 when the program runs, -1 otherwise (a failed start leaves the runner as before, so
    // that it may be started again).
    int Start(const TMProgramArguments& arguments);
    // 0 when the program ended and was stopped; -1 when not started, or when it did not end in
    // time, which is reported and still stops the DSP and destroys its server.
    int Stop();
    // Stops the DSP at once, whether or not its program ended, and releases the server: what
    // the board's factory does when it goes. 0, or -1 when not started.
    int Halt();

    bool IsStarted() const { return started_; }
    // Between starts only.
    void SetTimeouts(std::chrono::milliseconds startTimeout, std::chrono::milliseconds exitTimeout) {
        startTimeout_ = startTimeout;
        exitTimeout_ = exitTimeout;
    }

    // The program's argument list (without its closing null entry).
    static std::vector<std::string> BuildArguments(const TMProgramArguments& arguments);
    // The parameter record for the server; `console` from the debug value "Console".
    static tmcrtParameters BuildParameters(bool console, void* exitEvent, ULONG dspNumber);
    // Runners started in this process.
    static LONG StartedRunners();

private:
    void ReleaseStartEvent();
    // Stops the DSP and lets go of the server, the exit event and the C-runtime library.
    void Release();
    void DestroyServer();
    void LowerCount();

    std::chrono::milliseconds startTimeout_;
    std::chrono::milliseconds exitTimeout_;
    bool started_ = false;
    tmmanHandle dsp_ = 0;
    ULONG dspNumber_ = 0;
    tmmanHandle server_ = 0;
    std::unique_ptr<platform::Event> exitEvent_;
    std::unique_ptr<platform::Event> startEvent_;
    tmmanHandle startEventHandle_ = 0;
    tmcrtParameters parameters_{};
};

}  // namespace tarn::kernel
