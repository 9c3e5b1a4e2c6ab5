// The Tessel back-end's checks before it starts anything, its engine start record as an
// independent reader sees it, and the operations it answers without Vorak.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "iodevices/tests/timecode_link_pattern.h"
#include "platform/com/task_memory.h"
#include "platform/eventlog/eventlog.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/rtx/properties.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/resource_list.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture that isolates a test from the machine: the registry lives in a private folder, the RTX
// property answers go back to their defaults, and the codes of error events are collected in
// codes_. A test builds its own factory and sets only the answers or settings it is about.
class RtxFactoryChecksTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name make the folder unique, so test processes running
        // side by side do not share a registry.
        root_ = fs::temp_directory_path() / ("rtx-checks-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(root_ / "registry");
        setenv("TARN_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        // The sink captures this and writes to codes_, so it must not stay installed after the
        // fixture is gone; TearDown puts the previous one back. Events of other types are dropped,
        // which lets a test compare the whole vector with the codes it expects.
        previousSink_ = platform::SetEventSink([this](const platform::EventRecord& record) {
            if (record.type == platform::EVENTLOG_ERROR_TYPE) codes_.push_back(record.code);
        });
        previousAnswers_ = platform::rtx::SetRtxPropertyAnswers({});
    }
    void TearDown() override {
        // Process-wide state is put back before the folder is deleted, and the variable naming the
        // registry folder is cleared first, so it does not point at a removed path.
        platform::rtx::SetRtxPropertyAnswers(previousAnswers_);
        platform::SetEventSink(previousSink_);
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(root_);
        IpcTest::TearDown();
    }

    fs::path root_;
    std::vector<DWORD> codes_;
    platform::EventSink previousSink_;
    platform::rtx::RtxPropertyAnswers previousAnswers_;
};

