/*
 * Gathers snapshots for the two I/O status windows. CIOStatusSource::Read collects sync state,
 * then each board through ReadBoard, and the legacy interfaces through ReadLegacy when there is
 * exactly one board, all under one hold of the manager's call guard. CIODevicesStatusSource::Read
 * walks the network nodes and takes the guard only for the timecode flag. In both, a failed query
 * leaves its field at the default and the reading goes on. References and task memory handed out
 * by the calls are released here.
 */
#include "tarn/com/monitoring/io_status_source.h"

#include "platform/com/task_memory.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/monitoring_interfaces.h"
#include "tarn/kernel/dc_interfaces.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/rtx/host_io_devices_manager.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

namespace {

// The signals and interfaces the panel shows.
constexpr tagTarnInputSignal kBoardSignals[] = {TarnIS_VIDEOSYNC, TarnIS_WORDCLOCK,
                                                TarnIS_OPTICALA,  TarnIS_OPTICALB,
                                                TarnIS_MADI,      TarnIS_MADI_WORDCLOCK};
// These values serve as bit numbers in ReadBoard, unlike the signals above, which are masks
// already; each must therefore stay below 32.
constexpr tagTarnAudioInterface kBoardInterfaces[] = {TarnAI_ADAT, TarnAI_MADI, TarnAI_AESEBU,
                                                      TarnAI_DUAL, TarnAI_SDIF, TarnAI_TDIF};
// Asked only by ReadLegacy, through the query that takes no board number.
constexpr tagTarnInputSignal kLegacySignals[] = {
    TarnIS_TDIFEXA,      TarnIS_TDIFEXB,       TarnIS_TDIFEX_WORDCLOCK, TarnIS_VELMAR_AES12,
    TarnIS_VELMAR_AES34, TarnIS_VELMAR_AESREF, TarnIS_VELMAR_WORDCLOCK};

// A task-allocated text taken into a string and freed.
std::u16string TakeText(LPWSTR text) {
    if (text == nullptr) return {};
    // The text is copied before it is freed. The cast relies on LPWSTR characters being 16 bits
    // wide.
    std::u16string taken(reinterpret_cast<const char16_t*>(text));
    CoTaskMemFree(text);
    return taken;
}

}  // namespace

// Runs on the window's reader thread. No value means that the guard was refused, not that the
// manager has no boards; in that case nothing has been allocated yet.
std::optional<monitoring::IOStatusReading> CIOStatusSource::Read() {
    monitoring::IOStatusReading reading;
    ITarnDC** cards = nullptr;
    ULONG count = 0;
    {
        // Held across the whole reading, so that no re-initialisation changes the boards
        // meanwhile; refused at once while one runs, as it may be closing this window and
        // waiting for its reader.
        CManagerCallGuard guard(state_.m_guard, false);
        if (!guard.Entered()) return std::nullopt;
        reading.platformType = state_.m_nPlateformType;
        tagTarnInputSignal signal{};
        LONG locked = 0;
        if (SUCCEEDED(manager_.GetSyncStatus(&signal, &locked))) {
            reading.signalToLock = static_cast<LONG>(signal);
            reading.locked = locked != 0;
        }
        tagTarnSyncSource source{};
        if (SUCCEEDED(manager_.GetSyncSource(&source)))
            reading.syncSource = static_cast<LONG>(source);
        // On failure the count is forced to 0, so neither the board loop nor the release loop
        // touches the array.
        if (FAILED(manager_.ListITarnDCs(&cards, &count)) || cards == nullptr) count = 0;
        for (ULONG i = 0; i < count; ++i) reading.boards.push_back(ReadBoard(i, cards[i]));
        // The legacy queries name no board, so their answers can be tied to a card only when there
        // is just one.
        if (count == 1) ReadLegacy(reading);
    }
    // Each entry holds a reference on the manager; they go last, since letting go of the last
    // one may end the manager.
    for (ULONG i = 0; i < count; ++i)
        if (cards[i] != nullptr) cards[i]->Release();
    // The array is a separate allocation from the entries and is freed after they have been
    // released.
    CoTaskMemFree(cards);
    return reading;
}

