#pragma once
// The two memory windows: the playback engine memory monitor (the memory manager's pools as
// four stacked areas) and the memory usage window (a back-end's engine allocation memory
// against its size).

#include <atomic>
#include <memory>
#include <optional>

#include "tarn/monitoring/memory_sources.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

class CTarnMemoryManagerWnd final : public CTarnHistoryWnd {
public:
    CTarnMemoryManagerWnd(std::unique_ptr<monitoring::IMemoryManagerSource> source,
                          monitoring::CWindowSlot* slot,
                          std::unique_ptr<IReaderPace> pace = nullptr);

protected:
    ~CTarnMemoryManagerWnd() override = default;
    std::u16string Title() const override;
    std::vector<std::u16string> KeyLevels() const override;
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;

private:
    // A window at its default size widens once so that the status line shows whole at its
    // longest; a size of the user's stays.
    void FitStatus(SIZE client);

    std::unique_ptr<monitoring::IMemoryManagerSource> source_;
    const ULONG capacity_;
    CSampleList<monitoring::MemoryManagerSample> samples_;
    bool fitted_ = false;  // UI thread
};

class CTarnMemoryUsageWnd final : public CTarnHistoryWnd {
public:
    CTarnMemoryUsageWnd(std::unique_ptr<monitoring::IMemoryUsageSource> source,
                        monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

protected:
    ~CTarnMemoryUsageWnd() override = default;
    std::u16string Title() const override;
    std::vector<std::u16string> KeyLevels() const override;
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;

private:
    std::unique_ptr<monitoring::IMemoryUsageSource> source_;
    const monitoring::MemoryOwner owner_;
    std::atomic<bool> totalAsked_{false};
    // Asked before the first sample and stored with it under the list lock, so that a paint
    // never scales a sample by a total it has not seen yet.
    std::optional<ULONG> total_;
    CSampleList<ULONG> samples_;
};

}  // namespace tarn::ui::windows
