// The DSP-card back-end booting simulated boards, and the operations it answers itself.

#include "tarn/kernel/ondrel/ondrel_factory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/com/task_memory.h"
#include "platform/devices/device/device.h"
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/devices/dspcard/dsp_mailbox_peer.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/dspcard/tm_control.h"
#include "tarn/kernel/dspcard/tm_playback.h"
#include "tarn/kernel/effect_code.h"
#include "tarn/kernel/studio_kernel.h"
#include "tarn/kernel/tests/tm_fixture.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::RegisterWrite;
using platform::devices::dspcard::TriMediaEntry;
using testing::BoardModel;
using testing::BoardSetup;
using testing::TriMediaFixture;
using namespace std::chrono_literals;

// Boards places board i at this base plus i times 0x200000. With 0x100000 bytes each, board 0 ends
// at 0x71100000 and board 1 starts at 0x71200000, so the memories never overlap.
constexpr std::uint32_t kFactoryMemoryPhysical = 0x71000000;
constexpr std::uint32_t kFactoryMemorySize = 0x100000;
// Board i answers this number plus i, so 4711 and 4712 tell the first two boards apart in the
// serial, label and board number checks.
constexpr ULONG kSerial = 4711;
// The card program ends when the test ends it; a program left running is waited for briefly.
// A factory that went by waiting for its program's end would hang here: it halts it.
constexpr DspProgramWaits kWaits{10000ms, std::chrono::hours(1)};

// Gives each test a private Windows folder with driver files, a registry value and program file
// for each of three families, and simulated boards whose programs answer the boot. A test calls
// Board or Boards first and Init after it, because the factory opens a board that must already be
// installed.
class OndrelFactoryTest : public TriMediaFixture {
protected:
    void SetUp() override {
        TriMediaFixture::SetUp();
        // Kept so that TearDown can put the caller's value back, or remove the variable if there
        // was none.
        if (const char* old = std::getenv("TARN_IPC_PREFIX")) previousPrefix_ = old;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::setenv("TARN_IPC_PREFIX", ("tarn-ondrel-" + std::to_string(::getpid())).c_str(), 1);
        root_ = fs::temp_directory_path() / ("ondrel-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(root_ / "system32" / "drivers");
        ASSERT_EQ(::setenv("TARN_WINDOWS_DIR", root_.c_str(), 1), 0);
        Copy("v6_4_8_0.sys", "TMOnd.sys");
        for (const char* model : {"PNX1300.sys", "PNX1500.sys", "PNX1700.sys"})
            Copy("v6_0_5_3.sys", model);
        // The program files hold only the word "program": the simulated machine needs a file at
        // the path, not real card code. Each family gets its own registry value, such as
        // Path_tm3260 for the folder tm3260.
        for (const char* family : {"tm32", "tm3260", "tm5250"}) {
            fs::create_directories(root_ / family);
            std::ofstream(root_ / family / kDspProgramFile) << "program";
            SetFolder(std::u16string(u"Path_") + platform::Utf8ToUtf16(family),
                      (root_ / family).string());
        }
    }
    void TearDown() override {
        // A factory that is still open has a program running on board 0. Ending it first spares
        // the factory's destructor the wait for the program. Tests that boot other boards end
        // those programs themselves.
        if (factory_ && factory_->IsOpen()) machine_->EndProgram(0);
        factory_.reset();
        // The peers were started on the machine, so they go before the base fixture takes the
        // machine down.
        peers_.clear();
        ioBlocks_.clear();
        TriMediaFixture::TearDown();
        ::unsetenv("TARN_WINDOWS_DIR");
        fs::remove_all(root_);
        if (previousPrefix_)
            ::setenv("TARN_IPC_PREFIX", previousPrefix_->c_str(), 1);
        else
            ::unsetenv("TARN_IPC_PREFIX");
    }
    // Puts a built driver file under the name the boot looks for. Overwriting is allowed, so a
    // test can call it again to restore a file that it removed.
    void Copy(const char* built, const char* name) {
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / built, root_ / "system32" / "drivers" / name,
                      fs::copy_options::overwrite_existing);
    }
    void SetFolder(const std::u16string& value, const std::string& folder) {
        auto key = platform::RegistryKey::LocalMachine().Create(kTrimediaKey);
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(value, platform::Utf8ToUtf16(folder)), 0u);
    }
    void RemoveFolder(const std::u16string& value) {
        // Opens the key and does not create it, so removing a value that was never there is not an
        // error.
        auto key =
            platform::RegistryKey::LocalMachine().Open(kTrimediaKey, platform::KEY_ALL_ACCESS);
        if (key) key.value.DeleteValue(value);
    }

    // Installs the boards with a card program on each that answers the boot's requests.
    void Boards(std::vector<BoardSetup> boards) {
        // Address and size are filled in here for each board, so whatever a test put in those two
        // fields is replaced.
        for (std::size_t i = 0; i < boards.size(); ++i) {
            boards[i].memoryPhysical =
                kFactoryMemoryPhysical + static_cast<std::uint32_t>(i) * 0x200000;
            boards[i].cardMemorySize = kFactoryMemorySize;
        }
        // Install takes the vector by move, and the loop after it still needs each board's memory
        // address.
        const std::vector<BoardSetup> copy = boards;
        Install(std::move(boards));
        SetDllPath(TRIMEDIA_DIR);
        for (std::size_t i = 0; i < copy.size(); ++i) {
            auto peer = DspMailboxPeer::Start(*machine_, static_cast<std::uint32_t>(i),
                                              copy[i].memoryPhysical, kFactoryMemorySize);
            ASSERT_NE(peer, nullptr);
            // Eight zero bytes in card memory serve as the I/O block. The boot needs a non-zero
            // address for it, and the address is kept so that a test can compare it later.
            const std::uint32_t ioBlock = peer->Place("\0\0\0\0\0\0\0\0", 8);
            ioBlocks_.push_back(ioBlock);
            // Action 50 asks for the I/O block and action 92 for the serial number. Both answers
            // are in place before a factory is initialised, because the boot sends these requests.
            peer->SetAnswer(50, MailboxAnswer{ioBlock, 0, 0});
            peer->SetAnswer(92, MailboxAnswer{kSerial + static_cast<std::uint32_t>(i), 0, 0});
            peers_.push_back(std::move(peer));
        }
    }
    void Board(BoardModel model = BoardModel::PNX1500, std::uint32_t subsystem = 0) {
        BoardSetup b;
        b.model = model;
        b.subsystemId = subsystem;
        Boards({b});
    }
    // The defaults describe a first board with a frame size of 64. Tests vary the board index and
    // the frame size through the parameters and change other fields on the returned copy.
    static FactoryInitArgs Args(LONG board = 0, ULONG frameSize = 64) {
        FactoryInitArgs a;
        a.firstBoard = 1;
        a.boardIndex = board;
        a.studioType = 1;
        a.frameSize = frameSize;
        a.dspValue1 = 128;
        a.dspValue2 = 144;
        a.dspFlag = 1;
        return a;
    }
    HRESULT Init(FactoryInitArgs args = Args()) {
        // The assignment builds the new factory before it destroys the old one. A test that boots
        // again therefore resets factory_ itself when the old one must be gone first.
        factory_ = std::make_unique<COndrelFactory>(kWaits);
        return factory_->Init(args);
    }
    std::vector<DWORD> Codes() {
        std::vector<DWORD> codes;
        for (const auto& e : Events()) codes.push_back(e.code);
        return codes;
    }
    // Nothing of a failed boot is left on board `dsp`.
    void ExpectNothingLeft(std::uint32_t dsp = 0) {
        // For failures before the program starts: besides closed handles, null components and
        // unbound events it requires a start count of zero. A boot that fails later than that
        // needs checks of its own.
        EXPECT_EQ(machine_->OpenHandles(dsp), 0u);
        EXPECT_FALSE(factory_->IsOpen());
        EXPECT_EQ(factory_->Control(), nullptr);
        EXPECT_EQ(factory_->TMAllocator(), nullptr);
        EXPECT_EQ(factory_->Playback(), nullptr);
        // The event names end in the board's number, so board 0 has E_TM_Ctrl0 and E_H_Mem0. A
        // name that is still bound would mean that a component was not detached.
        EXPECT_FALSE(machine_->EventBound(dsp, "E_TM_Ctrl" + std::to_string(dsp)));
        EXPECT_FALSE(machine_->EventBound(dsp, "E_H_Mem" + std::to_string(dsp)));
        EXPECT_EQ(machine_->Starts(dsp), 0u);
    }

    fs::path root_;
    std::optional<std::string> previousPrefix_;
    std::vector<std::unique_ptr<DspMailboxPeer>> peers_;
    // Filled together with peers_, so both are indexed by board. Tests that rebuild the machine
    // clear them together.
    std::vector<std::uint32_t> ioBlocks_;
    std::unique_ptr<COndrelFactory> factory_;
};

TEST_F(OndrelFactoryTest, BootLoadsTheFamilyProgramLinksTheIoBlockAndReadsTheSerial) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(factory_->BoardModel(), 100u);
    EXPECT_EQ(factory_->BoardSerial(), kSerial);
    EXPECT_EQ(factory_->ProgramPath(), (root_ / "tm3260").string() + "/TarnCore.out");
    EXPECT_EQ(machine_->Starts(0), 1u);
    // The factory keeps one handle open for as long as it lives; the count drops to zero only
    // after the reset further down.
    EXPECT_EQ(machine_->OpenHandles(0), 1u);
    const auto log = machine_->Driver(0)->TakeLog();
    // Searched for and not compared as a whole list, since the boot sends the driver other codes
    // around this one.
    EXPECT_NE(std::find(log.begin(), log.end(), 0x80422140u), log.end());
    EXPECT_EQ(factory_->PlaybackChannels(), 152u);
    EXPECT_EQ(factory_->RecordChannels(), 128u);
    EXPECT_TRUE(Codes().empty());
    // The program is ended before the factory is destroyed. The destructor must still stop the
    // DSP, once, and close the handle.
    ASSERT_TRUE(machine_->EndProgram(0));
    factory_.reset();
    EXPECT_EQ(machine_->OpenHandles(0), 0u);
    EXPECT_EQ(machine_->Stops(0), 1u);
}

