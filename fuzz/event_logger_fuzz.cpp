// "SM_VNEventLogger" as the host creates and keeps writing it: a block of any size whose header
// words change between the engine's appends; the engine opens it and logs, the host's reader
// reads what the header says is there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/ipc/shared_memory.h"
#include "platform/rtx/console.h"
#include "vncommon/channel/event_logger_layout.h"
#include "vorak/event_logger.h"

using namespace channel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::ScopeNamedObjects("event_logger");
        platform::rtx::SetConsoleSink([](std::string_view) {});
        return true;
    }();
    (void)ready;
    fuzz::Input in(data, size);
    // The block the host made: any size from nothing to a few records past a header.
    const std::size_t blockSize = in.Take<uint8_t>() * 4u + 4;
    auto memory = platform::SharedMemory::Create(kEventLoggerMemoryName, blockSize);
    if (!memory) return 0;
    auto* base = static_cast<uint8_t*>(memory->Data());
    {
        const std::size_t n = std::min<std::size_t>({sizeof(VNEventLoggerHeader), blockSize, in.size()});
        std::memcpy(base, in.data(), n);
        in = fuzz::Input(in.data() + n, in.size() - n);
    }
    vorak::CVNRTXEventLogger logger;
    logger.Open();
    for (int i = 0; i < 32 && in.size() > 0; ++i) {
        const uint8_t op = in.Take<uint8_t>();
        const LONG id = in.Take<int16_t>();
        const LONG value = in.Take<int32_t>();
        switch (op % 5) {
            case 0: {
                const LONG object = in.Take<int32_t>();
                logger.LogEvent(id, value, object, in.Take<int32_t>());
                break;
            }
            case 1: logger.LogEventValue(id, value); break;
            case 2: logger.LogEventMark(id, value, in.Take<int32_t>()); break;
            case 3: {  // the host changes a header word meanwhile
                const std::size_t at = (op >> 3) % 8 * 4;
                if (at + 4 <= blockSize) std::memcpy(base + at, &value, 4);
                break;
            }
            default: {  // the host reads
                if (blockSize < sizeof(VNEventLoggerHeader)) break;
                const auto& header = *reinterpret_cast<const VNEventLoggerHeader*>(base);
                const DWORD n = ReadableEventRecords(header, blockSize);
                VNEventRecord record;
                for (DWORD r = 0; r < n; ++r)
                    std::memcpy(&record, base + kEventLoggerRecordsOffset + r * sizeof record, sizeof record);
                break;
            }
        }
    }
    logger.Close();
    // The mapping ends at a page: nothing may have been written past the block inside it.
    const std::size_t pageEnd = (blockSize + 4095) / 4096 * 4096;
    for (std::size_t at = blockSize; at < pageEnd; ++at)
        if (base[at] != 0) std::abort();
    return 0;
}
