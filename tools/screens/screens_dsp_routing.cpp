// The DSP-card routing pages as their views draw them, over a manager of the picture's own with
// two simulated boards: a MADI card in its extended frame mode and an AES/EBU II card. Every
// routing page of that set, the set's master board and two card pages, and the 1FS page with
// internal buses and read-only.

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/ui/dialog_controls.h"
#include "tarn/com/manager.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/ui/pages/dsp_routing_view.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/dsp_routing_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/page_view.h"
#include "tools/screens/screens.h"
#include "tools/screens/shown_page.h"

namespace tarn::ui::screens {
namespace {

using platform::com::ComPtr;
using platform::com::Object;

// A board whose card answers its presence, says it runs high-rate projects (command 5) and has
// no per-group enables (command 62), and offers its own interface, chosen both ways.
class PictureBoard final : public kernel::testing::FakeFactory {
public:
    PictureBoard() : FakeFactory(kernel::kPlatformDspCards) {
        control = std::make_unique<kernel::testing::TestControl>();
        answers["SendDCCommand"] = S_OK;
    }
    // Has to agree with the serial number that TwoBoards::Open writes into the manager's state for
    // the same board.
    HRESULT GetBoardNumber(LONG* number) override {
        *number = serial;
        return S_OK;
    }
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        ULONG answer = 0;
        // Only the board's own card counts as present: the MADI board answers 1 when asked for
        // MADI and 0 when asked for AES/EBU II. Commands not named here succeed with 0.
        if (command == kernel::kDCCommandIsPresent) answer = argument == card ? 1 : 0;
        if (command == kernel::kDCCommandDsdCapable || command == kernel::kDCCommandNoChannelGroups)
            answer = 1;
        // The caller may pass no result pointer when it only wants the command sent.
        if (result != nullptr) *result = answer;
        return S_OK;
    }

    HRESULT IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) override {
        *supported = selection == Input() ? 1 : 0;
        return S_OK;
    }
    HRESULT IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) override {
        *supported = selection == Output() ? 1 : 0;
        return S_OK;
    }
    // The card runs on its own interface from the start.
    HRESULT GetInputSelection(tagTarnDCInputSelection* selection) override {
        *selection = Input();
        return S_OK;
    }
    HRESULT GetOutputSelection(tagTarnDCOutputSelection* selection) override {
        *selection = Output();
        return S_OK;
    }
    tagTarnDCInputSelection Input() const {
        // A card that is not MADI is taken as AES/EBU, here and in Output. A third kind of card
        // needs its own case in both.
        return card == kernel::kDCPresenceMADI ? TarnDCIS_MADI : TarnDCIS_AESEBU;
    }
    tagTarnDCOutputSelection Output() const {
        return card == kernel::kDCPresenceMADI ? TarnDCOS_MADI : TarnDCOS_AESEBU;
    }

    ULONG card = 0;
    LONG serial = 0;
};

// The cards in board order. TwoBoards::Open fills the list and MakeBoard reads it, which lets a
// plain function know what to build.
std::vector<ULONG>& NextCards() {
    static std::vector<ULONG> cards;
    return cards;
}

// Deals out the cards in turn: with two in the list, the first call makes the MADI board with
// serial 20417, the second the AES/EBU II board with 20418, and the third a MADI board again. The
// list must not be empty, as its size is the divisor. The count runs on through the whole process,
// so board 0 gets the first card only if an even number of boards was made before.
std::unique_ptr<kernel::CAbstractFactory> MakeBoard(tagTarnSamplingRate, tagTarnAudioMode) {
    static size_t made = 0;
    auto board = std::make_unique<PictureBoard>();
    board->card = NextCards().at(made % NextCards().size());
    board->serial = 20417 + static_cast<LONG>(made % NextCards().size());
    ++made;
    return board;
}

