/*
 * Turns the engine's and the I/O devices manager's status calls into optional values for the
 * monitoring windows. An absent object gives std::nullopt, and so do most failed calls, so a chart
 * can tell "no reading" from a reading of zero. The engine source picks its handlers once, in its
 * constructor, and queries them afresh on each read. The devices source holds counted references,
 * one to the manager and one to its monitoring interface, and the two can be present
 * independently.
 */
#include "tarn/com/monitoring/engine_monitoring_sources.h"

#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/state/interrupt_timers.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tarn::com {

using monitoring::CoreLoadReading;

namespace {

// A null handler is accepted, so callers can pass on what they hold without testing it first.
std::optional<CoreLoadReading> CoreLoad(kernel::CKernelHandler* handler, ULONG core) {
    if (handler == nullptr) return std::nullopt;
    FLOAT realTime = 0;
    FLOAT background = 0;
    if (FAILED(handler->GetCoreLoad(core, &realTime, &background))) return std::nullopt;
    return CoreLoadReading{realTime, background};
}

}  // namespace

// Keeps bare pointers and takes no reference, so the handlers, workers and timers must outlive
// this object. Boards added or replaced later are not noticed.
CEngineMonitoringSource::CEngineMonitoringSource(const CManagerState& state,
                                                 IHostInsertWorkers* workers,
                                                 CInterruptTimers& timers)
    : tessel_(state.TesselHandler()), workers_(workers), timers_(timers) {
    for (ULONG board = 0; board < state.BoardCount(); ++board) {
        kernel::CKernelHandler* handler = state.BoardHandler(board);
        // Other boards are skipped, so an index into cards_ is not a board index: if only boards 0
        // and 2 qualify, cards_[1] is board 2.
        if (handler != nullptr && handler->PlatformType() == kernel::kPlatformDspCards)
            cards_.push_back(handler);
    }
}

std::optional<ULONG> CEngineMonitoringSource::TesselCoreCount() {
    if (tessel_ == nullptr) return std::nullopt;
    ULONG count = 0;
    // A failed call reports 0 cores rather than std::nullopt, which is kept for the case of no
    // real-time handler at all.
    if (FAILED(tessel_->GetCoreCount(&count))) count = 0;
    return count;
}

// The window is a load reader of its own: its readings leave the host's peaks alone.
std::optional<CoreLoadReading> CEngineMonitoringSource::TesselCoreLoad(ULONG core) {
    // The factory is looked up only for a handler that exists. Without a factory the plain handler
    // query is used, which also covers a null tessel_.
    kernel::CRTXNativeFactory* factory =
        tessel_ != nullptr ? kernel::RtxFactoryOf(*tessel_) : nullptr;
    if (factory == nullptr) return CoreLoad(tessel_, core);
    FLOAT realTime = 0;
    FLOAT background = 0;
    if (FAILED(factory->GetReaderCoreLoad(kernel::kCoreWindowReader, core, &realTime,
                                          &background)))
        return std::nullopt;
    return CoreLoadReading{realTime, background};
}

std::optional<ULONG> CEngineMonitoringSource::HostInsertWorkerCount() {
    if (workers_ == nullptr) return std::nullopt;
    const ULONG count = workers_->WorkerCount();
    // A pool with no workers is reported like no pool.
    if (count == 0) return std::nullopt;
    return count;
}

std::optional<float> CEngineMonitoringSource::HostInsertPeakLoad(ULONG worker) {
    // The worker count is asked again on each call, so an index from an earlier count is refused
    // once the pool has become smaller.
    if (workers_ == nullptr || worker >= workers_->WorkerCount()) return std::nullopt;
    FLOAT load = 0;
    if (FAILED(workers_->GetPeakLoad(worker, 1, &load))) return std::nullopt;
    return load;
}

std::vector<LONG> CEngineMonitoringSource::DspCardNumbers() {
    std::vector<LONG> numbers;
    for (kernel::CKernelHandler* card : cards_) {
        LONG number = 0;
        // A card whose number cannot be read still gets an entry, 0, so that positions in the list
        // stay in line with the card index that DspCardLoad and DspCardDMALoad take.
        if (FAILED(card->GetBoardNumber(&number))) number = 0;
        numbers.push_back(number);
    }
    return numbers;
}

std::optional<CoreLoadReading> CEngineMonitoringSource::DspCardLoad(ULONG card) {
    return card < cards_.size() ? CoreLoad(cards_[card], card) : std::nullopt;
}

std::optional<float> CEngineMonitoringSource::DspCardDMALoad(ULONG card) {
    if (card >= cards_.size()) return std::nullopt;
    FLOAT load = 0;
    if (FAILED(cards_[card]->GetDMALoad(&load))) return std::nullopt;
    return load;
}

