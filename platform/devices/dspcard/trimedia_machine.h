#pragma once
// A machine's DSP boards as the manager libraries and drivers see them (the host side of the
// simulated cards): the devices "\\.\PNX1300", "\\.\PNX1500", "\\.\PNX1700" of the models
// present and each board's driver "\\.\TMOnd<n>", the manager's DSPs with their programs,
// card-side named blocks and events, and the C-runtime server. Installing a machine attaches
// it to the process's manager libraries; one machine at a time.
//
// The DSP program is a card thread that tmmanDSPStart runs: it signals the card event
// "E_TM_OK<n>" and then runs until the DSP is stopped or the program ends (EndProgram); a
// program that ends sets the exit event its C-runtime server was given.
//
// Faults a test can inject: any entry point failing with a given answer or delayed, and a
// program that never signals its start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/dspcard/trimedia_abi.h"

namespace platform {
class Event;
}
namespace platform::devices {
class DeviceRegistration;
}

namespace platform::devices::dspcard {

class DspDriver;

enum class BoardModel { PNX1300, PNX1500, PNX1700 };

struct BoardSetup {
    BoardModel model = BoardModel::PNX1500;
    // Where the card's hardware side (DspCard) lies; the information record gives it.
    std::uint32_t cardPhysical = 0;
    std::uint32_t cardMemorySize = 0x400000;
    // Where the card's memory itself lies (the information record's first word); 0: at
    // cardPhysical. A card program registers its memory there.
    std::uint32_t memoryPhysical = 0;
    // The name the board's driver device is opened by; empty: "TMOnd<n>".
    std::string driverName = {};
    // The information record's subsystem id (model code in the high 16 bits, vendor in the
    // low); 0: the vendor 0x1131 with the model's code (80, 100 or 105).
    std::uint32_t subsystemId = 0;
    std::uint32_t pciId = 0x54001131;
    // Where the register window lies; 0: kRegisterWindowBase + n * kRegisterWindowStride.
    std::uint32_t registerPhysical = 0;
};

inline constexpr std::uint32_t kRegisterWindowBase = 0xE0000000;
inline constexpr std::uint32_t kRegisterWindowStride = 0x00200000;

// One write the host made to a board's register window.
struct RegisterWrite {
    std::uint32_t offset;
    std::uint32_t value;
    friend bool operator==(const RegisterWrite&, const RegisterWrite&) = default;
};

enum class TriMediaEntry {
    DSPOpen, DSPClose, DSPLoad, DSPGetInfo, ValidateAddressAndLength, DSPGetStatus, DSPStart,
    DSPStop, DSPGetNum, SharedMemoryCreate, SharedMemoryDestroy, EventCreate, EventDestroy,
    EventSignal, DSPGetTMOndDriverName, DisableDialogBox, CRuntimeInit, CRuntimeExit,
    CRuntimeCreate, CRuntimeDestroy, Count
};

// The card address at which a board's memory starts as its DSP sees it.
inline constexpr std::uint32_t kCardMemoryBase = 0x80000000;

class TriMediaMachine {
public:
    // Nothing when a machine is installed already or a device name is taken.
    static std::unique_ptr<TriMediaMachine> Install(std::vector<BoardSetup> boards);
    // Stops every program, detaches from the libraries and removes the devices.
    ~TriMediaMachine();
    TriMediaMachine(const TriMediaMachine&) = delete;
    TriMediaMachine& operator=(const TriMediaMachine&) = delete;

    std::uint32_t BoardCount() const;
    // The card driver of board `dsp` ("\\.\TMOnd<dsp>"); null for no such board.
    DspDriver* Driver(std::uint32_t dsp) const;
    // The driver device's table entry, for its open and I/O-control faults; null for no board.
    DeviceRegistration* DriverDevice(std::uint32_t dsp) const;
    // Manager handles of `dsp` open now (opens less closes).
    std::uint32_t OpenHandles(std::uint32_t dsp) const;

