// The card pages over a simulated DSP board booted by its kernel handler, with TDIF and SDIF
// cards answering from the board's program: what the pages send is what the card records.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/devices/dspcard/daughter_card_sim.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "tarn/com/manager.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/ondrel_factory.h"
#include "tarn/kernel/tests/tm_fixture.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

namespace fs = std::filesystem;
using platform::com::ComPtr;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::SimulatedDaughterCard;

constexpr std::uint32_t kMemoryPhysical = 0x73000000;
constexpr std::uint32_t kMemorySize = 0x100000;

class CardPagesOnBoardTest : public kernel::testing::TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        ::setenv("TARN_IPC_PREFIX", ("tarn-card-pages-" + std::to_string(::getpid())).c_str(), 1);
        root_ = fs::temp_directory_path() / ("card-pages-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", root_.c_str(), 1), 0);
        Copy("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            Copy("v6_0_5_3.sys", model);
        fs::create_directories(root_ / "tm3260");
        std::ofstream(root_ / "tm3260" / kernel::kDspProgramFile) << "program";
        auto key = platform::RegistryKey::LocalMachine().Create(kernel::kTrimediaKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(
            key.value.SetString(u"Path_tm3260", platform::Utf8ToUtf16((root_ / "tm3260").string())),
            0u);
        kernel::testing::BoardSetup board;
        board.model = kernel::testing::BoardModel::PNX1500;
        board.memoryPhysical = kMemoryPhysical;
        board.cardMemorySize = kMemorySize;
        Install({board});
        SetDllPath(TRIMEDIA_DIR);
        peer_ = DspMailboxPeer::Start(*machine_, 0, kMemoryPhysical, kMemorySize);
        ASSERT_NE(peer_, nullptr);
        peer_->SetAnswer(50, MailboxAnswer{peer_->Place("\0\0\0\0\0\0\0\0", 8), 0, 0});
        previousMaker_ = kernel::RegisterOndrelFactory();
    }
    void TearDown() override {
        pages_.clear();
        if (manager_) machine_->EndProgram(0);
        manager_.Reset();
        card_.reset();
        peer_.reset();
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previousMaker_);
        TriMediaFixture::TearDown();
        ::unsetenv("TARN_WINDOWS_DIR");
        fs::remove_all(root_);
        if (previousPrefix_)
            ::setenv("TARN_IPC_PREFIX", previousPrefix_->c_str(), 1);
        else
            ::unsetenv("TARN_IPC_PREFIX");
    }
    void Copy(const char* built, const char* name) {
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / built, root_ / "system32" / "drivers" / name,
                      fs::copy_options::overwrite_existing);
    }

    // Boots the board with the cards, answering `results` to those commands, and hands it to a
    // manager; the board's pages as its builder makes them.
    void Boot(SimulatedDaughterCard::Setup setup,
              const std::map<std::uint32_t, std::uint32_t>& results = {}) {
        card_ = std::make_unique<SimulatedDaughterCard>(*peer_, std::move(setup));
        for (const auto& [command, result] : results) card_->SetResult(command, result);
        auto handler = std::make_unique<kernel::CKernelHandler>();
        kernel::HandlerInitArgs args;
        args.firstBoard = 1;
        args.platform = kernel::kPlatformDspCards;
        args.studioType = 1;
        args.frameSize = 64;
        ASSERT_EQ(handler->Init(args), S_OK);
        ASSERT_EQ(platform::com::MakeObject<com::CManager>(manager_), S_OK);
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        handlers.push_back(std::move(handler));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        auto& state = manager_->State();
        state.m_nPlateformType = static_cast<tagTarnPlateformType>(TarnPT_ONDREL);
        state.m_nRunningMode = TarnRM_REALTIME;
        state.m_bInitialised = true;

        kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
        IPropertyPage** made = nullptr;
        ULONG count = 0;
        manager_->State().BoardHandler(0)->CreateBoardPropertyPages(nullptr, &made, &count,
                                                                    nullptr);
        kernel::SetBoardPageFactory(previous);
        for (ULONG i = 0; i < count; ++i) {
            ComPtr<IPropertyPage> page;
            page.Attach(made[i]);
            pages_.push_back(page);
        }
        CoTaskMemFree(made);
    }
    template <typename Page>
    Page* Find() {
        for (const auto& page : pages_)
            if (auto* p = dynamic_cast<Page*>(static_cast<IVNPropertyPage*>(page.Get()))) return p;
        return nullptr;
    }
    // Every time the card heard `command`, with its argument.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Sent(std::uint32_t command) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& c : card_->Commands())
            if (c.first == command) out.push_back(c);
        return out;
    }

    fs::path root_;
    std::optional<std::string> previousPrefix_;
    kernel::FactoryMaker previousMaker_ = nullptr;
    std::unique_ptr<DspMailboxPeer> peer_;
    std::unique_ptr<SimulatedDaughterCard> card_;
    ComPtr<platform::com::Object<com::CManager>> manager_;
    std::vector<ComPtr<IPropertyPage>> pages_;
};