// Runs one boot per row, each with a single step broken, on a machine built afresh. Each row must
// return its result, report exactly its own event codes, and leave no handle, component or bound
// event behind.
TEST_F(OndrelFactoryTest, EachFailedBootStepReportsOnceAndLeavesNothing) {
    struct Case {
        const char* name;
        // Called only after Board has built the machine and peers for the row. The lambdas capture
        // the fixture and not those objects, because the objects are replaced from row to row.
        std::function<void()> inject;
        HRESULT result;
        std::vector<DWORD> codes;
    };
    // The rows break steps of the boot. An empty code list means the step fails without an event.
    // "control" and "allocator" both fail at an event creation: the first creation belongs to the
    // control, and letting four pass moves the failure on to the allocator.
    const std::vector<Case> cases = {
        {"open",
         [this] { machine_->FailEntry(TriMediaEntry::DSPOpen, 0x101, 1); },
         E_FAIL,
         {messages::kDspOpenFailed}},
        {"info",
         [this] { machine_->FailEntry(TriMediaEntry::DSPGetInfo, 0x101, 1); },
         E_FAIL,
         {messages::kDspGetInfoFailed}},
        {"driver name",
         [this] { machine_->FailEntry(TriMediaEntry::DSPGetTMOndDriverName, 0x101); },
         E_FAIL,
         {}},
        {"driver open",
         [this] { machine_->DriverDevice(0)->FailOpens(2); },
         E_FAIL,
         {messages::kDriverOpenFailed}},
        {"control",
         [this] { machine_->FailEntry(TriMediaEntry::EventCreate, 0x101, 1); },
         E_FAIL,
         {messages::kControllerAttachFailed}},
        {"allocator",
         [this] { machine_->FailEntryAfter(TriMediaEntry::EventCreate, 4, 0x101); },
         E_FAIL,
         {messages::kAllocatorAttachFailed}},
        {"driver interface",
         [this] { fs::remove(root_ / "system32" / "drivers" / "TMOnd.sys"); },
         E_FAIL,
         {messages::kWrongOndrelDriverVersion}},
        {"folder",
         [this] { RemoveFolder(u"Path_tm3260"); },
         E_FAIL,
         {messages::kCardRegistryKeyMissing}},
        {"program",
         [this] { machine_->FailEntry(TriMediaEntry::CRuntimeCreate, 0, 1); },
         E_FAIL,
         {messages::kDspStartFailed}},
        {"io block",
         [this] {
             // A zero address for the I/O block fails the boot at a point where the program is
             // already running, so this row also covers undoing a started board.
             peers_[0]->SetAnswer(50, MailboxAnswer{0, 0, 0});
         },
         E_FAIL,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board();
        // The event log lives on across the rows, so its length is noted here and only the entries
        // added by this boot are compared.
        const auto before = Events().size();
        c.inject();
        EXPECT_EQ(Init(), c.result);
        std::vector<DWORD> codes = Codes();
        codes.erase(codes.begin(), codes.begin() + static_cast<long>(before));
        EXPECT_EQ(codes, c.codes);
        // The checks are written out instead of calling ExpectNothingLeft, because that helper
        // also demands that the program was never started, which does not hold for the I/O block
        // row.
        EXPECT_EQ(machine_->OpenHandles(0), 0u);
        EXPECT_FALSE(factory_->IsOpen());
        EXPECT_EQ(factory_->Control(), nullptr);
        EXPECT_EQ(factory_->TMAllocator(), nullptr);
        EXPECT_EQ(factory_->Playback(), nullptr);
        EXPECT_FALSE(machine_->EventBound(0, "E_TM_Ctrl0"));
        EXPECT_FALSE(machine_->EventBound(0, "E_H_Mem0"));
        // Torn down from the user to the used: the factory, then the peers, then the machine they
        // run on. The next row's Board builds all of them again.
        factory_.reset();
        peers_.clear();
        ioBlocks_.clear();
        machine_.reset();
        // Puts back what the "folder" and "driver interface" rows take away. It is done after each
        // row, so no row depends on which one ran before it.
        SetFolder(u"Path_tm3260", (root_ / "tm3260").string());
        Copy("v6_4_8_0.sys", "TMOnd.sys");
    }
}

TEST_F(OndrelFactoryTest, ModelsOutsideTheTableAndSmallPnx1300FramesAreRefusedQuietly) {
    // The subsystem id carries a number in its high half and an id in its low half. This one pairs
    // the number 89 with 0x1131; the next board pairs the number 100 with 0x1234. Either half
    // alone is enough for a refusal.
    Board(BoardModel::PNX1500, (89u << 16) | 0x1131);
    EXPECT_EQ(Init(), E_FAIL);
    ExpectNothingLeft();
    factory_.reset();
    peers_.clear();
    ioBlocks_.clear();
    machine_.reset();
    Board(BoardModel::PNX1500, (100u << 16) | 0x1234);
    EXPECT_EQ(Init(), E_FAIL);
    ExpectNothingLeft();
    factory_.reset();
    peers_.clear();
    ioBlocks_.clear();
    machine_.reset();
    Board(BoardModel::PNX1300);
    // A frame size of 32 on a PNX1300 is reported as a bad argument, not as a general failure: the
    // board is known, only the request does not fit it.
    EXPECT_EQ(Init(Args(0, 32)), E_INVALIDARG);
    ExpectNothingLeft();
    // Covers all three boots above, since the event log is not cleared between them. None of the
    // refusals may write an event.
    EXPECT_TRUE(Codes().empty());
}

TEST_F(OndrelFactoryTest, EachFamilyReadsItsOwnFolderWithOrWithoutSeparator) {
    BoardSetup a, b, c;
    a.model = BoardModel::PNX1300;
    b.model = BoardModel::PNX1500;
    c.model = BoardModel::PNX1700;
    // Only the middle family's folder ends in a separator; the other two keep the fixture's form
    // without one. The expected path has a single separator in each case.
    SetFolder(u"Path_tm3260", (root_ / "tm3260").string() + "/");
    Boards({a, b, c});
    const char* families[] = {"tm32", "tm3260", "tm5250"};
    for (LONG i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A local factory is destroyed at the end of each round, so the program on that board has
        // to be ended inside the loop, before the destructor runs.
        COndrelFactory f(kWaits);
        ASSERT_EQ(f.Init(Args(i)), S_OK);
        EXPECT_EQ(f.ProgramPath(), (root_ / families[i]).string() + "/TarnCore.out");
        EXPECT_EQ(f.BoardSerial(), kSerial + static_cast<ULONG>(i));
        EXPECT_TRUE(machine_->EndProgram(static_cast<std::uint32_t>(i)));
    }
}

TEST_F(OndrelFactoryTest, PathsThatDoNotFitAreRefusedNotCut) {
    EXPECT_EQ(JoinDspPath("/dsp", "TarnCore.out"), "/dsp/TarnCore.out");
    EXPECT_EQ(JoinDspPath("/dsp/", "TarnCore.out"), "/dsp/TarnCore.out");
    // 246 characters, a separator and the 12 of the file name make 259, which still fits with a
    // terminator in 260. One character more makes 260 and the answer is an empty string, not a
    // shortened path.
    EXPECT_EQ(JoinDspPath(std::string(246, 'a'), "TarnCore.out"),
              std::string(246, 'a') + "/TarnCore.out");
    EXPECT_EQ(JoinDspPath(std::string(247, 'a'), "TarnCore.out"), "");
    Board();
    // A folder of 520 characters in the registry must fail the boot as a whole. A cut path could
    // name some other folder.
    SetFolder(u"Path_tm3260", "/" + std::string(519, 'a'));
    EXPECT_EQ(Init(), E_FAIL);
    ExpectNothingLeft();
    factory_.reset();
    // A relative folder would be the current folder's: refused as a missing one.
    SetFolder(u"Path_tm3260", "dsp");
    EXPECT_EQ(Init(), E_FAIL);
    // Only the last event is looked at, because the boot with the long folder ran earlier in the
    // same log.
    EXPECT_EQ(Codes().back(), messages::kCardRegistryKeyMissing);
    ExpectNothingLeft();
}

TEST_F(OndrelFactoryTest, DriverWithoutChannelCountsGivesTheDefaults) {
    Board();
    // The driver would report 100 playback and 64 record tracks, but its first answer to
    // 0x80422480 is made to fail. Playback then falls back to 152, while the record count still
    // comes from the driver as 64.
    machine_->Driver(0)->SetTrackCounts(100, 64);
    machine_->DriverDevice(0)->FailIoControl(0x80422480, 1, 1);
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(factory_->PlaybackChannels(), 152u);
    EXPECT_EQ(factory_->RecordChannels(), 64u);
    // The driver interface refuses the record tracks the driver does not have.
    EXPECT_EQ(factory_->Playback()->RecordTrackCount(), 64u);
    // Empties the log of the boot's codes, so that the comparison below sees the record segments
    // only.
    machine_->Driver(0)->TakeLog();
    // With 64 record tracks the valid indexes are 0 to 63. Index 64 is refused before the driver
    // is called, which is why the log afterwards holds one code and not two.
    EXPECT_EQ(factory_->AddRecordSegment(64, 0, 1, 1), E_FAIL);
    EXPECT_EQ(factory_->AddRecordSegment(63, 0, 1, 1), S_OK);
    EXPECT_EQ(machine_->Driver(0)->TakeLog(), std::vector<DWORD>{0x8042209C});
}

TEST_F(OndrelFactoryTest, RunningDspIsStoppedAndItsRegisterBitsCleared) {
    Board();
    // The test starts a program through the wrapper itself, to leave the board as an earlier user
    // would: the handle is closed, but the DSP is still running when the factory boots.
    ASSERT_EQ(TMWrapper::Load(), 1);
    tmmanHandle dsp = 0;
    ASSERT_EQ(TMWrapper::tmmanDSPOpen(0, &dsp), 0u);
    ASSERT_EQ(TMWrapper::tmmanDSPLoad(dsp, 0, (root_ / "tm3260" / kDspProgramFile).c_str()), 0u);
    ASSERT_EQ(TMWrapper::tmmanDSPStart(dsp), 0u);
    TMWrapper::tmmanDSPClose(dsp);
    // The boot clears the low four bits and must keep the others: 0xABCDEF7F becomes 0xABCDEF70,
    // with bits 4 to 6 still set.
    machine_->SetRegister(0, 0x103038, 0xABCDEF7F);
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(machine_->Register(0, 0x103038), 0xABCDEF70u);
    // One start is the test's own and the other is the boot's, so the running program was replaced
    // and not taken over.
    EXPECT_EQ(machine_->Starts(0), 2u);
}

TEST_F(OndrelFactoryTest, UnknownDspStatusIsAWarningAndTheBootGoesOn) {
    Board();
    // Failing to read the DSP's status does not stop the boot. It leaves one event of type
    // warning, and the result is still success.
    machine_->FailEntry(TriMediaEntry::DSPGetStatus, 0x101, 1);
    ASSERT_EQ(Init(), S_OK);
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].code, messages::kDspStatusUnknown);
    EXPECT_EQ(Events()[0].type, platform::EVENTLOG_WARNING_TYPE);
}