    // ---- the register window -----------------------------------------------------------------
    // The register at `offset` as the card sets it (reads answer it until the host writes).
    void SetRegister(std::uint32_t dsp, std::uint32_t offset, std::uint32_t value);
    std::uint32_t Register(std::uint32_t dsp, std::uint32_t offset) const;
    // The host's writes in order; taking them clears the record.
    std::vector<RegisterWrite> TakeRegisterWrites(std::uint32_t dsp);
    // The hardware's own bits of a register: after every host write, `set` reads as set and
    // `clear` as clear whatever was written.
    void ForceRegisterBits(std::uint32_t dsp, std::uint32_t offset, std::uint32_t set,
                           std::uint32_t clear);

    // ---- faults ------------------------------------------------------------------------------
    // The next `times` calls (times < 0: all) answer `answer` without doing anything (void
    // entry points do nothing). A call to ClearFaults ends every fault.
    void FailEntry(TriMediaEntry entry, std::uint32_t answer, int times = -1);
    // As FailEntry, once the next `skip` calls went through as usual.
    void FailEntryAfter(TriMediaEntry entry, int skip, std::uint32_t answer, int times = 1);
    void DelayEntry(TriMediaEntry entry, std::chrono::milliseconds delay);
    void ClearFaults();
    // While set, a program the DSP starts never signals "E_TM_OK<n>".
    void SilenceProgram(std::uint32_t dsp, bool silent);

    // ---- the card side -----------------------------------------------------------------------
    // The running program of `dsp` returns; back once it has. False when none runs.
    bool EndProgram(std::uint32_t dsp);
    // Signals the host's side of the card event `name` of `dsp`; false when none is bound.
    bool SignalHost(std::uint32_t dsp, const std::string& name);
    // How many times the host signalled the card side of `name`; taking them clears the count.
    std::uint32_t TakeCardSignals(std::uint32_t dsp, const std::string& name);
    // One signal the host gave to the card side of any of `names` of `dsp`, taken: its name;
    // empty when none came within `timeout` or WakeCard was called.
    std::string WaitCardSignal(std::uint32_t dsp, const std::vector<std::string>& names,
                               std::chrono::milliseconds timeout);
    void WakeCard();
    // One direct-I/O block: the board driver writes it into the I/O block the host linked and
    // the card signals "E_TM_DIO<dsp>"; false when no block is linked or no event bound.
    bool PostDirectIOBlock(std::uint32_t dsp, std::uint32_t index, std::uint32_t word88,
                           std::uint32_t blockSize, std::uint32_t channels,
                           const std::uint32_t (&words)[4]);
    // Runs `use` on the card's named block under the machine's lock, so the host cannot
    // destroy it meanwhile; false when there is none.
    bool WithCardBlock(std::uint32_t dsp, const std::string& name,
                       const std::function<void(std::byte*, std::uint32_t)>& use);
    // The card's named block; null when the host made none of that name.
    void* CardBlock(std::uint32_t dsp, const std::string& name, std::uint32_t* size = nullptr);

    // ---- what the host did -------------------------------------------------------------------
    std::uint32_t Status(std::uint32_t dsp) const;
    std::string LoadedProgram(std::uint32_t dsp) const;
    std::uint32_t Starts(std::uint32_t dsp) const;
    std::uint32_t Stops(std::uint32_t dsp) const;
    bool EventBound(std::uint32_t dsp, const std::string& name) const;
    // The last program arguments and parameter record the C-runtime server was given for `dsp`.
    std::vector<std::string> LastArguments(std::uint32_t dsp) const;
    std::optional<tmcrtParameters> LastParameters(std::uint32_t dsp) const;
    std::uint32_t RuntimeInits() const;
    std::uint32_t RuntimeExits() const;
    std::uint32_t ServersAlive() const;
    std::uint32_t ServersDestroyed() const;
    std::optional<std::uint32_t> DialogBoxValue() const;

    struct State;

private:
    TriMediaMachine() = default;
    std::unique_ptr<State> state_;
};

}  // namespace platform::devices::dspcard
