#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "platform/core/types.h"
#include "platform/ipc/named_event.h"

namespace vorak {

// Handles that Vorak gives the host for the events it creates by command. A handle is a small
// number Vorak chose; anything else the host sends back is refused.
class CRtxEventTable {
public:
    static constexpr std::size_t kCapacity = 64;

    // Creates or opens the named event (auto-reset, not signalled). 0 when it cannot be had or
    // the table is full.
    DWORD Create(const char16_t* name);
    // False for a handle that is not open.
    bool Close(DWORD handle);
    platform::NamedEvent* Find(DWORD handle) const;

private:
    struct Entry {
        std::unique_ptr<platform::NamedEvent> event;
        DWORD generation = 0;
    };
    const Entry* Lookup(DWORD handle) const;
    std::array<Entry, kCapacity> entries_;
};

}  // namespace vorak