// No RTX folder is set here, so a machine that passes the checks fails one step later with the
// folder's code: each row shows which check refused it.
TEST_F(RtxFactoryChecksTest, InitRefusesRunTimesAndProcessorsItCannotUseWithItsOwnCode) {
    using platform::rtx::RtxPropertyAnswers;
    // This bound is exclusive, whatever its name suggests: the rows expect the value itself to be
    // refused and the value plus one to pass.
    constexpr ULONGLONG kMinimum = CRTXNativeFactory::kMinimumRunTimeVersion;
    struct Row {
        const char* name;
        RtxPropertyAnswers answers;
        bool disableProcessorCheck;
        DWORD code;
    };
    // Only the version differs from the default answers, and those must pass the later checks, or
    // the accepted versions would not get as far as the folder's code. A version holds its major
    // part in the upper 32 bits, so 1.0xFFFFFFFF is still below 2.0.
    const auto version = [](ULONGLONG v) {
        RtxPropertyAnswers a;
        a.runTimeVersion = v;
        return a;
    };
    // The version keeps its default here, which has to be an accepted one for these rows to reach
    // the processor checks.
    const auto cores = [](bool ht, ULONG n) {
        RtxPropertyAnswers a;
        a.hyperThreading = ht;
        a.windowsCores = n;
        return a;
    };
    RtxPropertyAnswers refused;
    refused.propertiesSuitable = false;
    RtxPropertyAnswers absent;
    absent.runTimePresent = false;
    // With hyper-threading and the check enabled, both 7 and 8 cores are refused for
    // hyper-threading. Disabling the check lifts that refusal but brings in the core count: 7
    // fails and 8 passes. Without hyper-threading, 7 cores pass even with the check enabled.
    const Row rows[] = {
        {"version 0", version(0), false, messages::kWrongTesselRuntimeVersion},
        {"no run time", absent, false, messages::kWrongTesselRuntimeVersion},
        {"2.1420576550", version(kMinimum), false, messages::kWrongTesselRuntimeVersion},
        {"1.high", version((ULONGLONG{1} << 32) | 0xFFFFFFFFu), false, messages::kWrongTesselRuntimeVersion},
        {"2.1420576551", version(kMinimum + 1), false, messages::kTesselRegistryPathError},
        {"3.0", version(ULONGLONG{3} << 32), false, messages::kTesselRegistryPathError},
        {"properties refused", refused, false, messages::kTesselRuntimeReconfigured},
        {"HT, 8 cores, checked", cores(true, 8), false, messages::kHyperThreadingUnsupported},
        {"HT, 7 cores, checked", cores(true, 7), false, messages::kHyperThreadingUnsupported},
        {"HT, 7 cores, unchecked", cores(true, 7), true, messages::kWrongHostCoreCount},
        {"HT, 8 cores, unchecked", cores(true, 8), true, messages::kTesselRegistryPathError},
        {"no HT, 7 cores, checked", cores(false, 7), false, messages::kTesselRegistryPathError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto settings = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
        ASSERT_TRUE(settings);
        // Written for each row, as 0 as well as 1, because the registry folder lasts for the whole
        // test and a value left by the previous row would otherwise decide this one.
        ASSERT_EQ(settings.value.SetDword(u"DisableProcessorCheck", row.disableProcessorCheck ? 1 : 0), ERROR_SUCCESS);
        platform::rtx::SetRtxPropertyAnswers(row.answers);
        // The sink keeps appending for the whole test, so the codes of the previous row have to go
        // before this Init.
        codes_.clear();
        CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
        EXPECT_EQ(factory.Init(FactoryInitArgs{}), E_FAIL);
        // Comparing the whole vector also proves that exactly one error was logged: the first
        // check that fails ends Init, and no later one adds its own code.
        EXPECT_EQ(codes_, std::vector<DWORD>{row.code});
        EXPECT_EQ(factory.Control(), nullptr);
        EXPECT_EQ(factory.VorakProcess(), nullptr);
    }
}

// The record's fields as Python's struct module reads them from the bytes.
TEST_F(RtxFactoryChecksTest, TheEngineStartRecordReadsBackFieldByField) {
    TesselMemoryRecord memory{};
    // Each word carries its own index, so the expected line below shows which source word landed
    // in which place of the record.
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<LONG>(0x1000 + i);
    channel::IODevicesNetworkConfig network{};
    network.enabled = 1;
    network.mode = channel::kNetworkModeRavenna;
    for (BYTE i = 0; i < 6; ++i) network.macAddress[i] = static_cast<BYTE>(0xA0 + i);
    // The accented letter is outside ASCII, so a name narrowed to bytes or cut at the wrong width
    // would not decode to the same text.
    const std::u16string name = u"Host \u00e9";
    struct Case {
        std::vector<ULONG> boards;
        const BYTE* network;
        std::size_t size;
    };
    // Board entries start at byte 648 and take 8 bytes each: three boards give 648 + 24 = 672, and
    // one gives 656. With no boards the size is still 656, so room for one entry is the least a
    // record has.
    for (const Case& c : {Case{{}, reinterpret_cast<const BYTE*>(&network), 656},
                          Case{{0x80000000u}, nullptr, 656},
                          Case{{0x1111, 0x2222, 0x3333}, nullptr, 672}}) {
        SCOPED_TRACE(c.size);
        const std::vector<BYTE> record =
            BuildEngineStartRecord(memory, 64, 2, reinterpret_cast<const WCHAR*>(name.c_str()), c.network, c.boards);
        ASSERT_EQ(record.size(), c.size);
        const fs::path in = root_ / "record.bin", out = root_ / "fields.txt";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before Python opens it.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(record.data()),
                                                   static_cast<std::streamsize>(record.size()));
        // The offsets are written out by hand and the '<' formats add no padding, so the script
        // depends on no C++ struct. The name field spans bytes 64 to 584, which is 260 UTF-16
        // units; only trailing zeros are stripped, so stray data after the name would show. The
        // unicode_escape step keeps the output ASCII.
        const std::string script =
            "import struct,sys\n"
            "b=open(sys.argv[1],'rb').read()\n"
            "w=struct.unpack_from('<14i',b,0)\n"
            "fs,ch=struct.unpack_from('<iI',b,56)\n"
            "nm=b[64:584].decode('utf-16-le').rstrip('\\x00')\n"
            "en,mode=struct.unpack_from('<BxxxI',b,584)\n"
            "mac=b[600:606].hex()\n"
            "pr,rr,n,z=struct.unpack_from('<4I',b,632)\n"
            "bd=[struct.unpack_from('<II',b,648+8*i) for i in range(n)]\n"
            "with open(sys.argv[2],'w') as f:\n"
            " f.write(' '.join(hex(x) for x in w)+'\\n')\n"
            " f.write('%d %d %s\\n'%(fs,ch,nm.encode('unicode_escape').decode()))\n"
            " f.write('%d %d %s\\n'%(en,mode,mac))\n"
            " f.write('%d %d %d %d %d\\n'%(pr,rr,n,z,len(b)))\n"
            " f.write(' '.join('%x/%d'%e for e in bd)+'\\n')\n";
        auto python = platform::Process::Start(SYSTEM_PYTHON3, {"-c", script, in.string(), out.string()});
        ASSERT_NE(python, nullptr);
        // The exit code and the output file mean something only once the process has ended.
        ASSERT_EQ(python->Wait(30s), platform::WaitStatus::Signaled);
        ASSERT_EQ(python->ExitCode(), 0u);
        std::ifstream fields(out);
        std::string line;
        std::getline(fields, line);
        // Fourteen words are taken from the memory record, in order but not contiguously: indices
        // 0, 2, 5 and 8 are left out.
        EXPECT_EQ(line, "0x1001 0x1003 0x1004 0x1006 0x1007 0x1009 0x100a 0x100b 0x100c 0x100d 0x100e 0x100f 0x1010 0x1011");
        std::getline(fields, line);
        EXPECT_EQ(line, "64 2 Host \\xe9");
        std::getline(fields, line);
        // A null network configuration must leave these fields zero rather than unset.
        EXPECT_EQ(line, c.network != nullptr ? "1 2 a0a1a2a3a4a5" : "0 0 000000000000");
        std::getline(fields, line);
        // The first two words and the fourth are expected to be zero; the third is the board
        // count, which tells a reader how many entries to take, as the size alone cannot separate
        // zero boards from one.
        EXPECT_EQ(line, "0 0 " + std::to_string(c.boards.size()) + " 0 " + std::to_string(c.size));
        std::getline(fields, line);
        std::ostringstream boards;
        // The second word of an entry is expected to be zero, hence the "/0": three boards read
        // "1111/0 2222/0 3333/0". With no boards both sides are empty strings.
        for (std::size_t i = 0; i < c.boards.size(); ++i) boards << (i ? " " : "") << std::hex << c.boards[i] << "/0";
        EXPECT_EQ(line, boards.str());
    }
}

