#pragma once
// The playback engine memory monitor's view of the manager's memory manager, taken when the
// window opens and kept alive by it.

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "tarn/monitoring/memory_sources.h"
#include "tarn/streaming/audio_data.h"

namespace tarn::com {

class CMemoryManagerSource final : public monitoring::IMemoryManagerSource {
public:
    using Memory = platform::com::Object<studio::CTarnMemoryManager>;
    // Null: the manager has none, and nothing is read.
    explicit CMemoryManagerSource(platform::com::ComPtr<Memory> memory)
        : memory_(std::move(memory)) {}

    ULONG Capacity() override;
    std::optional<monitoring::MemoryManagerSample> Read() override;

private:
    platform::com::ComPtr<Memory> memory_;
};

}  // namespace tarn::com
