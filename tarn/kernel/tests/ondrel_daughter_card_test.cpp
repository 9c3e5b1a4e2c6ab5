// A DSP-card board booted by its kernel handler, with a daughter card answering from the
// board's program: the card interfaces, names and error text over the real command channel.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/com/task_memory.h"
#include "platform/devices/dspcard/daughter_card_sim.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/tests/tm_fixture.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::dspcard::DCChannelEntry;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::SimulatedDaughterCard;
using testing::BoardSetup;
using testing::TriMediaFixture;

// The same base and size go to the board's setup and to the mailbox peer, so an address the peer
// hands out lies inside the memory the board reports, 0x73000000 up to 0x73100000.
constexpr std::uint32_t kMemoryPhysical = 0x73000000;
constexpr std::uint32_t kMemorySize = 0x100000;

// Copies the text and frees the task memory, so the caller's pointer is dead afterwards. A null
// pointer becomes "<null>", which fails a comparison with readable output instead of crashing in
// the string constructor.
std::u16string Take(LPWSTR text) {
    std::u16string value = text != nullptr ? std::u16string(text) : u"<null>";
    CoTaskMemFree(text);
    return value;
}

class OndrelDaughterCardTest : public TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        // Saved before the variable is overwritten below. The optional stays empty when the
        // variable was not set, so TearDown can tell restoring a value from unsetting it.
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        ::setenv("TARN_IPC_PREFIX", ("tarn-ondrel-dc-" + std::to_string(::getpid())).c_str(), 1);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id and the test name keep the folders of tests running side by side apart,
        // as TearDown deletes the whole tree.
        root_ = fs::temp_directory_path() / ("ondrel-dc-" + std::to_string(::getpid()) + name);
        fs::create_directories(root_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", root_.c_str(), 1), 0);
        Copy("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            Copy("v6_0_5_3.sys", model);
        fs::create_directories(root_ / "tm3260");
        std::ofstream(root_ / "tm3260" / kDspProgramFile) << "program";
        auto key = platform::RegistryKey::LocalMachine().Create(kTrimediaKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(
            key.value.SetString(u"Path_tm3260", platform::Utf8ToUtf16((root_ / "tm3260").string())),
            0u);
        BoardSetup board;
        board.model = testing::BoardModel::PNX1500;
        board.memoryPhysical = kMemoryPhysical;
        board.cardMemorySize = kMemorySize;
        Install({board});
        SetDllPath(TRIMEDIA_DIR);
        peer_ = DspMailboxPeer::Start(*machine_, 0, kMemoryPhysical, kMemorySize);
        ASSERT_NE(peer_, nullptr);
        // The boot asks the card for its I/O block with action 50 and fails on a zero address, so
        // eight zero bytes are placed in card memory and their address is the answer.
        peer_->SetAnswer(50, MailboxAnswer{peer_->Place("\0\0\0\0\0\0\0\0", 8), 0, 0});
        previousMaker_ = RegisterOndrelFactory();
    }
    void TearDown() override {
        // The program is ended while the handler still has its factory. Then the handler goes,
        // then the simulated card, then the peer that the card was built on; the machine belongs
        // to the base fixture and is torn down after them.
        if (handler_.Factory() != nullptr) machine_->EndProgram(0);
        handler_.Uninit();
        card_.reset();
        peer_.reset();
        SetFactoryMaker(kPlatformDspCards, previousMaker_);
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
    // The daughter card is attached to the peer before the handler is initialised, so that it can
    // already answer whatever the boot asks about it.
    void Fit(SimulatedDaughterCard::Setup setup) {
        card_ = std::make_unique<SimulatedDaughterCard>(*peer_, std::move(setup));
        HandlerInitArgs args;
        args.firstBoard = 1;
        args.platform = kPlatformDspCards;
        args.studioType = 1;
        args.frameSize = 64;
        ASSERT_EQ(handler_.Init(args), S_OK) << Dump();
    }

    std::string Dump() {
        std::string out;
        for (const auto& e : Events()) out += std::to_string(e.code) + " ";
        return out;
    }
    fs::path root_;
    std::optional<std::string> previousPrefix_;
    FactoryMaker previousMaker_ = nullptr;
    std::unique_ptr<DspMailboxPeer> peer_;
    // Declared after the peer it refers to, so that member destruction also removes the card
    // first.
    std::unique_ptr<SimulatedDaughterCard> card_;
    CKernelHandler handler_;
};

TEST_F(OndrelDaughterCardTest, AdatCardNamesItsChannelsAndAnswersItsInterface) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kDCPresenceADAT};
    // The last two numbers of an entry are a range counted from zero, and the names expected below
    // count from one within groups of eight: 3 to 3 gives "4", 9 to 10 gives "2 to 3". An end of
    // -1 marks a channel as not usable, and 200 lies outside the name tables.
    setup.inputs = {DCChannelEntry{5, 0, 3, 3}, DCChannelEntry{6, 0, 9, 10},
                    DCChannelEntry{7, 0, 4, -1}, DCChannelEntry{8, 0, 200, 200}};
    setup.errorCode = 21;
    Fit(setup);

    EXPECT_EQ(handler_.GetDCType(), TarnDCT_ADAT);
    LPWSTR text = nullptr;
    ASSERT_EQ(handler_.GetDCName(&text), S_OK);
    EXPECT_EQ(Take(text), u"ADAT");
    ASSERT_EQ(handler_.GetInputBankName(1, &text), S_OK);
    EXPECT_EQ(Take(text), u"ADAT (#0) Optical B");
    const std::pair<ULONG, std::u16string> names[] = {
        {5, u"4"}, {6, u"2 to 3"}, {7, u"Not usable"}};
    for (const auto& [channel, expected] : names) {
        LPWSTR name = nullptr, bank = nullptr;
        // Both strings come back as task memory owned by the caller: Take frees the name, and the
        // bank is freed unread.
        ASSERT_EQ(handler_.GetInputChannelName(channel, &name, &bank), S_OK) << channel;
        EXPECT_EQ(Take(name), expected);
        CoTaskMemFree(bank);
    }
    LPWSTR name = nullptr, bank = nullptr;
    EXPECT_EQ(handler_.GetInputChannelName(8, &name, &bank), E_FAIL);  // outside the tables

    void* p = nullptr;
    ASSERT_EQ(handler_.QueryInterface(IID_ITarnDC1, &p), S_OK);
    auto* adat = static_cast<ITarnDC1*>(p);
    // The argument is 5 and the value read through GetDCFlag15 is 1, so the test pins a flag and
    // not an echo of the number.
    EXPECT_EQ(adat->SetDCFlag14(5), S_OK);
    LONG flag = 0;
    EXPECT_EQ(adat->GetDCFlag15(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    adat->Release();
    EXPECT_EQ(handler_.QueryInterface(IID_ITarnDC3, &p), E_NOINTERFACE);
    // The type, the names and the interface queries above together cost a single presence request,
    // so the card found at boot is remembered and not asked for again.
    EXPECT_EQ(card_->PresenceAsks(kDCPresenceADAT), 1);

    ASSERT_EQ(handler_.QueryInterface(IID_ITarnDCPrivate, &p), S_OK);
    auto* priv = static_cast<ITarnDCPrivate*>(p);
    ASSERT_EQ(priv->GetDCErrorText(&text), S_OK);
    EXPECT_EQ(Take(text), u"IIC error");
    priv->Release();
}

}  // namespace
}  // namespace tarn::kernel
