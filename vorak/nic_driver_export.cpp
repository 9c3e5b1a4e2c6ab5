/*
 * Decides where printed lines go and ties the driver object to the process. An announced block
 * waits in g_module until Link makes it, or the console's, the linked one. The print routines
 * format a line themselves, then hand it to the linked block's routine or, without one, to the
 * print road.
 */
#include "vorak/nic_driver_export.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/rtx/console.h"
#include "vncommon/vnal/vnal_rtss.h"
#include "vorak/print_road.h"

namespace vorak {
namespace {

std::atomic<const NICDriverExport*> g_module{nullptr};
std::atomic<const NICDriverExport*> g_linked{nullptr};

// Its null routines send lines to the print road, yet its address is not null, so a process
// without a driver still counts as linked.
const NICDriverExport kConsoleExport{nullptr, nullptr, nullptr};

}  // namespace

void SetNICDriverModule(const NICDriverExport* module) {
    g_module.store(module, std::memory_order_release);
}

const NICDriverExport* NICDriverExportBlock() { return g_linked.load(std::memory_order_acquire); }

bool CNICDriverExportLink::Link() {
    if (g_linked.load(std::memory_order_acquire) != nullptr) return true;
    const NICDriverExport* module = g_module.load(std::memory_order_acquire);
    const NICDriverExport* block = module != nullptr ? module : &kConsoleExport;
    // Published before Attach, so a line the driver prints through VorakPrint while attaching
    // already reaches its own routine.
    g_linked.store(block, std::memory_order_release);
    // VNAL's messages take the same road as Vorak's own: the driver's, else the print road.
    VNAL_SetPrintRoutine(block->Print != nullptr ? block->Print : &VorakPrint);
    if (block->driver != nullptr) block->driver->Attach();
    return true;
}

void CNICDriverExportLink::Unlink() {
    // The exchange gives the block to one caller, so Detach runs once per Link. A line printed
    // through VorakPrint during Detach goes to the print road, since nothing is linked by then.
    const NICDriverExport* block = g_linked.exchange(nullptr, std::memory_order_acq_rel);
    if (block == nullptr) return;
    VNAL_SetPrintRoutine(nullptr);
    if (block->driver != nullptr) block->driver->Detach();
}

CNICDriverExportLink& NICDriverExportLink() {
    static CNICDriverExportLink link;
    return link;
}

int VorakPrint(const char* format, ...) {
    char line[kMaxPrintLine];
    va_list args;
    va_start(args, format);
    const int n = platform::vsnprintf_truncate(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 && line[0] == '\0') return n;
    // A driver that is not there, or gives no routine, leaves the line to the print road.
    const NICDriverExport* block = NICDriverExportBlock();
    // The text is already formatted: passed as the format itself, a percent sign in it would be
    // read as a conversion.
    if (block != nullptr && block->Print != nullptr) return block->Print("%s", line);
    const std::size_t length = std::strlen(line);
    PrintRoad().Print(std::string_view(line, length));
    return static_cast<int>(length);
}

int VorakPrintW(const char16_t* format, ...) {
    char16_t line[kMaxPrintLine];
    va_list args;
    va_start(args, format);
    const int n = platform::vsnwprintf_truncate(line, kMaxPrintLine, format, args);
    va_end(args);
    if (n < 0 && line[0] == u'\0') return n;
    const NICDriverExport* block = NICDriverExportBlock();
    if (block != nullptr && block->PrintW != nullptr) return block->PrintW(u"%s", line);
    // The ring holds narrow text, as the system's code page has it.
    char narrow[kMaxPrintLine];
    std::size_t length = 0;
    // One narrow character per 16-bit unit, at most 1023 of them; the length goes along with the
    // text, so no terminator is written.
    for (const char16_t* c = line; *c != u'\0' && length + 1 < sizeof narrow; ++c) {
        narrow[length++] = platform::WideToAnsi(*c);
    }
    PrintRoad().Print(std::string_view(narrow, length));
    return static_cast<int>(length);
}

}  // namespace vorak
