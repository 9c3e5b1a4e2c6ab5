#pragma once
// What the two "I/O Status" windows read of the manager: its sync status and, per board, the
// signals, interfaces and card of the DSP cards; or the nodes, clock lock and rate of the
// network I/O devices. Both are read on the window's reader thread.

#include <optional>

#include "tarn/monitoring/io_status_sources.h"
#include "tarn/typelib/tarnlib_manager.h"

class IIODevicesManager;
class ITarnIOStatus;

namespace tarn::com {

struct CManagerState;
class CManagerCards;

class CIOStatusSource final : public monitoring::IIOStatusSource {
public:
    // Holds no reference: the manager closes its windows before it goes.
    CIOStatusSource(CManagerState& state, CManagerCards& cards, ITarnManager& manager,
                    ITarnIOStatus& status)
        : state_(state), cards_(cards), manager_(manager), status_(status) {}

    std::optional<monitoring::IOStatusReading> Read() override;
    void Hide() override;

private:
    monitoring::IOStatusBoard ReadBoard(ULONG board, ITarnDC* card);
    void ReadLegacy(monitoring::IOStatusReading& reading);

    CManagerState& state_;
    CManagerCards& cards_;
    ITarnManager& manager_;
    ITarnIOStatus& status_;
};

class CIODevicesStatusSource final : public monitoring::IIODevicesStatusSource {
public:
    // The manager's devices manager, which outlives the window; the manager's state, when
    // given, tells the real-time engine's timecode.
    explicit CIODevicesStatusSource(IIODevicesManager& devices, CManagerState* state = nullptr)
        : devices_(devices), state_(state) {}

    monitoring::IODevicesReading Read() override;

private:
    IIODevicesManager& devices_;
    CManagerState* state_;
};

}  // namespace tarn::com