TEST_F(OndrelFactoryTest, RateSyncLatencyAndLabelTables) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    COndrelFactory& f = *factory_;
    // Walks the rate codes 0 to 14 and derives the expected answer from the frequency, so the test
    // does not depend on the order of the codes. Only the 44.1 and 48 kHz families up to eight
    // times the base rate are supported.
    for (LONG rate = 0; rate <= 14; ++rate) {
        LONG supported = -1;
        ASSERT_EQ(f.IsSamplingRateSupported(static_cast<tagTarnSamplingRate>(rate), &supported),
                  S_OK);
        const LONG hz = SamplingRateToHz(rate);
        const bool yes = hz == 384000 || hz == 352800 || hz == 192000 || hz == 176400 ||
                         hz == 96000 || hz == 88200 || hz == 48000 || hz == 44100;
        EXPECT_EQ(supported, yes ? 1 : 0) << rate;
    }

    // The source is a plain number, so that rows can also use values that are no valid source,
    // such as -1.
    struct SyncCase {
        tagTarnDCInputSelection selection;
        LONG source;
        LONG supported;
    };
    // The board is master: internal, video and word clock follow it.
    const SyncCase sync[] = {
        {TarnDCIS_WAVE, 0, 0},      {TarnDCIS_ADAT, 0, 1},    {TarnDCIS_ADAT, 4, 1},
        {TarnDCIS_ADAT, 8, 0},      {TarnDCIS_TDIFEXA, 8, 1}, {TarnDCIS_VELMAR, 4, 0},
        {TarnDCIS_VELMAR, 2048, 1}, {TarnDCIS_MADI, 4096, 1}, {TarnDCIS_SDIF, 4, 0},
        {TarnDCIS_MADI, -1, 0},     {TarnDCIS_DUAL, 4, 1},    {TarnDCIS_ONDREL_ONLY, 2, 1},
    };
    // The call succeeds for supported and unsupported pairs alike; the answer is only in the out
    // value. It starts at -1 so that a call that writes nothing cannot pass for "not supported".
    // The row with source -1 shows that sources are compared as values and not tested as bits.
    for (const SyncCase& c : sync) {
        LONG supported = -1;
        EXPECT_EQ(f.IsSyncSourceSupported(c.selection, static_cast<tagTarnSyncSource>(c.source),
                                          &supported),
                  S_OK);
        EXPECT_EQ(supported, c.supported) << c.selection << "/" << c.source;
    }

    LPWSTR name = nullptr;
    ASSERT_EQ(f.GetSyncSourceName(static_cast<tagTarnSyncSource>(4096), &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"MADI WordClock");
    CoTaskMemFree(name);
    // An unknown source is a failure and a null out pointer a bad argument. Neither hands back a
    // string, so there is nothing to free after these two.
    EXPECT_EQ(f.GetSyncSourceName(static_cast<tagTarnSyncSource>(16), &name), E_FAIL);
    EXPECT_EQ(f.GetSyncSourceName(TarnSS_INTERNAL, nullptr), E_INVALIDARG);

    peers_[0]->SetAnswer(130, MailboxAnswer{0, 0, 0});
    ASSERT_EQ(f.SetInputSelection(TarnDCIS_TDIFEXB), S_OK);
    tagTarnSyncSource* list = nullptr;
    ULONG count = 0;
    ASSERT_EQ(f.GetSupportedSyncSources(&list, &count), S_OK);
    // The list depends on the chosen input: this selection adds its audio and word clock sources
    // at the end, after three others. The array is task memory that the caller frees.
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(list[3], TarnSS_AUDIO);
    EXPECT_EQ(list[4], TarnSS_TDIFEX_WORDCLOCK);
    CoTaskMemFree(list);
    ASSERT_EQ(f.SetInputSelection(TarnDCIS_WAVE), S_OK);
    ASSERT_EQ(f.GetSupportedSyncSources(&list, &count), S_OK);
    // Without any source the call still succeeds, with a null list and a count of zero, so callers
    // must go by the count and have nothing to free.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);

    ULONG in = 0, proc = 0, out = 0;
    // The rate's last phase reaches the card's program (action 64 with the rate in Hz); a
    // program that refuses it fails the phase.
    peers_[0]->SetAnswer(64, MailboxAnswer{1, 0, 0});
    EXPECT_EQ(f.CommitSamplingRate(TarnSR_48000), E_FAIL);
    peers_[0]->SetAnswer(64, MailboxAnswer{0, 0, 0});
    // Forgets the refused attempt above, so that exactly one request, that of the 96000 Hz commit,
    // is left to inspect.
    peers_[0]->ClearRequests();
    EXPECT_EQ(f.CommitSamplingRate(TarnSR_96000), S_OK);
    ASSERT_EQ(peers_[0]->Requests().size(), 1u);
    EXPECT_EQ(peers_[0]->Requests()[0].action, 64);
    EXPECT_EQ(peers_[0]->Requests()[0].words[0], 96000u);
    f.GetInputLatency(&in);
    f.GetProcessingLatency(&proc);
    f.GetOutputLatency(&out);
    // With the frame size of 64 and the committed 96000 Hz, input and output latency are 256 each
    // and processing latency is 128. The values are read after the commit, because a latency is
    // only meaningful for the current rate.
    EXPECT_EQ(in, 64u * 2 * 2);
    EXPECT_EQ(proc, 64u * 2);
    EXPECT_EQ(out, 64u * 2 * 2);

    // A rate change reaches the card's program and its driver, with the DSD flag.
    machine_->Driver(0)->TakeLog();
    ASSERT_EQ(f.SetSamplingRate(TarnSR_88200, TarnAM_DSD64, {}, {}), S_OK);
    EXPECT_EQ(machine_->Driver(0)->SamplingRate(), 88200u);
    const auto log = machine_->Driver(0)->TakeLog();
    // Both driver codes are expected in this order and nothing else, as the log was emptied just
    // before the change.
    EXPECT_EQ(log, (std::vector<DWORD>{0x80422180, 0x804224C0}));
    EXPECT_EQ(f.GetSamplingRate(), TarnSR_88200);

    LPWSTR label = nullptr;
    ASSERT_EQ(f.GetDeviceLabel(&label), S_OK);
    // The label is the serial number that the card gave at boot, behind a number sign.
    EXPECT_EQ(std::u16string(label), u"# 4711");
    CoTaskMemFree(label);
}

TEST_F(OndrelFactoryTest, MasterFlagClearGivesNoWordClockOnMadi) {
    Board();
    FactoryInitArgs args = Args();
    // Clears the first-board flag, which the sync source table above relies on. Word clock is then
    // refused for MADI, while MADI's own word clock stays available.
    args.firstBoard = 0;
    ASSERT_EQ(Init(args), S_OK);
    LONG supported = -1;
    factory_->IsSyncSourceSupported(TarnDCIS_MADI, TarnSS_WORDCLOCK, &supported);
    EXPECT_EQ(supported, 0);
    factory_->IsSyncSourceSupported(TarnDCIS_MADI, TarnSS_MADI_WORDCLOCK, &supported);
    EXPECT_EQ(supported, 1);
}

