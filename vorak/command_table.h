#pragma once
// The host-to-core command table: one entry per command type that Vorak serves. A type without
// an entry is refused with RTX_E_UNKNOWN_MESSAGE; an entry whose handler is not built yet
// answers E_NOTIMPL. Wiring a handler in is changing its one entry.

#include <span>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/command_context.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;


// Reads its arguments from the mailbox (each word once), writes its answer data there and
// returns the result the host gets.
using CommandHandler = HRESULT (*)(const CommandContext& context, RtxCommandBlock& block);

struct CommandEntry {
    LONG type;
    const char* name;
    CommandHandler handler;
};

// The handler of every command whose work is not built yet.
HRESULT CommandNotImplemented(const CommandContext& context, RtxCommandBlock& block);

// Every entry, by ascending type.
std::span<const CommandEntry> CommandEntries();
// The entry of `type`; null for a type without one.
const CommandEntry* FindCommand(LONG type);

// Carries out the command in `block` and returns its result (unknown types included).
[[nodiscard]] HRESULT DispatchCommand(const CommandContext& context, RtxCommandBlock& block);

}  // namespace vorak