std::optional<monitoring::IntervalRange> CEngineMonitoringSource::ReadInterval(
    monitoring::IntervalTimer timer) {
    return timers_.Read(timer);
}

CIODevicesMonitoringSource::CIODevicesMonitoringSource(IIODevicesManager* devices)
    : devices_(devices) {
    // Both pointers stay null without a manager. With a manager that lacks the monitoring
    // interface, only monitoring_ is null, so FrameSize and SamplingRateType still answer.
    if (devices == nullptr) return;
    void* monitoring = nullptr;
    if (SUCCEEDED(devices->QueryInterface(IID_IIODeviceManagerMonitoring, &monitoring)))
        monitoring_.Attach(static_cast<IIODeviceManagerMonitoring*>(monitoring));
}

namespace {

// A pair of answer words, as the engine's unsigned microseconds.
template <class Query>
std::optional<monitoring::WordRange> Pair(Query query) {
    // The interface answers in signed words; the casts keep their 32 bits, so an answer of -1
    // becomes 4294967295 rather than a negative time.
    LONG low = 0;
    LONG high = 0;
    if (FAILED(query(&low, &high))) return std::nullopt;
    return monitoring::WordRange{static_cast<ULONG>(low), static_cast<ULONG>(high)};
}

}  // namespace

std::optional<monitoring::WordRange> CIODevicesMonitoringSource::SinksJitter() {
    if (!monitoring_) return std::nullopt;
    return Pair([&](LONG* a, LONG* b) { return monitoring_->GetArrivalJitterRange(a, b); });
}

std::optional<monitoring::WordRange> CIODevicesMonitoringSource::LastSourceProcessedTime() {
    if (!monitoring_) return std::nullopt;
    return Pair([&](LONG* a, LONG* b) { return monitoring_->GetSendPassTimes(a, b); });
}

std::optional<ULONG> CIODevicesMonitoringSource::SinksAheadTime() {
    if (!monitoring_) return std::nullopt;
    LONG margin = 0;
    // A single word, so Pair does not fit; the cast to unsigned follows the same rule.
    if (FAILED(monitoring_->GetMinSinkMargin(&margin))) return std::nullopt;
    return static_cast<ULONG>(margin);
}

std::optional<monitoring::WordRange> CIODevicesMonitoringSource::TICPeriod() {
    if (!monitoring_) return std::nullopt;
    return Pair([&](LONG* a, LONG* b) { return monitoring_->GetTICIntervals(a, b); });
}

std::optional<monitoring::PTPRecord> CIODevicesMonitoringSource::PTPStats() {
    if (!monitoring_) return std::nullopt;
    monitoring::PTPRecord record;
    // The position in w is the position in record.words, so the order of the arguments below sets
    // the meaning of each entry. The ratio goes into the record directly, and the whole record is
    // dropped if the call fails.
    LONG w[9] = {};
    if (FAILED(monitoring_->GetPTPStatistics(&record.ratio, &w[0], &w[1], &w[2], &w[3], &w[4],
                                             &w[5], &w[6], &w[7], &w[8])))
        return std::nullopt;
    for (int i = 0; i < 9; ++i) record.words[i] = static_cast<ULONG>(w[i]);
    return record;
}

std::optional<std::vector<monitoring::SinkLosses>> CIODevicesMonitoringSource::SinksLosses() {
    if (!monitoring_) return std::nullopt;
    channel::SinkLossRecord record{};
    if (FAILED(monitoring_->GetSinkLosses(&record))) return std::nullopt;
    // An empty list is a valid answer, meaning that no entries were reported; std::nullopt means
    // that the reading failed.
    std::vector<monitoring::SinkLosses> sinks;
    // The manager answers only counts within the table.
    for (std::uint32_t i = 0; i < record.count && i < channel::kMaxSinkLossEntries; ++i) {
        const channel::SinkLossEntry& e = record.entries[i];
        sinks.push_back({e.handle, e.late, e.missing, e.outOfOrder, e.duplicated});
    }
    return sinks;
}

std::optional<ULONG> CIODevicesMonitoringSource::FrameSize() {
    ULONG frames = 0;
    // Needs devices_ only, so it works while Monitoring() is false.
    if (!devices_ || FAILED(devices_->GetFrameSize(&frames))) return std::nullopt;
    return frames;
}

// Hands out the raw rate type; CIODevicesStatusSource::Read converts the same answer to hertz.
std::optional<ULONG> CIODevicesMonitoringSource::SamplingRateType() {
    ULONG type = 0;
    if (!devices_ || FAILED(devices_->GetSamplingRate(&type))) return std::nullopt;
    return type;
}

}  // namespace tarn::com