TEST_F(OndrelFactoryTest, RegisterSequencesFollowThePciId) {
    BoardSetup first, firstWithStatus, second, secondStuck, other;
    // The boards differ only in the high half of the PCI id, which selects the register sequence.
    // The last id belongs to no known sequence.
    first.pciId = 0x54021131;
    firstWithStatus.pciId = 0x54001131;
    second.pciId = 0x54051131;
    secondStuck.pciId = 0x54061131;
    other.pciId = 0x54101131;
    Boards({first, firstWithStatus, second, secondStuck, other});

    // The sequence works on the value it finds: 0x00B00000 has bit 23 set and bit 22 clear, the
    // first write swaps the two to give 0x00700000, and the second puts the starting value back.
    machine_->SetRegister(0, 0x102C00, 0x00B00000);
    ASSERT_EQ(IdentifyDSPBoard(0), S_OK);
    EXPECT_EQ(machine_->TakeRegisterWrites(0),
              (std::vector<RegisterWrite>{{0x102C00, 0x00700000}, {0x102C00, 0x00B00000}}));

    // Here the neighbouring register 0x102C04 reads 2, which adds three writes in the middle. The
    // bit 0x00040000 from the starting value must survive in the first and last writes, and the
    // register ends at 0x00B40000 as it began.
    machine_->SetRegister(1, 0x102C00, 0x00B40000);
    machine_->SetRegister(1, 0x102C04, 0x2);
    ASSERT_EQ(IdentifyDSPBoard(1), S_OK);
    EXPECT_EQ(machine_->TakeRegisterWrites(1),
              (std::vector<RegisterWrite>{{0x102C00, 0x00740000},
                                          {0x102C00, 0x00400000},
                                          {0x102C00, 0x00440000},
                                          {0x102C00, 0x00740000},
                                          {0x102C00, 0x00B40000}}));

    // This register is borrowed during the sequence: it is set to 0x0A000000, three writes go to
    // 0x104010, and the last write restores 0x12345678.
    machine_->SetRegister(2, 0x104000, 0x12345678);
    ASSERT_EQ(IdentifyDSPBoard(2), S_OK);
    EXPECT_EQ(machine_->TakeRegisterWrites(2),
              (std::vector<RegisterWrite>{{0x104000, 0x0A000000},
                                          {0x104010, 0x1000},
                                          {0x104010, 0x20000000},
                                          {0x104010, 0x20002000},
                                          {0x104000, 0x12345678}}));

    // Bits of 0x104010 are held by the simulation, so the register does not follow the first
    // write. The sequence then ends early, still succeeds, and still restores 0x104000, here to 0
    // as the test set no value in it.
    machine_->ForceRegisterBits(3, 0x104010, 0, 0x1000);
    ASSERT_EQ(IdentifyDSPBoard(3), S_OK);
    EXPECT_EQ(
        machine_->TakeRegisterWrites(3),
        (std::vector<RegisterWrite>{{0x104000, 0x0A000000}, {0x104010, 0x1000}, {0x104000, 0}}));

    // An unknown id fails before any register is touched, since writing a sequence meant for
    // another chip could upset the board.
    EXPECT_EQ(IdentifyDSPBoard(4), E_FAIL);
    EXPECT_TRUE(machine_->TakeRegisterWrites(4).empty());
    // Checked for the refused board as well: each identification closes the handle that it opened,
    // whatever its result.
    for (std::uint32_t dsp = 0; dsp < 5; ++dsp) EXPECT_EQ(machine_->OpenHandles(dsp), 0u);

    machine_->FailEntry(TriMediaEntry::DSPOpen, 0x101, 1);
    EXPECT_EQ(IdentifyDSPBoard(0), E_FAIL);
    EXPECT_EQ(Codes().back(), messages::kDspOpenFailed);
}

// Filled by the time code callback and read by the test. The fields are plain values, so the test
// reads them only after it has waited for the event. The event is a manual one and stays set once
// signalled.
struct TimeCodeSeen {
    platform::Event called{platform::ResetMode::Manual};
    ULONG frameTick = 0;
    ULONG tickLow = 0;
    ULONG ltcSequence = 0;
    ULONG frameNumber = 0;
    ULONGLONG ltcWord = 0;
};

HRESULT OnTimeCode(void* context, ULONG frameTick, ULONG tickLow, ULONG, ULONG, ULONG, ULONG, ULONG,
                   ULONG ltcSequence, const ULONGLONG* ltcWord, ULONG, const ULONGLONG*,
                   ULONG frameNumber) {
    auto* seen = static_cast<TimeCodeSeen*>(context);
    seen->frameTick = frameTick;
    seen->tickLow = tickLow;
    seen->ltcSequence = ltcSequence;
    // The word is copied during the call and the pointer is not kept, so nothing depends on how
    // long the caller's record lives.
    seen->ltcWord = *ltcWord;
    seen->frameNumber = frameNumber;
    // Signalled last, after the fields are written, so that the waiting test sees all of them.
    seen->called.Set();
    return S_OK;
}

TEST_F(OndrelFactoryTest, CardTimeCodeEventDrivesTheCallbackWithTheBlocksFields) {
    Board();
    // The block is cleared first and then given different values in its fields, so a callback
    // argument taken from the wrong field shows up in the comparisons.
    TimeCodeRecord block{};
    block.tickPosition = 0x1122334455ull;
    block.ltcSequence = 9;
    block.ltcWord = 0xABCDull;
    block.frameNumber = 42;
    block.frameTick = 7;
    block.reserved52 = 0;
    const std::uint32_t address = peers_[0]->Place(&block, sizeof block);
    // Action 68 gives the address of the time code block. The answer is set before Init, so it is
    // there whenever the factory first asks.
    peers_[0]->SetAnswer(68, MailboxAnswer{address, 0, 0});
    ASSERT_EQ(Init(), S_OK);
    ASSERT_EQ(factory_->CompleteInit(), S_OK);

    TimeCodeRecord copy{};
    // A filled record has its own status, different from S_OK, so that a caller can tell it from a
    // successful call that had nothing to copy.
    ASSERT_EQ(factory_->ReadTimeCode(&copy), kTimeCodeRecordFilled);
    EXPECT_EQ(copy.frameNumber, 42u);

    TimeCodeSeen seen;
    factory_->SetTimeCodeCallback(&seen, &OnTimeCode);
    ASSERT_EQ(factory_->StartTimeCode(), S_OK);
    // Plays the card's part: the event name ends in the board's number, and signalling it wakes
    // the factory's time code worker, which calls the callback.
    ASSERT_TRUE(machine_->SignalHost(0, "TC_EV0"));
    ASSERT_EQ(platform::WaitOne(seen.called, 10s).status, platform::WaitStatus::Signaled);
    EXPECT_EQ(seen.frameTick, 7u);
    // Only the low 32 bits of the position arrive in this argument: 0x1122334455 gives 0x22334455.
    EXPECT_EQ(seen.tickLow, 0x22334455u);
    EXPECT_EQ(seen.ltcSequence, 9u);
    EXPECT_EQ(seen.ltcWord, 0xABCDull);
    EXPECT_EQ(seen.frameNumber, 42u);
    // Stopping must end the worker before it returns, since the test asks for the running state
    // straight afterwards. It also means no callback can use seen after it goes out of scope.
    EXPECT_EQ(factory_->StopTimeCode(), S_OK);
    EXPECT_FALSE(factory_->IsTimeCodeWorkerRunning());

    // The LTC record lands at byte 72 plus the block's offset, checked against card memory.
    const BYTE ltc[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Points at the block inside the simulated card's memory, so the changes below are what the
    // factory reads next, not changes to a copy.
    auto* host = static_cast<TimeCodeRecord*>(peers_[0]->Host(address));
    host->reserved52 = 8;
    ASSERT_EQ(factory_->OutputLTCTimeCode(ltc), S_OK);
    // The offset was set to 8, so the 20 bytes start at 72 + 8 = 80 from the beginning of the
    // block.
    EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(host) + 80, ltc, 20), 0);
    // An offset as large as the whole card memory puts the target behind its end, so the write is
    // refused.
    host->reserved52 = kFactoryMemorySize;
    EXPECT_EQ(factory_->OutputLTCTimeCode(ltc), E_FAIL);
    // In 32 bits, 72 + 0xFFFFFFF0 wraps round to 0x38, which would look like a place inside the
    // memory. The check must not be fooled by the wrap and has to fail the call.
    host->reserved52 = 0xFFFFFFF0u;
    EXPECT_EQ(factory_->OutputLTCTimeCode(ltc), E_FAIL);
}

TEST_F(OndrelFactoryTest, TimeCodeRecordWithoutControlIsNotFilled) {
    // This factory is never initialised, so it has no control and no card to ask. The operations
    // must still answer without reaching for either.
    COndrelFactory f;
    TimeCodeRecord record{};
    // S_OK here means success with nothing filled in; a filled record is told apart by
    // kTimeCodeRecordFilled. The null check comes first even without a card.
    EXPECT_EQ(f.ReadTimeCode(&record), S_OK);
    EXPECT_EQ(f.ReadTimeCode(nullptr), E_INVALIDARG);
    const BYTE ltc[20] = {};
    EXPECT_EQ(f.OutputLTCTimeCode(ltc), E_FAIL);
    LONG value = 0;
    // The value 1 is S_FALSE, a success code in COM, so a caller that tests only with FAILED would
    // not notice it.
    EXPECT_EQ(f.GetBoardParameter(33, &value), 1);
}

TEST_F(OndrelFactoryTest, PlaybackPacketCompletesThroughTheCard) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    __tagTarnKernelAudioPacket* packet = nullptr;
    ASSERT_EQ(factory_->AllocKernelAudioPacket(&packet, 256), S_OK);
    packet->trackIndex = 3;
    packet->content = 1;
    packet->byteLength = 256;
    // The event is fetched before the packet is queued, since from then on the packet is in the
    // driver's hands.
    auto done = KernelAudioPacketEvent(packet);
    ASSERT_EQ(factory_->QueuePlaybackPacket(packet), S_OK);
    // Waits until the driver really holds the packet. Running the period earlier could find
    // nothing to complete, and the expected count of 1 would then fail by chance.
    ASSERT_TRUE(machine_->Driver(0)->WaitHeld(1, 10s));
    EXPECT_EQ(machine_->Driver(0)->RunPeriod(), 1u);
    EXPECT_EQ(platform::WaitOne(*done, 10s).status, platform::WaitStatus::Signaled);
    // Freed only after the event was signalled, because until then the driver may still be using
    // the buffer.
    factory_->FreeKernelAudioPacket(packet);
}

