/*
 * Gathers the mixer-related interfaces of a studio in one object that keeps no fields of its own
 * here and works on the state reached through its facet base. Control calls pass straight to the
 * manager, while the unramped gain setters first work out a ramp and then use their ramped
 * counterparts. The logger side works in two halves: registration initialises a logger and
 * switches logging on for the first one, and FeedLoggers later delivers new meter records to
 * whatever is registered. The logger list is shared between these halves under a lock.
 */
#pragma once
// The studio's mixer facet: its strips and buses, levels, dither and metering, all of them the
// manager's per-studio dispatch under the studio's handle, and the loggers the metering feeds.

#include <cstddef>
#include "kivo/tmcontrol/host_dither_module.h"
#include "kivo/tmcontrol/pellix_metering_interface.h"

#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::studio {

// Implements six interfaces through one base template, whose constructors it inherits.
class CStudioMixer final
    : public StudioFacet<ITarnModule, ITarnMixer2, ITarnMixerLevel, kivo::ITarnDitherEx,
                         ITarnPellixMetering, ITarnPellixLoggerServer> {
public:
    using StudioFacet::StudioFacet;

    // ITarnModule
    HRESULT SynchronizeAllData(tagTarnSynchronizeDataType type) override;
    // ITarnMixer2
    HRESULT GetMixerType(ULONG* strips, ULONG* buses) override;
    // Differs from the overload with a source type further down: this one goes through
    // SynchronizeAllData and does not reach the level data.
    HRESULT SynchronizeData() override;
    HRESULT SetGain(ULONG strip, ULONG bus, FLOAT gain) override;
    HRESULT GetGain(ULONG strip, ULONG bus, FLOAT* gain) override;
    HRESULT SetDelay(ULONG strip, ULONG bus, ULONG delay) override;
    HRESULT GetDelay(ULONG strip, ULONG bus, ULONG* delay) override;
    HRESULT GetMaxDelay(ULONG* delay) override;
    HRESULT SetMasterGain(ULONG bus, FLOAT gain) override;
    HRESULT GetMasterGain(ULONG bus, FLOAT* gain) override;
    HRESULT EnableDither(ULONG bus, LONG enable) override;
    HRESULT IsDitherEnabled(ULONG bus, LONG* enabled) override;
    HRESULT SetMixingMode(__tagTarnMixingMode mode) override;
    HRESULT GetMixingMode(__tagTarnMixingMode* mode) override;
    HRESULT SetRoutingMixing(ULONG strip, ULONG bus) override;
    HRESULT GetRoutingMixing(ULONG strip, ULONG* bus) override;
    HRESULT SetOutputSlotGain(ULONG bus, ULONG slot, FLOAT gain) override;
    HRESULT GetOutputSlotGain(ULONG bus, ULONG slot, FLOAT* gain) override;
    // The caller chooses the ramp here, and the value is passed on unchanged; the fallback of the
    // unramped setters is not applied.
    HRESULT SetGainRamped(ULONG strip, ULONG bus, FLOAT gain, ULONG ramp) override;
    HRESULT SetMasterGainRamped(ULONG bus, FLOAT gain, ULONG ramp) override;
    HRESULT SetOutputSlotGainRamped(ULONG bus, ULONG slot, FLOAT gain, ULONG ramp) override;
    // ITarnMixerLevel
    HRESULT SynchronizeData(tagTarnSourceType type) override;
    // Needs a running studio and answers E_ACCESSDENIED otherwise, leaving level unwritten.
    HRESULT GetLevel(tagTarnSourceType type, ULONG source, FLOAT* level) override;
    // ITarnDitherEx (ITarnMixer's dither methods are the same ones)
    HRESULT SetBusDither(ULONG wordLength, ULONG bus) override;
    // Without a bus argument the choice of buses is left to the manager.
    HRESULT SetDither(ULONG wordLength) override;
    HRESULT GetBusDither(ULONG* wordLength, ULONG bus) override;
    HRESULT GetDither(ULONG* wordLength) override;
    HRESULT SetBusDitherMode(LONG mode, ULONG bus) override;
    HRESULT SetDitherMode(LONG mode) override;
    HRESULT GetBusDitherMode(LONG* mode, ULONG bus) override;
    HRESULT GetDitherMode(LONG* mode) override;
    HRESULT SetBusNoiseType(__tagTarnMTrDitherNoiseType type, ULONG bus) override;
    HRESULT SetNoiseType(__tagTarnMTrDitherNoiseType type) override;
    HRESULT GetBusNoiseType(__tagTarnMTrDitherNoiseType* type, ULONG bus) override;
    HRESULT GetNoiseType(__tagTarnMTrDitherNoiseType* type) override;
    HRESULT SetBusFilterType(__tagTarnMTrDitherFilterType type, ULONG bus) override;
    HRESULT SetFilterType(__tagTarnMTrDitherFilterType type) override;
    HRESULT GetBusFilterType(__tagTarnMTrDitherFilterType* type, ULONG bus) override;
    HRESULT GetFilterType(__tagTarnMTrDitherFilterType* type) override;
    HRESULT SetBusDitherOption(LONG option, ULONG bus) override;
    HRESULT SetDitherOption(LONG option) override;
    HRESULT GetBusDitherOption(LONG* option, ULONG bus) override;
    HRESULT GetDitherOption(LONG* option) override;
    HRESULT GetBusCount(ULONG* count) override;
    // ITarnPellixMetering: every method to the handler's forwarder of its position.
#define TARN_STUDIO_PELLIX_METHOD(position, tag, name, params, args) HRESULT name params override;
    // Declares one override per list entry; the source file expands the same list for the bodies.
    TARN_PELLIX_METERING_METHODS(TARN_STUDIO_PELLIX_METHOD)
#undef TARN_STUDIO_PELLIX_METHOD
    // ITarnPellixLoggerServer
    HRESULT RegisterLogger(ITarnPellixLogger* logger) override;
    // Drops the reference taken at registration; S_FALSE means the logger was not registered.
    HRESULT UnregisterLogger(ITarnPellixLogger* logger) override;
    HRESULT ReinitLoggers() override;
    // A snapshot taken under the lock, so the count may be out of date once it is returned.
    std::size_t LoggerCount() const;
    // Each meter with a new log record hands it to every logger (the interrupt's last step).
    void FeedLoggers();

private:
    // Expects a non-null logger; both callers hold the logger lock.
    HRESULT InitLogger(ITarnPellixLogger* logger);
};

}  // namespace tarn::studio