TEST_F(CardPagesOnBoardTest, TheCardsTakeWhatTheirPagesApply) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceTDIF, kernel::kDCPresenceSDIF};
    Boot(setup);
    CTarnDC0Page* tdif = Find<CTarnDC0Page>();
    CTarnDC5Page* sdif = Find<CTarnDC5Page>();
    ASSERT_NE(tdif, nullptr);
    ASSERT_NE(sdif, nullptr);
    EXPECT_EQ(pages_.size(), 3u) << "master board, TDIF and SDIF";

    CComboModel* references = tdif->Controls().Combo(kTDIFReferenceList);
    tdif->Controls().UserSelect(kTDIFReferenceList, 2);
    tdif->OnCommand(kTDIFReferenceList, platform::ui::CBN_SELCHANGE);
    EXPECT_EQ(references->GetText(2), u"TDIF Rear0");
    EXPECT_EQ(tdif->Apply(), S_OK);
    const auto sent = Sent(71);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, ConvertInputSignal(0x40000000u));
    EXPECT_EQ(tdif->IsPageDirty(), S_FALSE);

    EXPECT_EQ(sdif->SdifFormat(), 0);
    sdif->Controls().UserCheck(kSDIF3, platform::ui::BST_CHECKED);
    sdif->Controls().UserCheck(kSDIF2, platform::ui::BST_UNCHECKED);
    EXPECT_EQ(sdif->Apply(), S_OK);
    EXPECT_EQ(Sent(202), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{202, 1}}));
    EXPECT_EQ(sdif->IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesOnBoardTest, TheSecondGenerationMadiTakesItsModeAndMuteAndNoGroups) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceMADI, kernel::kDCPresenceMADI2};
    Boot(setup, {{62, 1}});  // no channel groups
    CTarnDC2Page* madi = Find<CTarnDC2Page>();
    ASSERT_NE(madi, nullptr);
    EXPECT_TRUE(madi->IsMADI2());
    EXPECT_TRUE(madi->Controls().IsWindowEnabled(kMADIMuteOnDrift));
    EXPECT_EQ(madi->GetRootNodeName().rfind(u"Tarn_DC2_", 0), 0u);

    for (int id : {kMADIExtended, kMADIMuteOnDrift}) {
        madi->Controls().UserCheck(id, platform::ui::BST_CHECKED);
        madi->OnCommand(id, platform::ui::BN_CLICKED);
    }
    EXPECT_EQ(madi->Apply(), S_OK);
    EXPECT_EQ(Sent(20), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{20, 1}}));
    EXPECT_EQ(Sent(28), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{28, 1}}));
    EXPECT_TRUE(Sent(22).empty()) << "a card of the second generation has no groups";
    EXPECT_EQ(madi->IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesOnBoardTest, AnAesEbuIICardSendsItsConverterModesUnderItsOwnElement) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceAESEBU2};
    Boot(setup, {{70, kVariantAESEBU2}});
    CTarnDC4Page* aes = Find<CTarnDC4Page>();
    ASSERT_NE(aes, nullptr);
    aes->OnPageShown();
    EXPECT_TRUE(aes->IsAESEBUII());
    EXPECT_TRUE(aes->HasSRC());
    EXPECT_EQ(aes->GetRootNodeName().rfind(u"Tarn_DC8_", 0), 0u);
    EXPECT_EQ(aes->Controls().Combo(kAESHsrList)->GetCount(), 4);

    aes->Controls().UserCheck(AESRadioId(1, 3), platform::ui::BST_CHECKED);
    aes->OnCommand(AESRadioId(1, 3), platform::ui::BN_CLICKED);
    EXPECT_EQ(aes->Apply(), S_OK);
    EXPECT_EQ(Sent(73), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{73, 3}}));
    EXPECT_EQ(aes->IsPageDirty(), S_FALSE);
    // A converter the card refuses stays to be applied.
    card_->SetResult(75, 1);
    aes->Controls().UserCheck(AESRadioId(2, 1), platform::ui::BST_CHECKED);
    aes->OnCommand(AESRadioId(2, 1), platform::ui::BN_CLICKED);
    EXPECT_EQ(aes->Apply(), S_OK);
    EXPECT_EQ(aes->IsPageDirty(), S_OK);
}

}  // namespace
}  // namespace tarn::ui::pages