// The operations answer as the factory's other operations do: a null pointer is refused, and
// a status the card answers other than 0 is a failure, never a status word that reads as
// success.
TEST_F(OndrelFactoryTest, NullPointersAreRefusedAndACardsRefusalIsAFailure) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    peers_[0]->SetAnswer(63, MailboxAnswer{1, 0, 0});   // rate sync refused
    peers_[0]->SetAnswer(101, MailboxAnswer{7, 0, 0});  // sync source refused
    peers_[0]->SetAnswer(86, MailboxAnswer{2, 0, 0});   // timecode value D refused
    peers_[0]->SetAnswer(103, MailboxAnswer{0, 0, 0});  // no status block
    LONGLONG position = 5;
    TimeCodeRecord record{};
    LONG value = 0;
    ULONG dcAnswer = 0;
    tagTarnInputSignal signal{};
    // The card answers these with a value only: what it can refuse is the answer itself. The
    // short wait is for that time-out alone; the request is on the card before the next one.
    const auto unanswered = [&](const std::function<HRESULT()>& call) {
        // Makes one call whose request the card leaves unanswered. The waits are cut to 20 ms so
        // that the time-out comes quickly, exactly one request is dropped, and the call's own
        // result is handed back.
        CTMControl& control = *factory_->TMControl();
        const std::size_t before = peers_[0]->Requests().size();
        control.SetWaits({20ms, 20ms, 20ms});
        peers_[0]->DropNext(1);
        const HRESULT r = call();
        // Ensures the dropped request has been counted. Otherwise it could arrive during a later
        // row and use up that row's drop or answer.
        EXPECT_TRUE(peers_[0]->WaitRequests(before + 1));
        // Long waits again, so that the rows after this one do not time out on a slow machine.
        control.SetWaits({5000ms, 10000ms, 0ms});
        return r;
    };
    struct Row {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // The rows share the out variables by reference and run in this order. Besides null pointers
    // they cover refusals by status, a missing status block and unanswered requests.
    const Row rows[] = {
        {"QueuePlaybackPacket(null)", [&] { return factory_->QueuePlaybackPacket(nullptr); }, E_INVALIDARG},
        {"QueueRecordPacket(null)", [&] { return factory_->QueueRecordPacket(nullptr); }, E_INVALIDARG},
        {"GetPlaybackTrackPositions(null, p)",
         [&] { return factory_->GetPlaybackTrackPositions(0, nullptr, &position); }, E_INVALIDARG},
        {"GetPlaybackTrackPositions(p, null)",
         [&] { return factory_->GetPlaybackTrackPositions(0, &position, nullptr); }, E_INVALIDARG},
        {"GetPlaybackTrackPositions(p, p)",
         [&] { return factory_->GetPlaybackTrackPositions(0, &position, &position); }, S_OK},
        {"ReadTimeCode(null)", [&] { return factory_->ReadTimeCode(nullptr); }, E_INVALIDARG},
        {"ReadTimeCode without a board block", [&] { return factory_->ReadTimeCode(&record); }, S_OK},
        {"SyncSamplingRate refused", [&] { return factory_->SyncSamplingRate(TarnSR_48000); }, E_FAIL},
        {"SetSyncSource refused", [&] { return factory_->SetSyncSource(TarnSS_INTERNAL); }, E_FAIL},
        {"SetTimeCodeValueD refused", [&] { return factory_->SetTimeCodeValueD(3); }, E_FAIL},
        {"IsInputSignalPresent(null)",
         [&] { return factory_->IsInputSignalPresent(TarnIS_WORDCLOCK, nullptr); }, E_INVALIDARG},
        {"IsInputSignalPresent without a status block",
         [&] {
             // Starts at 9 so that the check for 0 proves the call wrote the out value even though
             // it failed.
             value = 9;
             const HRESULT r = factory_->IsInputSignalPresent(TarnIS_WORDCLOCK, &value);
             EXPECT_EQ(value, 0);
             return r;
         },
         E_FAIL},
        {"GetSyncStatus without a status block",
         [&] { return factory_->GetSyncStatus(&signal, &value); }, E_FAIL},
        {"GetTimeCodeValueD unanswered",
         [&] {
             value = 9;
             const HRESULT r = unanswered([&] { return factory_->GetTimeCodeValueD(&value); });
             EXPECT_EQ(value, 0);
             return r;
         },
         E_FAIL},
        {"GetTimeCodeValueE unanswered",
         [&] {
             value = 9;
             const HRESULT r = unanswered([&] { return factory_->GetTimeCodeValueE(&value); });
             EXPECT_EQ(value, 0);
             return r;
         },
         E_FAIL},
        {"SendDCCommand unanswered",
         [&] {
             dcAnswer = 9;
             const HRESULT r = unanswered([&] { return factory_->SendDCCommand(0, 6, &dcAnswer); });
             EXPECT_EQ(dcAnswer, 0u);
             return r;
         },
         E_FAIL},
        {"DeviceRequestA", [&] { return factory_->DeviceRequestA(0x11223344u, 0x1FF); }, S_OK},
        {"DeviceRequestB", [&] { return factory_->DeviceRequestB(); }, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.expected);
    }
    // The two board calls reach the driver: the word, then the byte in a word of its own.
    const std::vector<std::uint8_t> word = {0x44, 0x33, 0x22, 0x11, 0xFF, 0, 0, 0};
    // The first word 0x11223344 is stored low byte first. The second argument 0x1FF is cut to its
    // low byte 0xFF, and the rest of its word is zero.
    EXPECT_EQ(machine_->Driver(0)->LastInput(0x80422640u), word);
    const auto log = machine_->Driver(0)->TakeLog();
    // Searched for in the whole log, which still holds the codes of the boot and of the rows
    // above. This request is only shown to have arrived, not when.
    EXPECT_NE(std::find(log.begin(), log.end(), DWORD{0x80422644u}), log.end());
}

// The varispeed code and its value reach the card together in one action 93, so the card
// tells the ratio from the mode and runs at the speed they give.
TEST_F(OndrelFactoryTest, BoardVarispeedSendsTheCodeAndItsValueInOneAction) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    // The ratio travels as the bits of a float inside an integer and is not converted: 1.0625 is
    // sent as 0x3F880000.
    const auto bits = [](float ratio) { return std::bit_cast<LONG>(ratio); };
    // The mode decides whether the ratio counts: with pull-down the ratio is 1.0625, yet the speed
    // is 0.999001. The expected speeds are widened from float, because a double literal would
    // differ from the card's value in the later digits.
    const struct {
        const char* name;
        LONG ratioBits, mode;
        double speed;
    } cases[] = {
        {"varispeed", bits(1.0625f), TarnVM_VARISPEED, 1.0625},
        {"pull-down", bits(1.0625f), TarnVM_PULLDOWN, double{0.999001f}},
        {"pull-up", bits(0.9f), TarnVM_PULLUP, double{1.001f}},
        {"nominal", bits(0.9f), TarnVM_NOMINALSPEED, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers_[0]->ClearRequests();
        // Code 6 carries the ratio and code 7 the mode. Each call sends one request, with the code
        // in word 0 and the value in word 2.
        EXPECT_EQ(factory_->SetBoardVarispeed(6, c.ratioBits), S_OK);
        EXPECT_EQ(factory_->SetBoardVarispeed(7, c.mode), S_OK);
        const auto requests = peers_[0]->Requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& r : requests) EXPECT_EQ(r.action, 93);
        EXPECT_EQ(requests[0].words[0], 6u);
        EXPECT_EQ(requests[0].words[2], static_cast<std::uint32_t>(c.ratioBits));
        EXPECT_EQ(requests[1].words[0], 7u);
        EXPECT_EQ(requests[1].words[2], static_cast<std::uint32_t>(c.mode));
        EXPECT_DOUBLE_EQ(peers_[0]->Speed(), c.speed);
    }
    // The card refuses what it cannot run; the status comes back and the speed stays.
    EXPECT_NE(factory_->SetBoardVarispeed(7, 9), S_OK);
    EXPECT_NE(factory_->SetBoardVarispeed(5, 2), S_OK);
    EXPECT_DOUBLE_EQ(peers_[0]->Speed(), 1.0);
}

// Either of the card driver's counters makes the board's communication overloaded.
TEST_F(OndrelFactoryTest, APciOverloadOrADroppedRequestIsACommunicationOverload) {
    // A factory that was never initialised has no driver to ask, and must answer that there is no
    // overload.
    EXPECT_FALSE(COndrelFactory(kWaits).CheckCommunicationOverload());
    Board();
    ASSERT_EQ(Init(), S_OK);
    const struct {
        std::uint32_t overloads, dropped;
        bool overloaded;
    } cases[] = {{0, 0, false}, {3, 0, true}, {0, 2, true}, {1, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.overloads << " " << c.dropped);
        // The middle number is 40 in each row, including the one without overload, so the result
        // depends only on the first and last counters.
        machine_->Driver(0)->SetPciCounters(c.overloads, 40, c.dropped);
        EXPECT_EQ(factory_->CheckCommunicationOverload(), c.overloaded);
    }
}

TEST_F(OndrelFactoryTest, RegisterWindowWordsRoundDownToFourBytes) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    // Both addresses fall in the word at 0x102C00: clearing the low two bits of 0x102C03 for the
    // write and of 0x102C02 for the read gives the same register, so the value written comes back.
    ASSERT_EQ(factory_->WriteRegister(0x102C03, 0x55), S_OK);
    EXPECT_EQ(machine_->Register(0, 0x102C00), 0x55u);
    ULONG value = 0;
    ASSERT_EQ(factory_->ReadRegister(0x102C02, &value), S_OK);
    EXPECT_EQ(value, 0x55u);
}

