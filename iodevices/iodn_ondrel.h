#pragma once
// The device node of the PCI DSP cards: maps each card's play/record information block and
// direct-I/O buffers from physical memory, polls the cards' frame counters every 100 us on a
// real-time timer, signals the engine once per period when every card has advanced and the
// engine has finished the last one, and lays out the cards' DC inputs, DC outputs and monitor
// outputs as live entries.
//
// The timer thread only reads the cards' blocks, its own counters and the manager's completed
// wakes, and writes the sample time and buffer half that the engine reads after the frame
// event; the period's operations run on the engine master thread; the rest on the controller
// thread while no period runs (under the engine's lock) or while the timer is stopped.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "iodevices/io_devices_node.h"
#include "platform/devices/dspcard/play_rec_info.h"
#include "platform/rtx/timer.h"
#include "vncommon/channel/io_devices_layout.h"

namespace iodevices {

struct DSPCardBoardLayout {
    DWORD dcInputs = 0;
    DWORD dcOutputs = 0;
    DWORD monitors = 0;
    bool monitorEnabled = false;
    DWORD inputFormat = 0;
    DWORD outputFormat = 0;
};

class CIODN_Ondrel final : public CIODevicesNode {
public:
    static constexpr std::uint32_t kMaxBoards = channel::kMaxDspBoards;
    // The polling timer's period, in 100 ns units.
    static constexpr LONGLONG kTimerPeriod = 1000;
    static constexpr int kTimerPriority = 127;

    CIODN_Ondrel(IIODevicesNodeOwner& manager, DWORD index);
    ~CIODN_Ondrel() override;

    HRESULT Init(const void* nodeInfo) override;
    // Maps the block of each board of the table: its header, then `count` 8-byte physical
    // addresses. A count above kMaxBoards, or a table shorter than its count says, is refused
    // (E_INVALIDARG); a mapping that fails fails it with everything mapped before unmapped.
    HRESULT InitBoards(std::span<const BYTE> table);
    HRESULT Destroy() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT IOControl(BYTE, BYTE, DWORD, BYTE, const BYTE*, WORD, BYTE*, WORD, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT IsSamplingRateSupported(DWORD, bool*) override { return E_NOTIMPL; }
    HRESULT GetInfo(BYTE (&)[8]) override { return S_OK; }

    void PrepareFrame(std::int32_t* offsets, DWORD frame) override;
    void ReadInputs() override {}
    void EndOfFrames() override;
    ULONGLONG GetSampleTime() override { return sampleTime_; }

    DWORD GetLivesInCount() const override { return inputs_.count; }
    LiveEntry* GetLivesInRouter(DWORD index) override { return Entry(inputs_, index); }
    HRESULT GetLiveInInfo(DWORD, BYTE*) override { return E_FAIL; }
    DWORD GetLivesOutCount() const override { return outputs_.count; }
    LiveEntry* GetLivesOutRouter(DWORD index) override { return Entry(outputs_, index); }
    HRESULT GetLiveOutInfo(DWORD, BYTE*) override { return E_FAIL; }
    DWORD GetMonitorsCount() const override { return monitors_.count; }
    LiveEntry* GetMonitorRouter(DWORD index) override { return Entry(monitors_, index); }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_FAIL; }
    HRESULT MemAllocLives() override;
    HRESULT MemFreeLives() override;
    HRESULT SetupLives() override;
    void ClearLivesInUsage(std::int32_t* offsets) override;
    void ClearLivesOutUsage() override;
    void CheckLivesOutUsage(std::int32_t* offsets) override;

    // The board layouts of the board-lives command; `count` at most kMaxBoards.
    void SetBoardLayout(DWORD board, const DSPCardBoardLayout& layout);
    const DSPCardBoardLayout& BoardLayout(DWORD board) const { return layouts_[board]; }
    DWORD BoardCount() const { return boardCount_; }

    // One poll of the cards, as the timer runs it; tests call it by hand.
    void TimerHandler();
    DWORD DirectIOBufferIndex() const { return bufferIndex_; }

private:
    struct Group {
        DWORD capacity = 0;
        DWORD count = 0;
        LiveEntry* table = nullptr;
        DWORD boards = 0;
        std::array<DWORD, kMaxBoards> channels{};
        std::array<std::uint32_t*, kMaxBoards> buffers{};
    };
    static LiveEntry* Entry(Group& group, DWORD index) {
        return index < group.count ? &group.table[index] : nullptr;
    }
    static void TimerRoutine(void* context);
    void UnmapBoards();
    void UnmapBuffers();

    std::unique_ptr<platform::rtx::Timer> timer_;
    DWORD boardCount_ = 0;
    bool boardsMapped_ = false;
    std::array<platform::devices::dspcard::PlayRecInfo*, kMaxBoards> boards_{};
    std::array<std::uint32_t, kMaxBoards> previousCounters_{};
    std::array<std::uint32_t, kMaxBoards> currentCounters_{};
    // The timer thread's: each board's counter at the period last signalled.
    std::array<std::uint32_t, kMaxBoards> signalledCounters_{};
    // Periods signalled, and the last of them whose frames the engine ended: a board's
    // acknowledgement alone may be an earlier period's that already held the same counter.
    std::atomic<std::uint32_t> signals_{0};
    std::atomic<std::uint32_t> endedSignal_{0};
    ULONGLONG sampleTime_ = 0;
    DWORD bufferIndex_ = 0;
    std::array<DSPCardBoardLayout, kMaxBoards> layouts_{};
    Group inputs_;
    Group outputs_;
    Group monitors_;
    // The timer thread's own.
    ULONGLONG ticks_ = 0;
    ULONGLONG lastFrameTick_ = 0;
    bool firstCall_ = true;
};

}  // namespace iodevices