// The two boards' manager, their card pages and the routing pages made over them.
class TwoBoards {
public:
    // Builds everything in order of need: the card list, the factory maker, the handlers, the
    // manager's state and last the card pages. On false some members may still be empty, so the
    // page accessors must not be used; the destructor copes with a half-finished set.
    bool Open() {
        ::setenv("TARN_IPC_PREFIX", ("tarn-screens-" + std::to_string(::getpid())).c_str(), 1);
        NextCards() = {kernel::kDCPresenceMADI, kernel::kDCPresenceAESEBU2};
        // The maker has to be in place before the handlers are initialised. The one it replaces is
        // kept for the destructor.
        previous_ = kernel::SetFactoryMaker(kernel::kPlatformDspCards, &MakeBoard);
        if (FAILED(platform::com::MakeObject<com::CManager>(manager_))) return false;
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (size_t i = 0; i < NextCards().size(); ++i) {
            auto handler = std::make_unique<kernel::CKernelHandler>();
            kernel::HandlerInitArgs args;
            args.platform = kernel::kPlatformDspCards;
            if (FAILED(handler->Init(args))) return false;
            handlers.push_back(std::move(handler));
        }
        if (FAILED(manager_->Platform().AttachHandlers(std::move(handlers), nullptr))) return false;
        auto& state = manager_->State();
        // The state is filled by hand, before any page is made. The serials repeat those of
        // MakeBoard: 20417 for board 0 and 20418 for board 1.
        for (ULONG i = 0; i < NextCards().size(); ++i) state.m_nBoardSerialNumber[i] = 20417 + i;
        state.m_nPlateformType = static_cast<tagTarnPlateformType>(TarnPT_ONDREL);
        state.m_nRunningMode = TarnRM_REALTIME;
        state.m_nSamplingRate = TarnSR_48000;
        state.m_bInitialised = true;
        void* unknown = nullptr;
        if (FAILED(manager_->QueryInterface(IID_IUnknown, &unknown))) return false;
        // QueryInterface returns a counted reference, and Attach takes it over without counting it
        // again.
        unknown_.Attach(static_cast<IUnknown*>(unknown));

        // The board indices follow the order of the card list: 0 is MADI, 1 is AES/EBU II.
        madi_ = CardPage(kernel::BoardPageKind::MADI, 0);
        aes_ = CardPage(kernel::BoardPageKind::AESEBU2, 1);
        if (!madi_ || !aes_) return false;
        // The MADI card in its extended frame mode, sending DSD.
        auto* madi = dynamic_cast<pages::CTarnDC2Page*>(static_cast<IVNPropertyPage*>(madi_.Get()));
        platform::ui::CDialogControls& c = madi->Controls();
        // Both check boxes are set before the click is passed on, so the page finds the new choice
        // when it handles the command.
        c.UserCheck(pages::kMADIStandard, platform::ui::BST_UNCHECKED);
        c.UserCheck(pages::kMADIExtended, platform::ui::BST_CHECKED);
        madi->OnCommand(pages::kMADIExtended, platform::ui::BN_CLICKED);
        return true;
    }
    ~TwoBoards() {
        // The routing pages go first, as they were made over the card pages, then the card pages,
        // and the manager after all of them. The factory maker is put back last, when no page or
        // manager held here is left.
        routing_.clear();
        others_.clear();
        madi_.Reset();
        aes_.Reset();
        unknown_.Reset();
        manager_.Reset();
        if (previous_ != nullptr) kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_);
    }

    // Makes a new page on each call, so one kind can be drawn in several states without one
    // picture affecting the next. The set keeps the page alive and the caller only borrows the
    // pointer, which ends with this object. Returns null when the factory makes no page or one of
    // another class.
    pages::CTarnPCMRoutingPage* Routing(kernel::ManagerPageKind kind) {
        IPropertyPage* cards[] = {madi_.Get(), aes_.Get()};
        kernel::ManagerPageArgs args;
        args.kind = kind;
        args.manager = unknown_.Get();
        // The array is indexed by board and lives only for this call.
        args.boardCardPages = cards;
        args.boardCount = 2;
        ComPtr<IPropertyPage> page;
        page.Attach(pages::LibraryPageFactory().CreateManagerPage(args));
        if (!page) return nullptr;
        routing_.push_back(page);
        return dynamic_cast<pages::CTarnPCMRoutingPage*>(static_cast<IVNPropertyPage*>(page.Get()));
    }
    // Valid only after Open has succeeded, since Page dereferences what it is given; the same goes
    // for Aes.
    pages::CVNPropertyPage& Madi() { return Page(madi_); }
    // The MADI card sends DXD from now on.
    void MadiOutputsDxd() {
        pages::CVNPropertyPage& madi = Page(madi_);
        // The selection comes first and the command second, as with the check boxes in Open: the
        // page reads the list when it is told of the change.
        madi.Controls().UserSelect(pages::kDCOutputAudioFormat, 0);
        madi.OnCommand(pages::kDCOutputAudioFormat, platform::ui::CBN_SELCHANGE);
    }
    pages::CVNPropertyPage& Aes() { return Page(aes_); }
    // The set's master board page: the first board's.
    pages::CVNPropertyPage* MasterBoard() {
        return Keep(CardPage(kernel::BoardPageKind::MasterBoard, 0));
    }