// The handler of the DSP-card platform with two boards of different families: both boot, and
// a studio kernel built on one board enters its engine and a packet passes its card.
TEST_F(OndrelFactoryTest, HandlersBootTwoBoardsAndAStudioKernelRunsOnOne) {
    BoardSetup a, b;
    a.model = BoardModel::PNX1300;
    b.model = BoardModel::PNX1500;
    Boards({a, b});
    // The earlier maker is kept and put back at the end, so that the registration does not leak
    // into other tests in the process.
    const FactoryMaker previous = RegisterOndrelFactory();
    {
        // The handlers live in an inner block, so that they are destroyed before the open handles
        // and stops are counted, and before the maker is replaced.
        CKernelHandler handlers[2];
        for (LONG i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            HandlerInitArgs args;
            // Board 0 is marked as the first and board 1 as the last. The two flags are set on
            // different boards, as in a real chain of two.
            args.firstBoard = i == 0 ? 1 : 0;
            args.lastBoard = i == 1 ? 1 : 0;
            args.platform = kPlatformDspCards;
            args.boardIndex = i;
            args.position = i;
            args.studioType = 1;
            args.frameSize = 64;
            ASSERT_EQ(handlers[i].Init(args), S_OK);
            LPWSTR label = nullptr;
            ASSERT_EQ(handlers[i].Factory()->GetDeviceLabel(&label), S_OK);
            EXPECT_EQ(std::u16string(label),
                      i == 0 ? std::u16string(u"# 4711") : std::u16string(u"# 4712"));
            CoTaskMemFree(label);
            // The manager checks the board's number against the serial it was configured with.
            LONG number = 0;
            ASSERT_EQ(handlers[i].GetBoardNumber(&number), S_OK);
            EXPECT_EQ(number, static_cast<LONG>(kSerial) + i);
        }
        // Each board got the program of its own family, although both were booted through the same
        // registered maker.
        EXPECT_EQ(machine_->LoadedProgram(0), (root_ / "tm32" / kDspProgramFile).string());
        EXPECT_EQ(machine_->LoadedProgram(1), (root_ / "tm3260" / kDspProgramFile).string());

        CStudioKernel* studio = nullptr;
        ASSERT_EQ(handlers[1].CreateStudioKernel(2, 1, 0, &studio, 1), S_OK);
        ASSERT_NE(studio->Kernel(), nullptr);
        CHostBaseControl* control = handlers[1].Factory()->Control();
        peers_[1]->ClearRequests();
        // The kernel's state handle must reach the card unchanged as word 0 of the request. The
        // request list was cleared above, so what is found there comes from AddModule.
        const std::uint32_t state = studio->Kernel()->StateHandle();
        ASSERT_EQ(control->AddModule(state, 0), 0);
        ASSERT_FALSE(peers_[1]->Requests().empty());
        EXPECT_EQ(peers_[1]->Requests().back().words[0], state);
        studio->SetRunning(true);
        // A descriptor outside card memory never reaches the card.
        peers_[1]->ClearRequests();
        EXPECT_NE(control->AddModule(0x10, 0), 0);
        EXPECT_TRUE(peers_[1]->Requests().empty());

        __tagTarnKernelAudioPacket* packet = nullptr;
        ASSERT_EQ(handlers[1].AllocKernelAudioPacket(&packet, 256), S_OK);
        packet->trackIndex = 2;
        packet->content = 1;
        packet->byteLength = 256;
        auto done = KernelAudioPacketEvent(packet);
        ASSERT_EQ(handlers[1].QueuePlaybackPacket(packet), S_OK);
        // Looks at the driver of board 1 only: the packet was queued through the second handler
        // and has to arrive on that board.
        ASSERT_TRUE(machine_->Driver(1)->WaitHeld(1, 10s));
        EXPECT_EQ(machine_->Driver(1)->RunPeriod(), 1u);
        EXPECT_EQ(platform::WaitOne(*done, 10s).status, platform::WaitStatus::Signaled);
        handlers[1].FreeKernelAudioPacket(packet);
        // The studio kernel is deleted through the handler that made it, while that handler's card
        // program is still running.
        ASSERT_EQ(handlers[1].DeleteStudioKernel(studio), S_OK);

        // Boards used as the Tessel engine's I/O give their I/O block as their DMA word.
        EXPECT_EQ(BoardDmaWord(&handlers[0]), ioBlocks_[0]);
        EXPECT_EQ(BoardDmaWord(&handlers[1]), ioBlocks_[1]);
        // The word is asked from the card again and not remembered from the boot, so the new
        // answer counts at once. The address 0x10 is outside the card's memory and gives 0, as
        // does a null handler.
        peers_[1]->SetAnswer(50, MailboxAnswer{0x10, 0, 0});
        EXPECT_EQ(BoardDmaWord(&handlers[1]), 0u);
        EXPECT_EQ(BoardDmaWord(nullptr), 0u);

        // Both programs are ended before the block closes, so that the handlers' destructors find
        // them finished.
        for (std::uint32_t dsp = 0; dsp < 2; ++dsp) EXPECT_TRUE(machine_->EndProgram(dsp));
    }
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        EXPECT_EQ(machine_->OpenHandles(dsp), 0u);
        EXPECT_EQ(machine_->Stops(dsp), 1u);
    }
    SetFactoryMaker(kPlatformDspCards, previous);
}

// Direct I/O through board 0's handler reaches the card driver: the rings are set from the
// ring setting and its flag, the descriptor names the block event and the mapped buffers, and a
// block the card posts signals that event with its words.
TEST_F(OndrelFactoryTest, HandlerDirectIOReachesTheCardDriverAndItsBlockEvent) {
    Board(BoardModel::PNX1300);
    const FactoryMaker previous = RegisterOndrelFactory();
    {
        CKernelHandler handler;
        HandlerInitArgs args;
        args.firstBoard = 1;
        args.lastBoard = 1;
        args.platform = kPlatformDspCards;
        args.studioType = 1;
        args.frameSize = 64;
        ASSERT_EQ(handler.Init(args), S_OK);
        platform::devices::dspcard::DspDriver* driver = machine_->Driver(0);
        // The two addresses have different upper and lower halves, so a value cut to 32 bits or a
        // swapped pair would show in the descriptor.
        driver->SetDirectIOBuffers(0x2000'0000'1000'0000ULL, 0x4000'0000'3000'0000ULL);

        struct Ring {
            bool first;
            ULONG count, on;
            std::int32_t action;
            std::uint32_t word;
        };
        // The word sent is twice the count plus the flag: 127 with the flag gives 255, and 63
        // without it gives 126. The first ring uses action 306 and the second 304.
        for (const Ring& r : {Ring{true, 127, 1, 306, 255}, Ring{false, 127, 1, 304, 255},
                              Ring{true, 63, 0, 306, 126}, Ring{false, 63, 0, 304, 126}}) {
            SCOPED_TRACE(r.word);
            peers_[0]->ClearRequests();
            ASSERT_EQ(r.first ? handler.SetDirectIOFirstRing(r.count, r.on)
                              : handler.SetDirectIOSecondRing(r.count, r.on),
                      S_OK);
            const auto requests = peers_[0]->Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].action, r.action);
            EXPECT_EQ(requests[0].words[2], r.word);
        }

        TMDirectIODescriptor d{};
        // Opening maps the driver's buffers and fills the descriptor with their addresses and a
        // non-zero event. The descriptor is used again for the block information and for closing.
        ASSERT_EQ(handler.OpenDirectIO(&d), S_OK);
        EXPECT_TRUE(driver->DirectIOMapped());
        EXPECT_NE(d.event, 0u);
        // The record is packed: its 64-bit values are read by copy.
        const std::uint64_t first = d.buffers[0], second = d.buffers[1];
        EXPECT_EQ(first, 0x2000'0000'1000'0000ULL);
        EXPECT_EQ(second, 0x4000'0000'3000'0000ULL);
        platform::Waitable* block = nullptr;
        ASSERT_EQ(handler.GetDirectIOBlockEvent(&block), S_OK);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(handler.GetDirectIOBlockEvent(nullptr), E_INVALIDARG);

        const std::uint32_t words[4] = {5, 6, 7, 8};
        // Index 1 comes before 0, so that a block index left at zero in the descriptor cannot pass
        // the first round.
        for (std::uint32_t index : {1u, 0u}) {
            SCOPED_TRACE(index);
            ASSERT_TRUE(machine_->PostDirectIOBlock(0, index, 99, 64, 2, words));
            ASSERT_EQ(platform::WaitOne(*block, 10s).status, platform::WaitStatus::Signaled);
            // The event only tells that a block has come; the index and the words are fetched with
            // this call. The last posted word, 8, has to come back in extra[3].
            ASSERT_EQ(handler.GetDirectIOInfo(&d), S_OK);
            EXPECT_EQ(d.block[0], index);
            EXPECT_EQ(d.block[1], 99u);
            EXPECT_EQ(d.extra[3], 8u);
            EXPECT_EQ(handler.SignalDirectIOInput(&d), S_OK);
            EXPECT_EQ(handler.SignalDirectIOOutput(&d), S_OK);
        }
        // One input and one output signal per posted block, so two rounds give two of each.
        EXPECT_EQ(driver->DirectIOInputs(), 2u);
        EXPECT_EQ(driver->DirectIOOutputs(), 2u);
        // A block index the card never uses is refused before the driver sees it.
        d.block[0] = 2;
        EXPECT_EQ(handler.SignalDirectIOInput(&d), E_INVALIDARG);
        // Still 2 after the refused call, which shows that the bad index stopped in front of the
        // driver.
        EXPECT_EQ(driver->DirectIOInputs(), 2u);
        ASSERT_EQ(handler.CloseDirectIO(&d), S_OK);
        EXPECT_FALSE(driver->DirectIOMapped());
        EXPECT_TRUE(machine_->EndProgram(0));
    }
    SetFactoryMaker(kPlatformDspCards, previous);
}

