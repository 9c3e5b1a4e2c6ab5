#pragma once
// The board's property pages as the kernel handler asks for them. The pages themselves are UI
// objects of the control panel; the kernel only says which page it wants and with what, through
// the page factory the UI layer registers. With no factory registered no page is made.

#include "platform/com/unknown.h"

namespace tarn::kernel {

class CKernelHandler;

}  // namespace tarn::kernel

// A page of a property sheet. Its methods belong to the UI layer.
class IPropertyPage : public IUnknown {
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

struct BoardPageArgs {
    BoardPageKind kind = BoardPageKind::MasterBoard;
    void* parentWindow = nullptr;
    CKernelHandler* handler = nullptr;
    // Every page keeps a reference to it.
    IUnknown* formatsPage = nullptr;
    // The native host's ASIO host (ASIO page only).
    void* asioHost = nullptr;
};

class IBoardPageFactory {
public:
    // A new page holding one reference, or null when it cannot be made.
    virtual IPropertyPage* CreatePage(const BoardPageArgs& args) = 0;

protected:
    ~IBoardPageFactory() = default;
};

// Registers the UI layer's factory (null removes it); returns the previous one.
IBoardPageFactory* SetBoardPageFactory(IBoardPageFactory* factory);
IBoardPageFactory* GetBoardPageFactory();

}  // namespace tarn::kernel
