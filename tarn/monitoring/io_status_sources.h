#pragma once
// What the status windows read: one reading of the manager's sync and input status for the
// "I/O Status" panel of the DSP cards, one of the network I/O devices for the panel of the
// network platform, and one of a card's input clock for the input check. Each is taken on the
// window's reader thread; an implementation answers without waiting on the UI thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::monitoring {

// The AES/EBU interface a board's daughter card answers.
enum class AesCard { None, AesEbu, AesEbu2 };

// What the window asks of one board; a query that fails leaves its preset.
struct IOStatusBoard {
    std::u16string label;
    bool master = false;
    LONG selection = -1;
    // The input signals (each a bit) the board reports present.
    DWORD inputs = 0;
    // Bit n set: the board has audio interface n.
    DWORD interfaces = 0;
    // The manager's answer for the board's selection with the video (1) and word clock (2)
    // sync sources.
    bool videoSupported = false;
    bool wordClockSupported = false;
    // Whether the manager has a kernel handler for the board, and its timecode presence.
    bool handler = false;
    bool timeCode = false;
    // The detected video format; 1000 when none was reported.
    LONG videoFormat = 1000;
    AesCard aesCard = AesCard::None;
    ULONG cardVariant = 0;
};

struct IOStatusReading {
    LONG platformType = 0;
    LONG signalToLock = 0;
    bool locked = false;
    LONG syncSource = 0;
    std::vector<IOStatusBoard> boards;
    // The manager's board-less answers, asked only with exactly one board.
    bool legacyTdif = false;
    bool legacyVelmar = false;
    DWORD legacySignals = 0;
    LONG managerSelection = -1;
};

class IIOStatusSource : public IWindowSource {
public:
    // Nothing while the manager cannot be asked (it is being set up again or closing): the
    // window keeps its last reading.
    virtual std::optional<IOStatusReading> Read() = 0;
    // The window's close box: asks the manager to hide the window, which ends it. UI thread.
    virtual void Hide() = 0;
};

struct IODevicesReading {
    // The nodes' names, in the manager's order.
    std::vector<std::u16string> nodes;
    // The clock's name and lock state (0 not locked, 1 PTP locked with the TIC not yet, 2 both
    // locked); false when the engine did not answer.
    bool lockKnown = false;
    std::u16string clock;
    ULONG lockState = 0;
    // The sampling rate in Hz; 0 when unknown.
    ULONG rateHz = 0;
    // Whether the engine receives timecode; none when it cannot tell.
    std::optional<bool> timeCode;
};

class IIODevicesStatusSource : public IWindowSource {
public:
    virtual IODevicesReading Read() = 0;
};

struct InputCheckReading {
    // The deviation of the input clock in ppm and its jitter in ns; 0 when the card did not
    // answer.
    LONG deviation = 0;
    float jitter = 0;
    // The nominal rate in Hz; 0 for a rate index without one.
    LONG rateHz = 0;
};

class IInputCheckSource : public IWindowSource {
public:
    virtual InputCheckReading Read() = 0;
};

}  // namespace tarn::monitoring