// An effect's card code: "<prefix><file>" in the effect's own folder or the board's, sent whole
// on the long path; the card's handle goes back to the effect.
class CodeEffect : public ITarnEffectCode, public ITarnEffectCodeFolder {
public:
    std::u16string file;
    std::optional<std::u16string> folder;  // none: no folder interface
    // When it is a failure, GetCodeFileName returns it without producing a name.
    HRESULT nameResult = S_OK;
    LONG dsp = -1;
    ULONG handle = 0;
    // Counts the calls, as a handle of 0 alone would not tell "never set" from "set to 0".
    int handles = 0;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        // IUnknown is answered through one fixed base. The class inherits two interfaces, and COM
        // identity needs the same pointer for each IUnknown query.
        if (iid == IID_ITarnEffectCode || iid == IID_IUnknown) {
            *out = static_cast<ITarnEffectCode*>(this);
            return S_OK;
        }
        // Without a folder the interface is refused, and the factory then looks in the board's own
        // folder.
        if (iid == IID_ITarnEffectCodeFolder && folder) {
            *out = static_cast<ITarnEffectCodeFolder*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts: the object lives on the test's stack, so releasing it must never delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetCodeFileName(LPWSTR* name) override {
        if (FAILED(nameResult)) return nameResult;
        return Copy(file, name);
    }
    // The folder is read without a check, because QueryInterface gives out this interface only
    // when a folder is set.
    HRESULT GetCodeFolder(LPWSTR* out) override { return Copy(*folder, out); }
    HRESULT SetCodeHandle(LONG index, ULONG code) override {
        dsp = index;
        handle = code;
        ++handles;
        return S_OK;
    }

private:
    static HRESULT Copy(const std::u16string& text, LPWSTR* out) {
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * 2));
        // Two bytes per character, with the terminator included in the copy. The receiver owns the
        // task memory and frees it.
        std::memcpy(*out, text.c_str(), (text.size() + 1) * 2);
        return S_OK;
    }
};

// A studio's track operations through a board's handler each reach the card driver's I/O
// control (or the host images the next batch sends), and come back with what the driver holds.
TEST_F(OndrelFactoryTest, StudioTrackOperationsReachTheCardDriver) {
    namespace io = platform::devices::dspcard::driver_codes;
    Board();
    const FactoryMaker previous = RegisterOndrelFactory();
    {
        CKernelHandler h;
        HandlerInitArgs args;
        args.firstBoard = 1;
        args.lastBoard = 1;
        args.platform = kPlatformDspCards;
        args.studioType = 1;
        args.frameSize = 64;
        ASSERT_EQ(h.Init(args), S_OK);
        platform::devices::dspcard::DspDriver* driver = machine_->Driver(0);
        // Different indexes for playback and record, so that a value stored under the wrong kind
        // of track lands in the wrong place and is noticed.
        constexpr ULONG kTrack = 2, kRecord = 1;
        // The answer is three 64-bit values, low byte first: 0, 0x11 and 0x22. The last two come
        // back as the current and posted positions.
        driver->SetTrackAnswer(io::kTwoPositions, kTrack,
                               {0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0,
                                0x22, 0, 0, 0, 0, 0, 0, 0});
        driver->SetTrackAnswer(io::kLoopCount, kTrack, {3});
        // Drops the codes of the boot, so that the first row is compared with its own codes only.
        driver->TakeLog();

        // Shared by the rows and checked after the loop. A later row may overwrite a value, so
        // only those that a single row writes are compared there.
        LONG flag = -1;
        ULONG samples = 0, loops = 0;
        LONGLONG position = 0, current = 0, posted = 0, delay = 0;
        DOUBLE ratio = 0, minimum = -1, maximum = 0;
        using Call = std::function<HRESULT(CKernelHandler&)>;
        struct Row {
            const char* name;
            Call call;
            std::vector<DWORD> codes;
        };
        // The enable states, varispeed and filter flags are read from the driver as a set and in
        // this order, whichever one of them a caller asks for.
        const std::vector<DWORD> kReads{io::kReadEnabled, io::kReadVarispeed, io::kReadFilter,
                                        io::kReadRecordEnabled};
        const std::vector<DWORD> kWrites{io::kSecondPositions, io::kFirstPositions,
                                         io::kWriteEnabled,   io::kWriteVarispeed,
                                         io::kWriteFilter,    io::kRecordFirstValues,
                                         io::kRecordMaxAlignment, io::kRecordAlignment,
                                         io::kWriteRecordEnabled};
        // Wraps a change in stopping and starting playback processing, which is what sends the
        // collected values. Processing is started again even when the change failed, so no row
        // leaves it stopped, and the change's own error is the one returned.
        const auto batch = [&](Call set) -> Call {
            return [set](CKernelHandler& k) {
                if (HRESULT hr = k.StopPlaybackProcessing(); hr != S_OK) return hr;
                const HRESULT hr = set(k);
                const HRESULT started = k.StartPlaybackProcessing();
                return hr != S_OK ? hr : started;
            };
        };
        // Joins two lists on a copy of the first, so the shared lists of reads and writes stay as
        // they are.
        const auto then = [](std::vector<DWORD> a, const std::vector<DWORD>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        // Each row names an operation and the exact driver codes it may cause, in order. An empty
        // list means that the answer comes from values held on the host, without a call to the
        // driver.
        const Row rows[] = {
            {"position", [&](auto& k) { return k.SetPlaybackTrackPosition(kTrack, 0x123456789LL); }, {io::kTrackPosition}},
            {"enable with positions", batch([&](auto& k) { return k.SetPlaybackTrackState(kTrack, 1, 100, 200, 1); }), then(kReads, kWrites)},
            {"is enabled", [&](auto& k) { return k.IsPlaybackTrackEnabled(kTrack, &flag); }, kReads},
            {"record on with a negative alignment", batch([&](auto& k) {
                 HRESULT hr = k.SetRecordTrackState(kRecord, 1, 300);
                 if (hr == S_OK) hr = k.SetRecordTrackAlignmentDelay(kRecord, -5);
                 if (hr == S_OK) hr = k.SetRecordTrackMaxAlignmentDelay(kRecord, -0x100000000LL);
                 return hr;
             }), then(kReads, kWrites)},
            {"alignment read back", [&](auto& k) { return k.GetRecordTrackAlignmentDelay(kRecord, &delay); }, {}},
            {"is record enabled", [&](auto& k) { return k.IsRecordTrackEnabled(kRecord, &flag); }, kReads},
            {"varispeed", batch([&](auto& k) {
                 HRESULT hr = k.EnablePlaybackTrackVarispeed(kTrack, 1);
                 if (hr == S_OK) hr = k.EnablePlaybackTrackVarispeedFilter(kTrack, 0);
                 return hr;
             }), then(kReads, kWrites)},
            {"is varispeed", [&](auto& k) { return k.IsPlaybackTrackVarispeedEnabled(kTrack, &flag); }, kReads},
            {"is filtered", [&](auto& k) { return k.IsPlaybackTrackVarispeedFilterEnabled(kTrack, &flag); }, kReads},
            {"speed ratio", [&](auto& k) { return k.SetPlaybackTrackSpeedRatio(kTrack, 12.5); }, {io::kSpeedRatio}},
            {"speed ratio read back", [&](auto& k) { return k.GetPlaybackTrackSpeedRatio(kTrack, &ratio); }, {}},
            {"varispeed limit", [&](auto& k) { return k.GetVarispeedLimit(&minimum, &maximum); }, {}},
            {"track scrub quality", [&](auto& k) { return k.SetPlaybackTrackScrubQuality(kTrack, TarnSQ_BEST); }, {io::kTrackScrubQuality}},
            {"scrub quality", [&](auto& k) { return k.SetScrubQuality(TarnSQ_IMPROVED); }, {io::kScrubQuality}},
            {"loop play", [&](auto& k) {
                 // The loop settings are collected under the lock and reach the driver as four
                 // calls. The unlock runs even after a failed setting, so the tracks do not stay
                 // locked for the following rows.
                 HRESULT hr = k.LockPlaybackTracks();
                 if (hr != S_OK) return hr;
                 hr = k.EnablePlaybackTrackLoopPlay(kTrack, 1);
                 if (hr == S_OK) hr = k.SetPlaybackTrackLoopStart(kTrack, 0x500000007LL);
                 if (hr == S_OK) hr = k.SetPlaybackTrackLoopPlayLength(kTrack, 2560);
                 if (hr == S_OK) hr = k.SetPlaybackTrackLoopPlayNumberOfLoop(kTrack, 4);
                 const HRESULT unlocked = k.UnlockPlaybackTracks();
                 return hr != S_OK ? hr : unlocked;
             }, {io::kLoopFlags, io::kLoopStarts, io::kLoopLengths, io::kLoopNumbers}},
            {"loops done", [&](auto& k) { return k.GetPlaybackTrackLoopCount(kTrack, &loops); }, {io::kLoopCount}},
            {"flush", [&](auto& k) {
                 // The two flush calls only mark their tracks, and ApplyTrackFlushes sends both
                 // marks. The stall flags are read again afterwards, which gives the last two
                 // codes.
                 HRESULT hr = k.FlushPlaybackTrack(kTrack);
                 if (hr == S_OK) hr = k.FlushRecordTrack(kRecord);
                 return hr != S_OK ? hr : k.ApplyTrackFlushes();
             }, {io::kFlushPlayback, io::kFlushRecord, io::kStallFlags, io::kRecordStallFlags}},
            {"record segment", [&](auto& k) { return k.AddRecordSegment(kRecord, 0x100000010LL, 0x20, 1); }, {io::kRecordSegment}},
            {"stream status", [&](auto& k) { return k.RefreshStreamStatus(); }, {io::kStallFlags, io::kRecordStallFlags}},
            {"stalls", [&](auto& k) {
                 // Reading and clearing the stalls works on the flags fetched by the row before.
                 // Only the acknowledgement reaches the driver, so this row has to stay behind
                 // "stream status".
                 HRESULT hr = k.GetPlaybackTrackStall(kTrack, &flag);
                 if (hr == S_OK) hr = k.GetRecordTrackStall(kRecord, &flag);
                 if (hr == S_OK) hr = k.ClearPlaybackTrackStall(kTrack);
                 if (hr == S_OK) hr = k.ClearRecordTrackStall(kRecord);
                 return hr != S_OK ? hr : k.AcknowledgeStreamStatus();
             }, {io::kAcknowledgeStalls, io::kAcknowledgeRecordStalls}},
            {"offset", [&](auto& k) {
                 const HRESULT hr = k.SetPlaybackTrackOffset(kTrack, 480);
                 return hr != S_OK ? hr : k.ApplyPlaybackTrackOffsets();
             }, {io::kAddOffsets}},
            {"switch", [&](auto& k) {
                 const HRESULT hr = k.SetPlaybackTrackPendingSwitch(kTrack, 1);
                 return hr != S_OK ? hr : k.CommitPlaybackTrackSwitches();
             }, {io::kCommitSwitches}},
            {"cache threshold", [&](auto& k) { return k.SetPlaybackTrackCacheThreshold(kTrack, 8192); }, {io::kCacheThreshold}},
            {"stall threshold", [&](auto& k) { return k.SetPlaybackTrackStallThreshold(kTrack, 1024); }, {io::kStallThreshold}},
            {"reverse", [&](auto& k) { return k.SetPlaybackTrackReverse(kTrack, 1); }, {io::kReverseFlags}},
            {"is reversed", [&](auto& k) { return k.IsPlaybackTrackReversed(kTrack, &flag); }, {io::kReversed}},
            {"forward length", [&](auto& k) { return k.GetPlaybackTrackForwardLength(kTrack, &samples); }, {io::kForwardLength}},
            {"backward length", [&](auto& k) { return k.GetPlaybackTrackBackwardLength(kTrack, &samples); }, {io::kBackwardLength}},
            {"record available", [&](auto& k) { return k.GetRecordTrackAvailableLength(kRecord, &samples); }, {io::kRecordAvailable}},
            {"play position", [&](auto& k) { return k.GetPlaybackTrackPosition(kTrack, &position); }, {io::kPlayPosition}},
            {"record position", [&](auto& k) { return k.GetRecordTrackPosition(kRecord, &position); }, {io::kRecordPosition}},
            {"computed position", [&](auto& k) { return k.ComputePlaybackTrackPosition(kTrack, 64, &position); }, {io::kComputePosition}},
            {"post position", [&](auto& k) { return k.PostPlaybackTrackPosition(kTrack, 640); }, {io::kPostPosition}},
            {"post end", [&](auto& k) { return k.PostPlaybackTrackEndPosition(kTrack, 6400); }, {io::kEndPosition}},
            {"two positions", [&](auto& k) { return k.GetPlaybackTrackPositions(kTrack, &current, &posted); }, {io::kTwoPositions}},
            {"host sample position", [&](auto& k) { return k.GetHostSamplePosition(&position); }, {}},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.call(h), S_OK);
            // Taking the log also empties it, so each row starts with a clean one.
            EXPECT_EQ(driver->TakeLog(), r.codes);
        }

        // What the driver was given, and what came back.
        const auto word = [&](DWORD code, std::size_t offset) {
            // Reads eight bytes at an offset from the last input of a driver code. If the input is
            // too short the result is 0, which fails the comparisons below without reading past
            // its end.
            const std::vector<std::uint8_t> in = driver->LastInput(code);
            std::uint64_t v = 0;
            if (in.size() >= offset + 8) std::memcpy(&v, in.data() + offset, 8);
            return v;
        };
        EXPECT_EQ(word(io::kTrackPosition, 8), 0x123456789u);
        // Positions are arrays of 64-bit values indexed by track, so track 2 is found at byte 16.
        EXPECT_EQ(word(io::kFirstPositions, kTrack * 8), 100u);
        EXPECT_EQ(word(io::kSecondPositions, kTrack * 8), 200u);
        EXPECT_EQ(word(io::kRecordFirstValues, kRecord * 8), 300u);
        EXPECT_EQ(static_cast<LONGLONG>(word(io::kRecordAlignment, kRecord * 8)), -5);
        EXPECT_EQ(static_cast<LONGLONG>(word(io::kRecordMaxAlignment, kRecord * 8)),
                  -0x100000000LL);
        EXPECT_EQ(delay, -5);
        EXPECT_EQ(driver->LastInput(io::kWriteVarispeed).at(kTrack), 1u);
        EXPECT_EQ(driver->LastInput(io::kWriteFilter).at(kTrack), 0u);
        // The ratio asked for was 12.5. It is limited to the maximum of 8.0, both in the driver
        // and in the value read back.
        EXPECT_EQ(driver->SpeedRatio(), 8.0f);
        EXPECT_EQ(ratio, 8.0);
        EXPECT_EQ(minimum, 0.0);
        EXPECT_EQ(maximum, 8.0);
        EXPECT_EQ(driver->LastInput(io::kLoopFlags).at(kTrack), 1u);
        EXPECT_EQ(word(io::kLoopStarts, kTrack * 8), 0x500000007u);
        // Lengths take four bytes per track, so track 2 is at byte 8. The helper reads eight
        // bytes, and the mask drops the neighbouring track's half.
        EXPECT_EQ(word(io::kLoopLengths, kTrack * 4) & 0xFFFFFFFFu, 2560u);
        EXPECT_EQ(loops, 3u);
        EXPECT_EQ(driver->LastInput(io::kFlushPlayback).at(kTrack), 1u);
        EXPECT_EQ(driver->LastInput(io::kFlushRecord).at(kRecord), 1u);
        // The record is packed without gaps: the track in four bytes at 0, the position in eight
        // at 4, the length in eight at 12 and the last value in four at 20. The four-byte fields
        // are masked, as the helper reads eight.
        EXPECT_EQ(word(io::kRecordSegment, 0) & 0xFFFFFFFFu, kRecord);
        EXPECT_EQ(word(io::kRecordSegment, 4), 0x100000010u);
        EXPECT_EQ(word(io::kRecordSegment, 12), 0x20u);
        EXPECT_EQ(word(io::kRecordSegment, 20) & 0xFFFFFFFFu, 1u);
        EXPECT_EQ(driver->ReverseFlags().at(kTrack), 1u);
        EXPECT_EQ(current, 0x11);
        EXPECT_EQ(posted, 0x22);

        // What the card refuses is a failure, with the out value left alone.
        EXPECT_EQ(h.SetPlaybackTrackLoopPlayLength(kTrack, 1300), E_FAIL);
        // Cut to 32 bits, this length would be 2560, which was accepted above. The refusal shows
        // that the whole value is checked before it is narrowed.
        EXPECT_EQ(h.SetPlaybackTrackLoopPlayLength(kTrack, 0x100000000LL + 2560), E_FAIL);
        EXPECT_EQ(h.SetPlaybackTrackSpeedRatio(kTrack, -0.5), E_FAIL);
        ratio = -1;
        // Track 1002 does not exist. The ratio was set to -1 just before, and it has to be
        // unchanged after the failure.
        EXPECT_EQ(h.GetPlaybackTrackSpeedRatio(kTrack + 1000, &ratio), E_FAIL);
        EXPECT_EQ(ratio, -1);
        // Makes the driver fail the next position request. The value 77 must survive, so a caller
        // never takes a leftover or cleared number for a position.
        driver->FailIoControl(io::kPlayPosition, 31, 1);
        position = 77;
        EXPECT_EQ(h.GetPlaybackTrackPosition(kTrack, &position), E_FAIL);
        EXPECT_EQ(position, 77);
        EXPECT_TRUE(machine_->EndProgram(0));
    }
    SetFactoryMaker(kPlatformDspCards, previous);
}

