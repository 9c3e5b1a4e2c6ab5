// The handler's daughter-card queries and the board's property pages.

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {
namespace {

// The one factory shared by every handler. Only the pointer is swapped and read atomically: no
// reference is taken here, so whoever installs a factory must keep it alive for as long as
// CreateBoardPropertyPages may call it.
std::atomic<IBoardPageFactory*> g_pageFactory{nullptr};

// A missing key or a missing DCDebug value counts as off. The registry is read on each call, so a
// changed setting takes effect the next time CreateBoardPropertyPages runs.
bool DebugPageWanted() {
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Debug");
    if (!key) return false;
    auto value = key.value.QueryDword(u"DCDebug");
    return value && value.value != 0;
}

}  // namespace

// Hands back the factory that was installed before, so a caller can restore it. Null uninstalls:
// CreateBoardPropertyPages then makes no page and answers S_FALSE.
IBoardPageFactory* SetBoardPageFactory(IBoardPageFactory* factory) {
    return g_pageFactory.exchange(factory);
}

IBoardPageFactory* GetBoardPageFactory() {
    return g_pageFactory.load();
}

tagTarnDCType CKernelHandler::GetDCType() {
    static constexpr std::pair<ULONG, tagTarnDCType> kOrder[] = {
        {kDCPresenceTDIF, TarnDCT_TDIF}, {kDCPresenceADAT, TarnDCT_ADAT},
        {kDCPresenceMADI, TarnDCT_MADI}, {kDCPresenceMADI2, TarnDCT_MADI2},
        {kDCPresenceDUAL, TarnDCT_DUAL}, {kDCPresenceAESEBU, TarnDCT_AESEBU},
        {kDCPresenceSDIF, TarnDCT_SDIF}, {kDCPresenceAESEBU2, TarnDCT_AESEBU_II},
    };
    // The table order is the precedence: with TDIF and MADI both present the answer is
    // TarnDCT_TDIF. Reordering the rows changes the name GetDCName gives such a board.
    for (const auto& [code, type] : kOrder)
        if (cards_.IsPresent(code)) return type;
    return TarnDCT_UNKNOWN;
}

HRESULT CKernelHandler::IsMADI2Present(LONG* present) {
    if (present == nullptr) return E_POINTER;
    *present = cards_.IsPresent(kDCPresenceMADI2) ? 1 : 0;
    return S_OK;
}

HRESULT CKernelHandler::GetDCName(LPWSTR* name) {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    if (!factory_) return E_FAIL;
    // Only the DSP card platform takes its name from the presence bits; the other platforms answer
    // for themselves.
    if (factory_->GetPlatformType() != kPlatformDspCards) return factory_->GetDCName(name);
    std::u16string_view text;
    switch (GetDCType()) {
        case TarnDCT_ADAT:
            text = u"ADAT";
            break;
        case TarnDCT_MADI:
        // Both MADI types share one name, so a caller who must tell them apart asks
        // IsMADI2Present.
        case TarnDCT_MADI2:
            text = u"MADI";
            break;
        case TarnDCT_DUAL:
            text = u"DUAL";
            break;
        case TarnDCT_AESEBU:
            text = u"AES/EBU";
            break;
        case TarnDCT_SDIF:
            text = u"SDIF";
            break;
        case TarnDCT_TDIF:
            text = u"TDIF";
            break;
        case TarnDCT_AESEBU_II:
            text = u"AES/EBU II";
            break;
        // An unknown card is no error here: the text stays empty and goes through the same
        // allocation as the others.
        default:
            break;
    }
    *name = platform::com::TaskString(text);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKernelHandler::GetDCErrorText(LPWSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    LONG parameter = 0;
    // The parameter is only an argument of the command below, so failing to read it falls back to
    // 0 instead of ending the query.
    if (GetBoardParameter(66, &parameter) != S_OK) parameter = 0;
    ULONG code = 0;
    const HRESULT hr = SendDCCommand(kDCCommandErrorCode, static_cast<ULONG>(parameter), &code);
    // A card that could not be asked has no error code to tell.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    std::u16string_view message;
    switch (code) {
        case 0:
            message = u"No error";
            break;
        case 10:
            message = u"The revision of this Ondrel is not compatible with this daughtercard";
            break;
        case 11:
            message = u"Low level running mode not supported";
            break;
        case 20:
            message = u"FPGA Download failed";
            break;
        case 21:
            message = u"IIC error";
            break;
        // A code without a row still succeeds with this general text; the number itself does not
        // reach the caller.
        default:
            message = u"Error unknown";
            break;
    }
    *text = platform::com::TaskString(message);
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKernelHandler::IsBoardMonitoringAvailableEx(LONG* available) {
    if (available == nullptr) return E_POINTER;
    *available = IsBoardMonitoringAvailable();
    return S_OK;
}

HRESULT CKernelHandler::IsBoardMonitoringAvailableEx2(LONG* available) {
    return IsBoardMonitoringAvailableEx(available);
}

HRESULT CKernelHandler::CreateBoardPropertyPages(void* parentWindow, IPropertyPage*** pages,
                                                 ULONG* count, IUnknown* formatsPage) {
    if (pages == nullptr || count == nullptr) return E_POINTER;
    *pages = nullptr;
    *count = 0;

    // Every page that can exist at once: master, seven cards, ASIO and debug.
    IPropertyPage* made[10] = {};
    ULONG n = 0;
    bool shown = false;  // a page other than the debug page
    IBoardPageFactory* factory = GetBoardPageFactory();
    // Returns whether a page was added, and holds its reference in the array until the hand-over
    // below. The bound drops a page that finds the array full, so a new kind of page needs a
    // larger array.
    auto make = [&](BoardPageKind kind, void* asioHost = nullptr) {
        if (factory == nullptr || n >= std::size(made)) return false;
        IPropertyPage* page =
            factory->CreatePage({kind, parentWindow, this, formatsPage, asioHost, owner_});
        if (page == nullptr) return false;
        made[n++] = page;
        return true;
    };

    if (factory_ && factory_->GetPlatformType() == kPlatformDspCards && factory_->IsMasterBoard())
        shown |= make(BoardPageKind::MasterBoard);
    static constexpr std::pair<ULONG, BoardPageKind> kCards[] = {
        {kDCPresenceTDIF, BoardPageKind::TDIF},       {kDCPresenceADAT, BoardPageKind::ADAT},
        {kDCPresenceMADI, BoardPageKind::MADI},       {kDCPresenceDUAL, BoardPageKind::DUAL},
        {kDCPresenceAESEBU, BoardPageKind::AESEBU},   {kDCPresenceSDIF, BoardPageKind::SDIF},
        {kDCPresenceAESEBU2, BoardPageKind::AESEBU2},
    };
    // The |= operator does not short-circuit, so every card present gets its page even after one
    // has been shown.
    for (const auto& [code, kind] : kCards)
        if (cards_.IsPresent(code)) shown |= make(kind);
    if (factory_ && factory_->GetPlatformType() == kPlatformNativeHost) {
        if (void* asio = factory_->AsioHost(); asio != nullptr)
            shown |= make(BoardPageKind::ASIO, asio);
    }
    // The result is left out of shown on purpose of the return value: with the debug page alone
    // the caller receives a count of 1 and S_FALSE.
    if (DebugPageWanted()) make(BoardPageKind::DCDebug);

    if (n > 0) {
        auto* block = static_cast<IPropertyPage**>(CoTaskMemAlloc(n * sizeof(IPropertyPage*)));
        if (block == nullptr) {
            // The caller will never see these pages, so their references are dropped here; both
            // outputs are still null and 0.
            for (ULONG i = 0; i < n; ++i) made[i]->Release();
            return E_OUTOFMEMORY;
        }
        // The pointers are copied without AddRef: the references move to the caller, who releases
        // each page and frees the block with CoTaskMemFree.
        std::copy(made, made + n, block);
        *pages = block;
        *count = n;
    }
    return shown ? S_OK : S_FALSE;
}

}  // namespace tarn::kernel
