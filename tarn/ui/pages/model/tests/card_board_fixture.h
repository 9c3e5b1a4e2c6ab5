/*
 * Prepares a temporary Windows directory with driver files, a program file and a registry path,
 * installs one simulated PNX1500 board and starts a mailbox peer on that board's memory. A test
 * then calls Boot with its cards: the simulated card is set up first, a kernel handler boots
 * against it, a manager takes the handler over, and the board's property pages are collected for
 * Find. Sent reads back what the card heard. TearDown releases the pages and the manager before
 * the card and the peer. The environment variables and factory hooks changed here belong to the
 * whole process, so tests sharing them have to run one after another.
 */
#pragma once
// A board's pages over a simulated DSP board booted by its kernel handler: the daughter cards
// answer from the board's program and record every command they hear.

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
#include "tarn/com/tests/page_sink_fake.h"
#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/tests/tm_fixture.h"
#include "tarn/ui/pages/model/page_factory.h"

namespace tarn::ui::pages::testing {

namespace fs = std::filesystem;
using platform::com::ComPtr;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::SimulatedDaughterCard;

// Given both to the board setup and to the mailbox peer, which must agree on where the card's
// memory lies and how large it is.
constexpr std::uint32_t kMemoryPhysical = 0x73000000;
constexpr std::uint32_t kMemorySize = 0x100000;

class CardPagesOnBoardTest : public kernel::testing::TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        // Copied into a string at once, because the setenv that follows may invalidate the pointer
        // getenv returned. An unset variable leaves the optional empty, which tells TearDown to
        // unset it again.
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        ::setenv("TARN_IPC_PREFIX", ("tarn-card-pages-" + std::to_string(::getpid())).c_str(), 1);
        // The process id keeps test programs running side by side out of each other's files.
        root_ = fs::temp_directory_path() / ("card-pages-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", root_.c_str(), 1), 0);
        Copy("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            Copy("v6_0_5_3.sys", model);
        fs::create_directories(root_ / "tm3260");
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a handler boots.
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
        // Started after Install, on the memory range just given to the board. A null peer ends the
        // set-up here, since the next lines dereference it.
        peer_ = DspMailboxPeer::Start(*machine_, 0, kMemoryPhysical, kMemorySize);
        ASSERT_NE(peer_, nullptr);
        // The length is passed explicitly, since a run of zero bytes measured as a C string would
        // count as empty.
        peer_->SetAnswer(50, MailboxAnswer{peer_->Place("\0\0\0\0\0\0\0\0", 8), 0, 0});
        previousMaker_ = kernel::RegisterOndrelFactory();
    }
    void TearDown() override {
        pages_.clear();
        if (manager_ && sink != nullptr) manager_->Pages().UnadvisePropertyPageSink(sink);
        if (manager_) machine_->EndProgram(0);
        manager_.Reset();
        // The card was built on the peer, so it goes first.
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
        // Card and results are in place before Init, so a question asked during the boot already
        // gets the test's answer.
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
        // Advised before the handlers are attached, so anything announced while attaching can
        // reach the sink too.
        if (sink != nullptr) {
            ASSERT_EQ(manager_->Pages().AdvisePropertyPageSink(sink), S_OK);
        }
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        handlers.push_back(std::move(handler));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        auto& state = manager_->State();
        state.m_nPlateformType = static_cast<tagTarnPlateformType>(TarnPT_ONDREL);
        state.m_nRunningMode = TarnRM_REALTIME;
        state.m_bInitialised = true;

        // The library's page factory is installed for this one call and the former one put back
        // straight after it.
        kernel::IBoardPageFactory* previous = kernel::SetBoardPageFactory(&LibraryPageFactory());
        IPropertyPage** made = nullptr;
        ULONG count = 0;
        manager_->State().BoardHandler(0)->CreateBoardPropertyPages(nullptr, &made, &count,
                                                                    nullptr);
        kernel::SetBoardPageFactory(previous);
        // Attach takes over the reference each returned page carries, and the copy in pages_ holds
        // its own. With no pages made, count stays 0 and the loop is skipped.
        for (ULONG i = 0; i < count; ++i) {
            ComPtr<IPropertyPage> page;
            page.Attach(made[i]);
            pages_.push_back(page);
        }
        CoTaskMemFree(made);
    }
    template <typename Page>
    Page* Find() {
        // Returns the first page of the wanted type, or null. The static cast requires that each
        // entry in pages_ is an IVNPropertyPage. The pointer is borrowed and lasts as long as
        // pages_ holds the page.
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
    // Advised on the manager when set before Boot.
    com::testing::FakeSink* sink = nullptr;
};

}  // namespace tarn::ui::pages::testing