TEST_F(OndrelFactoryTest, EffectCodeComesFromTheFamilyPrefixedFileAndItsHandleGoesBack) {
    Board();
    ASSERT_EQ(Init(), S_OK);
    // The third word of the answer to action 30 is the code's handle, and the first is the status.
    peers_[0]->SetAnswer(30, MailboxAnswer{0, 0, 0x5150});
    // The test never creates this folder: what is checked is the path sent to the card, not the
    // loading of a file.
    const std::string own = (root_ / "own").string();
    struct Row {
        const char* name;
        std::u16string file;
        std::optional<std::u16string> folder;
        HRESULT nameResult;
        HRESULT result;
        std::string path;  // empty: nothing is sent
    };
    // Where a path is expected, it is the folder, a single separator, the family prefix tm3260_
    // and the file name. A relative folder or a name of 300 characters fails before anything is
    // sent, and an error from the effect itself is returned unchanged.
    const Row rows[] = {
        {"board folder", u"reverb.out", std::nullopt, S_OK, S_OK,
         (root_ / "tm3260").string() + "/tm3260_reverb.out"},
        {"own folder", u"delay.out", platform::Utf8ToUtf16(own + "/"), S_OK, S_OK,
         own + "/tm3260_delay.out"},
        {"relative folder", u"delay.out", u"plugins", S_OK, E_FAIL, ""},
        {"name refused", u"", std::nullopt, E_ACCESSDENIED, E_ACCESSDENIED, ""},
        {"too long", std::u16string(300, u'x'), std::nullopt, S_OK, E_FAIL, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new effect for each row, so that its call count starts at 0.
        CodeEffect effect;
        effect.file = row.file;
        effect.folder = row.folder;
        effect.nameResult = row.nameResult;
        peers_[0]->ClearRequests();
        // The index 2 is not the board's own index, 0. It is handed on, and the effect must get it
        // back together with the handle.
        EXPECT_EQ(factory_->LoadEffectCode(2, static_cast<ITarnEffectCode*>(&effect)), row.result);
        const auto requests = peers_[0]->Requests();
        if (row.path.empty()) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(effect.handles, 0);
            continue;
        }
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().action, 30);
        // The payload is read as a C string, so the terminator has to be sent with the path.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests.back().payload.data())), row.path);
        EXPECT_EQ(effect.handles, 1);
        EXPECT_EQ(effect.dsp, 2);
        EXPECT_EQ(effect.handle, 0x5150u);
    }
    // The card refuses: E_FAIL and no handle.
    peers_[0]->SetAnswer(30, MailboxAnswer{3, 0, 0x5150});
    CodeEffect refused;
    refused.file = u"reverb.out";
    EXPECT_EQ(factory_->LoadEffectCode(0, static_cast<ITarnEffectCode*>(&refused)), E_FAIL);
    EXPECT_EQ(refused.handles, 0);
}

}  // namespace
}  // namespace tarn::kernel