private:
    ComPtr<IPropertyPage> CardPage(kernel::BoardPageKind kind, ULONG board) {
        kernel::BoardPageArgs args;
        args.kind = kind;
        args.handler = manager_->State().BoardHandler(board);
        args.manager = unknown_.Get();
        ComPtr<IPropertyPage> page;
        page.Attach(pages::LibraryPageFactory().CreatePage(args));
        // Called by hand because no host shows the page here. A page that could not be made is
        // passed on as null for the caller to test.
        if (page) Page(page).OnPageShown();
        return page;
    }
    pages::CVNPropertyPage* Keep(const ComPtr<IPropertyPage>& page) {
        if (!page) return nullptr;
        // Holds a reference so that the returned pointer stays valid as long as the set does.
        others_.push_back(page);
        return &Page(page);
    }
    static pages::CVNPropertyPage& Page(const ComPtr<IPropertyPage>& page) {
        // The page must not be null and must come from the library's page factory: the static_cast
        // down to IVNPropertyPage is unchecked, and the dynamic_cast result is dereferenced at
        // once.
        return *dynamic_cast<pages::CVNPropertyPage*>(static_cast<IVNPropertyPage*>(page.Get()));
    }

    kernel::FactoryMaker previous_ = nullptr;
    ComPtr<Object<com::CManager>> manager_;
    ComPtr<IUnknown> unknown_;
    ComPtr<IPropertyPage> madi_, aes_;
    std::vector<ComPtr<IPropertyPage>> routing_, others_;
};

}  // namespace

// The boards live until the function returns, so the page pointers below stay good throughout. A
// page that can't be made ends the run with false, while a picture that can't be saved only clears
// the result and the rest are still drawn.
bool DspRoutingPages(const QDir& folder) {
    pages::InstallDspRoutingPageControls();
    TwoBoards boards;
    if (!boards.Open()) return false;
    const struct {
        kernel::ManagerPageKind kind;
        const char* name;
    } modes[] = {
        {kernel::ManagerPageKind::PcmRouting, "page-routing-pcm"},
        {kernel::ManagerPageKind::Pcm2FSRouting, "page-routing-pcm-2fs"},
        {kernel::ManagerPageKind::Pcm4FSRouting, "page-routing-pcm-4fs"},
        {kernel::ManagerPageKind::Pcm8FSRouting, "page-routing-pcm-8fs"},
        {kernel::ManagerPageKind::DsdRouting, "page-routing-dsd"},
        {kernel::ManagerPageKind::DxdRouting, "page-routing-dxd"},
    };
    bool ok = true;
    for (const auto& mode : modes) {
        // This changes the card page that all routing pages share, and nothing sets it back. DXD
        // therefore stands last in the table, so the pages before it are made while the card still
        // sends DSD.
        if (mode.kind == kernel::ManagerPageKind::DxdRouting) boards.MadiOutputsDxd();
        pages::CTarnPCMRoutingPage* page = boards.Routing(mode.kind);
        if (page == nullptr) return false;
        // Nothing routed yet: the page routes every group itself.
        page->SetRouting(0, u"", 0, nullptr, nullptr);
        ok &= Draw(folder, mode.name, *page);
    }

    // 16 internal buses, then the AES/EBU II board's Rear0 dragged onto slot 3 by hand.
    pages::CTarnPCMRoutingPage* buses = boards.Routing(kernel::ManagerPageKind::PcmRouting);
    if (buses == nullptr) return false;
    // The third argument is the number of internal buses. It is set before the drop, so the drop
    // changes a routing that already includes them.
    buses->SetRouting(0, u"", 16, nullptr, nullptr);
    // Boards count from 0, so the first 1 is the AES/EBU II board and the final 3 is the slot.
    buses->Drop(false, 1, 1, 3);
    buses->OnSlotClicked(pages::kRoutingOutputList, 5, false);
    ok &= Draw(folder, "page-routing-pcm-internal-buses", *buses);

    // Projects are running: nothing can be changed, the reason says why.
    pages::CTarnPCMRoutingPage* locked = boards.Routing(kernel::ManagerPageKind::PcmRouting);
    if (locked == nullptr) return false;
    // This page differs from the plain PCM one by the first argument and the reason text. It is a
    // fresh page, so the drop made above doesn't show in it.
    locked->SetRouting(
        1, u"Routing can not be modified when projects are running; please close all projects.\n",
        0, nullptr, nullptr);
    ok &= Draw(folder, "page-routing-pcm-read-only", *locked);

    // The set's own card pages.
    ok &= Draw(folder, "page-routing-set-madi-extended", boards.Madi());
    // The card pages are drawn after the routing pages, so they show the settings as the steps
    // above left them.
    ok &= Draw(folder, "page-routing-set-aesebu-ii", boards.Aes());
    pages::CVNPropertyPage* master = boards.MasterBoard();
    if (master == nullptr) return false;
    ok &= Draw(folder, "page-routing-set-master-board", *master);
    return ok;
}

}  // namespace tarn::ui::screens