// Called with the guard held by Read. A null card still gives a reading: only the fields asked of
// the card itself keep their defaults.
monitoring::IOStatusBoard CIOStatusSource::ReadBoard(ULONG board, ITarnDC* card) {
    monitoring::IOStatusBoard b;
    LPWSTR label = nullptr;
    if (SUCCEEDED(cards_.GetBoardName(board, &label))) b.label = TakeText(label);
    if (card != nullptr) {
        LONG master = 0;
        if (SUCCEEDED(card->IsMasterSyncEnabled(&master))) b.master = master != 0;
        tagTarnDCInputSelection selection{};
        if (SUCCEEDED(card->GetInputSelection(&selection)))
            b.selection = static_cast<LONG>(selection);
    }
    // A signal's value is its own bit in b.inputs, so it is merged in without a shift.
    for (tagTarnInputSignal s : kBoardSignals) {
        LONG present = 0;
        if (SUCCEEDED(manager_.IsInputSignalPresentEx(board, s, &present)) && present != 0)
            b.inputs |= static_cast<DWORD>(s);
    }
    // The card signals: every bit from 65536 up to the top one.
    for (int bit = 16; bit < 32; ++bit) {
        // Shifting a DWORD keeps the top bit valid: bit 16 gives 65536 and bit 31 gives
        // 2147483648, which a signed 32-bit int could not hold.
        const DWORD s = DWORD{1} << bit;
        LONG present = 0;
        if (SUCCEEDED(manager_.IsInputSignalPresentEx(board, static_cast<tagTarnInputSignal>(s),
                                                      &present)) &&
            present != 0)
            b.inputs |= s;
    }
    for (tagTarnAudioInterface audioInterface : kBoardInterfaces) {
        LONG present = 0;
        if (SUCCEEDED(manager_.IsAudioInterfacePresentEx(board, audioInterface, &present)) &&
            present != 0)
            b.interfaces |= DWORD{1} << audioInterface;
    }
    // If the card was null or its selection could not be read, this is the default selection of
    // IOStatusBoard, and the two support questions are asked for that.
    const auto selection = static_cast<tagTarnDCInputSelection>(b.selection);
    LONG supported = 0;
    if (SUCCEEDED(cards_.IsSyncSourceSupported(selection, TarnSS_VIDEOSYNC, &supported)))
        b.videoSupported = supported != 0;
    supported = 0;
    if (SUCCEEDED(cards_.IsSyncSourceSupported(selection, TarnSS_WORDCLOCK, &supported)))
        b.wordClockSupported = supported != 0;
    if (kernel::CKernelHandler* handler = state_.BoardHandler(board)) {
        b.handler = true;
        LONG present = 0;
        if (SUCCEEDED(handler->IsTimeCodePresent(&present))) b.timeCode = present != 0;
        ULONG format = 0;
        // Compared with S_OK rather than tested with SUCCEEDED, so another success code such as
        // S_FALSE leaves the format unset.
        if (handler->GetTimeCodeBoardStatus(&format) == S_OK)
            b.videoFormat = static_cast<LONG>(format);
    }
    if (card != nullptr) {
        // Each interface asked of the card is let go again.
        void* face = nullptr;
        // ITarnDC8 is asked for first and ITarnDC4 only if that fails, so a card offering both is
        // shown as AesEbu2. At most one reference is obtained.
        if (SUCCEEDED(card->QueryInterface(IID_ITarnDC8, &face)) && face != nullptr) {
            b.aesCard = monitoring::AesCard::AesEbu2;
        } else if (SUCCEEDED(card->QueryInterface(IID_ITarnDC4, &face)) && face != nullptr) {
            b.aesCard = monitoring::AesCard::AesEbu;
        }
        if (face != nullptr) {
            // The pointer may have come from the ITarnDC8 query, so this cast relies on that
            // interface extending ITarnDC4.
            auto* aes = static_cast<ITarnDC4*>(face);
            ULONG variant = 0;
            if (SUCCEEDED(aes->GetDCValue70(&variant))) b.cardVariant = variant;
            aes->Release();
        }
    }
    return b;
}

void CIOStatusSource::ReadLegacy(monitoring::IOStatusReading& reading) {
    LONG present = 0;
    if (SUCCEEDED(manager_.IsAudioInterfacePresent(TarnAI_TDIFEX, &present)))
        reading.legacyTdif = present != 0;
    present = 0;
    if (SUCCEEDED(manager_.IsAudioInterfacePresent(TarnAI_VELMAR, &present)))
        reading.legacyVelmar = present != 0;
    // Without either legacy interface the signals and the manager's selection are not queried and
    // keep their defaults.
    if (!reading.legacyTdif && !reading.legacyVelmar) return;
    for (tagTarnInputSignal s : kLegacySignals) {
        present = 0;
        if (SUCCEEDED(manager_.IsInputSignalPresent(s, &present)) && present != 0)
            reading.legacySignals |= static_cast<DWORD>(s);
    }
    tagTarnDCInputSelection selection{};
    if (SUCCEEDED(cards_.GetInputSelection(&selection)))
        reading.managerSelection = static_cast<LONG>(selection);
}

// Closes the window through the status interface, where a show flag of 0 means close.
void CIOStatusSource::Hide() {
    status_.ShowIOStatusWindow(0, nullptr);
}

monitoring::IODevicesReading CIODevicesStatusSource::Read() {
    monitoring::IODevicesReading reading;
    IIODeviceNode** nodes = nullptr;
    ULONG count = 0;
    if (FAILED(devices_.GetNodes(&nodes, &count)) || nodes == nullptr) count = 0;
    for (ULONG i = 0; i < count; ++i) {
        // Null entries are skipped, and add no name to the reading.
        if (nodes[i] == nullptr) continue;
        LPWSTR name = nullptr;
        // A node whose name cannot be read is listed with an empty name, so it still counts as a
        // node.
        if (SUCCEEDED(nodes[i]->GetName(&name)))
            reading.nodes.push_back(TakeText(name));
        else
            reading.nodes.emplace_back();
        nodes[i]->Release();
    }
    CoTaskMemFree(nodes);
    LPWSTR clock = nullptr;
    ULONG state = 0;
    if (SUCCEEDED(devices_.GetClockLockState(&clock, &state))) {
        reading.lockKnown = true;
        reading.lockState = state;
    }
    // Done outside the success branch, so a text returned by a failed call is freed too; a null
    // clock gives an empty string.
    reading.clock = TakeText(clock);
    ULONG rateType = 0;
    if (SUCCEEDED(devices_.GetSamplingRate(&rateType)))
        reading.rateHz = IODevicesRateTypeToHz(rateType);
    if (state_ != nullptr) {
        // Refused at once while a re-initialisation runs: it may be closing this window.
        CManagerCallGuard guard(state_->m_guard, false);
        // Entered() is tested first, so the handler is not looked up when the guard was refused.
        // The names, clock and rate read above are returned either way.
        LONG present = 0;
        if (guard.Entered() && state_->TesselHandler() != nullptr &&
            SUCCEEDED(state_->TesselHandler()->IsTimeCodePresent(&present)))
            reading.timeCode = present != 0;
    }
    return reading;
}

}  // namespace tarn::com