TEST_F(RtxFactoryChecksTest, FrameRatesDropBitsAndOperationsWithoutVorak) {
    // The code is the rate plus two, except that the last rate, 6, wraps to 1. Values on either
    // side of 0 to 6 give -1.
    const LONG codes[] = {2, 3, 4, 5, 6, 7, 1};
    for (LONG rate = 0; rate < 7; ++rate) EXPECT_EQ(FrameRateCode(rate), codes[rate]) << rate;
    EXPECT_EQ(FrameRateCode(7), -1);
    EXPECT_EQ(FrameRateCode(-1), -1);

    EXPECT_EQ(DropBitsToHardwareStatus(0), 0u);
    EXPECT_EQ(DropBitsToHardwareStatus(1), ULONG{TarnHS_MSC_AUDIO_ENGINE_DROP});
    EXPECT_EQ(DropBitsToHardwareStatus(2), ULONG{TarnHS_MSC_HOST_INSERT_DROP});
    EXPECT_EQ(DropBitsToHardwareStatus(4), ULONG{TarnHS_MSC_VIRTUAL_ASIO_DROP});
    // The input is 0xFFFFFFFD: bits 0 and 2 are translated and the bits above the lowest three are
    // ignored, so unknown bits do not leak into the status.
    EXPECT_EQ(DropBitsToHardwareStatus(0xFFFFFFF8u | 5), ULONG{TarnHS_MSC_AUDIO_ENGINE_DROP | TarnHS_MSC_VIRTUAL_ASIO_DROP});

    // Init is not called, so this factory has no control and no Vorak; the answers below are what
    // a caller gets in that state.
    CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
    // Without a control a valid rate is taken without being stored; 7 is refused.
    EXPECT_EQ(factory.SetFrameRate(static_cast<tagTarnFrameRate>(3)), S_OK);
    tagTarnFrameRate rate{};
    EXPECT_EQ(factory.GetFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnFR_PAL);  // the node's own until told
    EXPECT_EQ(factory.SetFrameRate(static_cast<tagTarnFrameRate>(7)), E_INVALIDARG);
    // The preset 99 shows that a failing call still clears the output to 0, so a caller does not
    // read an old status as a current one.
    ULONG status = 99;
    EXPECT_EQ(factory.GetHardwareStatus(nullptr), E_INVALIDARG);
    EXPECT_EQ(factory.GetHardwareStatus(&status), E_FAIL);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(factory.StartCoreNetwork(0, nullptr, nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(factory.StartTimeCode(), E_FAIL);
    // No engine yet: no load figure, and nothing written.
    FLOAT figure = 5.0f;
    EXPECT_EQ(factory.GetEngineLoadFigure(&figure), S_FALSE);
    EXPECT_EQ(figure, 5.0f);
    // A null pointer is answered with E_FAIL here, unlike GetHardwareStatus, which returns
    // E_INVALIDARG for it.
    EXPECT_EQ(factory.GetEngineLoadFigure(nullptr), E_FAIL);
    LONG supported = 1;
    // The call succeeds and the answer is no, even for the rate the factory was constructed with.
    // The preset 1 proves that the 0 was written.
    EXPECT_EQ(factory.IsSamplingRateSupported(TarnSR_48000, &supported), S_OK);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(factory.IsFrameRateSupported(static_cast<tagTarnFrameRate>(6), &supported), S_OK);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(factory.IsFrameRateSupported(static_cast<tagTarnFrameRate>(7), &supported), S_OK);
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(factory.IsReferenceSourceSupported(static_cast<tagTarnReferenceSource>(0), &supported), S_OK);
    EXPECT_EQ(supported, 0);
    LPWSTR name = nullptr;
    EXPECT_EQ(factory.GetTimeCodeSourceName(1, &name), E_FAIL);
    // The returned name is allocated for the caller, who must release it with CoTaskMemFree.
    ASSERT_EQ(factory.GetTimeCodeSourceName(0, &name), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"Internal");
    CoTaskMemFree(name);
}

// The card-bound timecode, video and timer operations are not the engine's: E_NOTIMPL, whatever
// a control would say. The packet operations and the rate's last phase fail without Vorak.
TEST_F(RtxFactoryChecksTest, OperationsTheEngineHasNotAnswerNotImplemented) {
    CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
    LONG flag = 0;
    ULONG_PTR event = 0;
    struct Row {
        const char* name;
        // The calls are stored and run later in the loop; they capture the factory and the output
        // variables by reference, so those must outlive the table.
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Row rows[] = {
        {"SetVideoFormat", [&] { return factory.SetVideoFormat(TarnVF_NTSC); }, E_NOTIMPL},
        {"SetReferenceSource", [&] { return factory.SetReferenceSource(TarnRS_VIDEO); }, E_NOTIMPL},
        {"IsVitcInputSupported", [&] { return factory.IsVitcInputSupported(&flag); }, E_NOTIMPL},
        {"IsVitcOutputSupported", [&] { return factory.IsVitcOutputSupported(&flag); }, E_NOTIMPL},
        {"IsBurnInSupported", [&] { return factory.IsBurnInSupported(&flag); }, E_NOTIMPL},
        {"SetTimeCodeByteA", [&] { return factory.SetTimeCodeByteA(1); }, E_NOTIMPL},
        {"GetTimeCodeByteA", [&] { return factory.GetTimeCodeByteA(&flag); }, E_NOTIMPL},
        {"SetTimeCodeByteB", [&] { return factory.SetTimeCodeByteB(1); }, E_NOTIMPL},
        {"GetTimeCodeByteB", [&] { return factory.GetTimeCodeByteB(&flag); }, E_NOTIMPL},
        {"SetTimeCodeByteC", [&] { return factory.SetTimeCodeByteC(1); }, E_NOTIMPL},
        {"GetTimeCodeByteC", [&] { return factory.GetTimeCodeByteC(&flag); }, E_NOTIMPL},
        {"SetTimeCodeValueD", [&] { return factory.SetTimeCodeValueD(1); }, E_NOTIMPL},
        {"EnableWorkClock2FS", [&] { return factory.EnableWorkClock2FS(1); }, E_NOTIMPL},
        {"IsWorkClock2FSEnabled", [&] { return factory.IsWorkClock2FSEnabled(&flag); }, E_NOTIMPL},
        {"StartTimer", [&] { return factory.StartTimer(10); }, E_NOTIMPL},
        {"StopTimer", [&] { return factory.StopTimer(); }, E_NOTIMPL},
        {"SetTimerPeriod", [&] { return factory.SetTimerPeriod(10); }, E_NOTIMPL},
        {"GetTimerEvent", [&] { return factory.GetTimerEvent(&event); }, E_NOTIMPL},
        {"GetInputLatency", [&] { return factory.GetInputLatency(nullptr); }, E_NOTIMPL},
        {"IsVideoFormatSupported", [&] { return factory.IsVideoFormatSupported(TarnVF_PAL, &flag); }, E_NOTIMPL},
        {"SendDCCommand", [&] { return factory.SendDCCommand(0, 0, nullptr); }, E_FAIL},
        {"QueuePlaybackPacket", [&] { return factory.QueuePlaybackPacket(nullptr); }, E_FAIL},
        {"QueueRecordPacket", [&] { return factory.QueueRecordPacket(nullptr); }, E_FAIL},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.name;

    // Without Vorak the rate's last phase fails, and the resources are numbered for the rate
    // all the same.
    ResourceRecord upTo48k;
    upTo48k.kind = 0;
    upTo48k.maxRateHz = 48000;
    ASSERT_EQ(factory.ResourceList()->Append(upTo48k), S_OK);
    // A failure here does not mean that nothing changed: the factory's rate and the list's rate
    // have both moved to 96000 by the time it returns.
    EXPECT_EQ(factory.CommitSamplingRate(TarnSR_96000), E_FAIL);
    EXPECT_EQ(factory.GetSamplingRate(), TarnSR_96000);
    EXPECT_EQ(factory.ResourceList()->RateHz(), 96000);
    ResourceRecord r;
    ASSERT_TRUE(factory.ResourceList()->Get(0, &r));
    // The record allows at most 48000 Hz, so at 96000 it gets no number, and -1 marks that.
    EXPECT_EQ(r.number, -1);
}

// The LTC output word reaches Vorak's side of the link whole, and the reference answers come
// from what Vorak published.
TEST_F(RtxFactoryChecksTest, TheLtcWordAndTheReferenceGoThroughTheLink) {
    CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
    // This object plays Vorak's end of the link in the same process, so no engine has to run. It
    // is created before the factory's first operation on the link.
    CRTXTimeCode vorak;
    ASSERT_EQ(vorak.Create(), S_OK);
    // Four different field values, so that swapped or lost bytes would change the word.
    const ULONGLONG word = link_test::Word(12, 34, 56, 7);
    ASSERT_EQ(factory.OutputLTCTimeCode(reinterpret_cast<const BYTE*>(&word)), S_OK);
    ULONGLONG taken = 0;
    ASSERT_TRUE(vorak.TakeLtcOutputWord(&taken));
    EXPECT_EQ(taken, word);

    vorak.SetInternalReference(0);
    vorak.SetReferenceSelection(1, "House sync");
    vorak.SetReferenceSourcePresent(1);
    vorak.SetReferenceSignalPresent(0);
    // The setters come before the publication that is to carry them. Selection 1 is read back as
    // source 2 below, so the two numberings differ.
    vorak.Publish(1, 0, 0, 1);
    tagTarnReferenceSource source{};
    ASSERT_EQ(factory.GetReferenceSource(&source), S_OK);
    EXPECT_EQ(source, 2);
    ASSERT_EQ(factory.GetCurrentReferenceSource(&source), S_OK);
    EXPECT_EQ(source, 2);
    LPWSTR text = nullptr;
    ASSERT_EQ(factory.GetReferenceSourceName(&text), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"House sync");
    CoTaskMemFree(text);
    // Preset to 1 so that the 0 must come from the call. The source was set present and its signal
    // absent, which is the case the text "Ref Signal Missing" stands for.
    LONG locked = 1;
    ASSERT_EQ(factory.GetReferenceStatus(&locked, &text), S_OK);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"Ref Signal Missing");
    CoTaskMemFree(text);
}

// The timecode thread alone (Vorak's request left out), so that a writer here can drive it.
class TimeCodeOnlyFactory : public CRTXNativeFactory {
public:
    // Making the inherited StartTimeCodeThread public lets the test start the thread directly;
    // StartTimeCode fails when no Vorak is running.
    TimeCodeOnlyFactory() : CRTXNativeFactory(TarnSR_48000, TarnAM_PCM) {}
    using CRTXNativeFactory::StartTimeCodeThread;
};

// Shared by the timecode thread, which runs the callback, and the test's thread, hence the
// atomics. The event resets manually, so a first call that comes before the test starts waiting is
// not lost.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> torn{0};
    platform::Event called{platform::ResetMode::Manual};
};

// Recomputes each value it checks from frameNumber alone, so a record mixed from two publications
// does not add up. For n = 5, e is 3: the LTC word is 3 with low tick 21, the VLI word is 9 with
// low tick 33, and both sequences are 1. For n = 6, e is 5 and the sequences are 2.
HRESULT CheckWhole(void* context, ULONG frameTick, ULONG tickLow, ULONG tickHigh, ULONG ltcLow,
                   ULONG ltcHigh, ULONG vliLow, ULONG vliHigh, ULONG ltcSequence, const ULONGLONG* ltcWord,
                   ULONG vliSequence, const ULONGLONG* vliWord, ULONG frameNumber) {
    auto* seen = static_cast<Seen*>(context);
    seen->calls++;
    // Publication n of the pattern: tick position (3n << 32 | n), frame tick n & 1, and the
    // events of publication e (word e at 7e, VLI 3e at 11e).
    // The words sit at 4-byte offsets of the packed record.
    ULONGLONG ltc = 0, vli = 0;
    // Copied rather than dereferenced, because an eight-byte read through a pointer aligned to
    // four bytes is undefined behaviour.
    std::memcpy(&ltc, ltcWord, sizeof ltc);
    std::memcpy(&vli, vliWord, sizeof vli);
    const ULONG n = frameNumber;
    bool whole = n != 0 && tickLow == n && tickHigh == 3 * n && frameTick == (n & 1) && ltcHigh == 0 && vliHigh == 0;
    // The first publication has no earlier events to compare, and n - 2 would wrap around for n =
    // 1. From then on an even n and the odd one after it share the same e: 4 and 5 both expect 3.
    if (whole && n >= 2) {
        const ULONGLONG e = (n & 1) ? n - 2 : n - 1;
        whole = ltc == e && ltcLow == e * 7 && ltcSequence == (e - 1) / 2 && vli == 3 * e &&
                vliLow == e * 11 && vliSequence == (e - 1) / 2;
    }
    if (!whole) seen->torn++;
    // Set after the check, so a test woken by it knows that at least one record has been examined.
    seen->called.Set();
    return S_OK;
}

TEST_F(RtxFactoryChecksTest, TenThousandInterruptsAgainstARewritingWriterGiveNoTornValue) {
    TimeCodeOnlyFactory factory;
    CRTXTimeCode vorak;
    ASSERT_EQ(vorak.Create(), S_OK);
    Seen seen;
    // The callback is registered before the thread starts, so the thread has it from its first
    // record.
    ASSERT_EQ(factory.SetTimeCodeCallback(&seen, &CheckWhole), S_OK);
    ASSERT_EQ(factory.StartTimeCodeThread(), S_OK);
    // The writer does not wait for the reader, so publications may be skipped; that is why the
    // test asks for more than zero calls and not for 10000.
    for (DWORD n = 1; n <= 10000; ++n) link_test::PublishPattern(vorak, n);
    ASSERT_EQ(platform::WaitOne(seen.called, 10s).status, platform::WaitStatus::Signaled);
    LONG present = 0;
    // Only the result code is checked while the thread runs, since the presence itself depends on
    // timing. After the stop it must be 0.
    EXPECT_EQ(factory.IsTimeCodePresent(&present), S_OK);
    // The thread holds the address of seen, so it has to end before seen goes out of scope. Ending
    // it here also makes the counts read below final.
    EXPECT_EQ(factory.StopTimeCode(), E_FAIL);  // no control to tell; the thread is ended
    EXPECT_GT(seen.calls.load(), 0);
    EXPECT_EQ(seen.torn.load(), 0);
    EXPECT_EQ(factory.IsTimeCodePresent(&present), S_OK);
    EXPECT_EQ(present, 0);
}

}  // namespace
}  // namespace tarn::kernel
