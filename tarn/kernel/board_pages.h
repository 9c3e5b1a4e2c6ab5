#pragma once
// The board's property pages as the kernel handler asks for them. The pages themselves are UI
// objects of the control panel; the kernel only says which page it wants and with what, through
// the page factory the UI layer registers. With no factory registered no page is made.

#include "platform/com/unknown.h"

namespace tarn::kernel {

class CKernelHandler;

}  // namespace tarn::kernel

struct tagRECT;
struct tagMSG;
struct tagPROPPAGEINFO;
class IPropertyPageSite;

// A page of a property sheet, as a frame drives it. The pages are the UI layer's; the
// operations answer E_NOTIMPL until a page gives them a meaning.
class IPropertyPage : public IUnknown {
public:
    virtual HRESULT SetPageSite(IPropertyPageSite*) { return E_NOTIMPL; }
    virtual HRESULT Activate(void* /*parentWindow*/, const tagRECT*, BOOL /*modal*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT Deactivate() { return E_NOTIMPL; }
    virtual HRESULT GetPageInfo(tagPROPPAGEINFO*) { return E_NOTIMPL; }
    virtual HRESULT SetObjects(ULONG, IUnknown**) { return E_NOTIMPL; }
    virtual HRESULT Show(UINT) { return E_NOTIMPL; }
    virtual HRESULT Move(const tagRECT*) { return E_NOTIMPL; }
    virtual HRESULT IsPageDirty() { return E_NOTIMPL; }
    virtual HRESULT Apply() { return E_NOTIMPL; }
    virtual HRESULT Help(const WCHAR*) { return E_NOTIMPL; }
    virtual HRESULT TranslateAccelerator(tagMSG*) { return E_NOTIMPL; }

protected:
    ~IPropertyPage() = default;
};
// {B196B28D-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IPropertyPage{
    0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
TARN_DECLARE_IID(IPropertyPage, IID_IPropertyPage);

namespace tarn::kernel {

// Which page; the daughter-card pages in the builder's order.
enum class BoardPageKind {
    MasterBoard,  // CTarnMasterBoardPage
    TDIF,         // CTarnDC0Page
    ADAT,         // CTarnDC1Page
    MADI,         // CTarnDC2Page
    DUAL,         // CTarnDC3Page
    AESEBU,       // CTarnDC4Page
    SDIF,         // CTarnDC5Page
    AESEBU2,      // CTarnDC4Page again
    ASIO,         // CTarnASIOPage
    DCDebug,      // CTarnDCDebugPage
};

// The manager's own pages: the control panel's other pages and the routing pages.
enum class ManagerPageKind {
    FormatsAndSync,   // CTarnFormatsAndSyncPage
    Tessel,           // CTarnTesselPage
    MicPreRemote,     // CTarnMicPreRemotePage
    TimeCode,         // CVardaTimeCodePropertyPage
    RtxPcmRouting,    // CTarnRTXPCMRoutingPage
    RtxPcm2FSRouting, // CTarnRTXPCM2FSRoutingPage
    RtxPcm4FSRouting, // CTarnRTXPCM4FSRoutingPage
    RtxPcm8FSRouting, // CTarnRTXPCM8FSRoutingPage
    RtxDxdRouting,    // CTarnRTXDXDRoutingPage
    RtxDsdRouting,    // CTarnRTXDSDRoutingPage
    PcmRouting,       // CTarnPCMRoutingPage
    Pcm2FSRouting,    // CTarnPCM2FSRoutingPage
    Pcm4FSRouting,    // CTarnPCM4FSRoutingPage
    Pcm8FSRouting,    // CTarnPCM8FSRoutingPage
    DsdRouting,       // CTarnDSDRoutingPage
    DxdRouting,       // CTarnDXDRoutingPage
};

struct ManagerPageArgs {
    ManagerPageKind kind = ManagerPageKind::FormatsAndSync;
    void* parentWindow = nullptr;
    // The manager; pages keep their own references to it.
    IUnknown* manager = nullptr;
    // The formats and sync page, for the pages made after it (null for that page itself).
    IUnknown* formatsPage = nullptr;
    // The I/O devices interface or null (formats and sync page only).
    IUnknown* ioDevices = nullptr;
    // Routing pages: the daughter-card page of each board (null where none) and their count.
    IPropertyPage* const* boardCardPages = nullptr;
    ULONG boardCount = 0;
    // Routing pages: the trailing construction values (1 where given, else 0).
    LONG optionA = 0;
    LONG optionB = 0;
};

struct BoardPageArgs {
    BoardPageKind kind = BoardPageKind::MasterBoard;
    void* parentWindow = nullptr;
    CKernelHandler* handler = nullptr;
    // Every page keeps a reference to it.
    IUnknown* formatsPage = nullptr;
    // The native host's ASIO host (ASIO page only).
    void* asioHost = nullptr;
    // The manager: pages reach the board through its lease, never through `handler`, which an
    // engine reset may rebuild.
    IUnknown* manager = nullptr;
};

class IBoardPageFactory {
public:
    // A new page holding one reference, or null when it cannot be made.
    virtual IPropertyPage* CreatePage(const BoardPageArgs& args) = 0;
    // One of the manager's pages, holding one reference, or null.
    virtual IPropertyPage* CreateManagerPage(const ManagerPageArgs&) { return nullptr; }

protected:
    ~IBoardPageFactory() = default;
};

// A routing page beside IPropertyPage. Tables are 16 rows of 16 words, row-major.
class IRoutingPage : public IUnknown {
public:
    // The page's disabled flag and the reason shown for it (null: none), the first physical
    // channel of its routing set and the set's input and output tables.
    virtual HRESULT SetRouting(LONG bDisabled, const WCHAR* wcsReason, ULONG uRoutingOffset,
                               const ULONG* puInputTable, const ULONG* puOutputTable) = 0;
    // Loads the page's routing from the engine and the manager's channel-name sets.
    virtual HRESULT LoadRouting() = 0;
    // Applies the page's routing through the manager.
    virtual HRESULT ApplyRouting() = 0;

protected:
    ~IRoutingPage() = default;
};
// {5C0E8B8A-2F47-4C1D-9A53-7D0B6E3C1A21}
inline constexpr IID IID_IRoutingPage{
    0x5C0E8B8A, 0x2F47, 0x4C1D, {0x9A, 0x53, 0x7D, 0x0B, 0x6E, 0x3C, 0x1A, 0x21}};

// Answered by the daughter-card pages (their common base), so that the routing pages of the
// page set can reach the card page of each board.
class IDaughterCardPage : public IUnknown {
protected:
    ~IDaughterCardPage() = default;
};
// {8F3D61B2-94A0-4E7B-B1C5-2E6A0D9F4C37}
inline constexpr IID IID_IDaughterCardPage{
    0x8F3D61B2, 0x94A0, 0x4E7B, {0xB1, 0xC5, 0x2E, 0x6A, 0x0D, 0x9F, 0x4C, 0x37}};

// Registers the UI layer's factory (null removes it); returns the previous one.
IBoardPageFactory* SetBoardPageFactory(IBoardPageFactory* factory);
IBoardPageFactory* GetBoardPageFactory();

}  // namespace tarn::kernel
