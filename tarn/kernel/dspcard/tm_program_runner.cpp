/*
 * Runs one program on one DSP through TMWrapper and keeps what is needed to take it down again.
 * Start loads the program, counts the runner, creates its server, registers the start event and
 * only then starts the DSP; a failure on the way undoes the steps already taken. Stop waits for
 * the program to end by itself, Halt does not, and both finish in Release. The runners share one
 * process-wide count, which decides when the C-runtime library is set up and shut down. TMWrapper
 * must stay loaded until a started runner has been stopped or destroyed.
 */
#include "tarn/kernel/dspcard/tm_program_runner.h"

#include <log4cxx/logger.h>

#include <mutex>

#include "platform/core/format.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"

namespace tarn::kernel {
namespace {

constexpr std::uint32_t kEventFlags = 2;
constexpr std::uint32_t kLoadAnywhere = 0xFFFFFFFF;
constexpr std::int32_t kOptions = 4;
// The two option values are alternatives, not bits added to each other: 10 does not contain the 4.
// The exit-event bit 0x10 is put on top of either one.
constexpr std::int32_t kConsoleOptions = 10;
constexpr std::int32_t kExitEventOption = 0x10;
constexpr std::int32_t kConsoleValue = 200;
// Must equal the number of entries BuildArguments returns, because Start passes this constant and
// not the vector's size.
constexpr int kArgumentCount = 12;

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.KernelHandler");
    return logger;
}

// The started runners; the C-runtime library lives while it is above 0. Its lock makes the
// first start's initialisation finish before a second runner counts on it.
std::mutex g_countLock;
LONG g_started = 0;

// A missing key, an unreadable value and 0 all mean no console. The registry is read at each
// start, so a change takes effect with the next one.
bool ConsoleWanted() {
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Debug");
    if (!key) return false;
    auto value = key.value.QueryDword(u"Console");
    return value && value.value != 0;
}

bool Signaled(platform::WaitResult result) {
    return result.status == platform::WaitStatus::Signaled;
}

}  // namespace

CTMProgramRunner::CTMProgramRunner(std::chrono::milliseconds startTimeout,
                                   std::chrono::milliseconds exitTimeout)
    : startTimeout_(startTimeout), exitTimeout_(exitTimeout) {}

CTMProgramRunner::~CTMProgramRunner() {
    // Nobody waits for the program's own end any more: it is stopped at once.
    Halt();
}

std::vector<std::string> CTMProgramRunner::BuildArguments(const TMProgramArguments& a) {
    // Modes 1 to 5 pass unchanged and any other becomes 6: 3 stays 3, while 0, -1 and 9 all give
    // 6.
    const LONG mode = a.processingMode >= 1 && a.processingMode <= 5 ? a.processingMode : 6;
    return {a.programPath,
            std::to_string(a.dspNumber),
            std::to_string(a.playbackTracks),
            std::to_string(a.recordTracks),
            std::to_string(a.valueE),
            std::to_string(mode),
            std::to_string(a.valueD),
            std::to_string(a.frameSize),
            std::to_string(a.valueF),
            std::to_string(a.valueG),
            std::to_string(a.valueH),
            a.secondFlag ? "1" : "0"};
}

tmcrtParameters CTMProgramRunner::BuildParameters(bool console, void* exitEvent,
                                                  ULONG dspNumber) {
    tmcrtParameters p{};
    // With an exit event this gives 4 | 0x10 = 0x14 without a console and 10 | 0x10 = 0x1A with
    // one.
    p.optionFlags = (console ? kConsoleOptions : kOptions) | (exitEvent ? kExitEventOption : 0);
    p.standardInput = 0;
    p.standardOutput = 1;
    p.standardError = 2;
    p.consoleValue = console ? kConsoleValue : 0;
    p.fixedValue = 1;
    p.exitEvent = exitEvent;
    p.dspNumber = static_cast<std::int32_t>(dspNumber);
    return p;
}

LONG CTMProgramRunner::StartedRunners() {
    std::lock_guard guard(g_countLock);
    return g_started;
}

int CTMProgramRunner::Start(const TMProgramArguments& a) {
    if (started_) return -1;
    started_ = true;
    // The handle is kept for stopping the DSP later. The runner neither opens nor closes it, so
    // the caller must keep it open until the runner has stopped.
    dsp_ = a.dsp;
    dspNumber_ = a.dspNumber;
    const bool console = ConsoleWanted();

    exitEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    // The record carries the exit event's address, so the event is created first and outlives the
    // server on every path.
    parameters_ = BuildParameters(console, exitEvent_.get(), a.dspNumber);

    // The system's narrow code page is UTF-8 here, as its file names are.
    const tmmanStatus load = TMWrapper::tmmanDSPLoad(dsp_, kLoadAnywhere, a.programPath.c_str());
    if (load != 0) {
        CMessage::Instance().Report(nullptr, platform::EVENTLOG_ERROR_TYPE, tarn::messages::kDspLoadError, TRUE, 1,
                                    platform::FormatW(u"0x%x", static_cast<unsigned>(load)));
        exitEvent_.reset();
        started_ = false;
        return -1;
    }

    {
        std::lock_guard guard(g_countLock);
        // Only the step from 0 to 1 initialises the library, and here 0 means failure. The count
        // is then taken back, so the next start tries the initialisation again.
        if (++g_started == 1 && TMWrapper::cruntimeInit(0, 0, 0, 0) == 0) {
            --g_started;
            exitEvent_.reset();
            started_ = false;
            return -1;
        }
    }

    // The pointers in argv lead into these strings, so the vector must stay unchanged until the
    // server is created. The closing null is a 13th entry that the count of 12 leaves out.
    std::vector<std::string> arguments = BuildArguments(a);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    bool dspStarted = false;
    // The C-runtime call reports success with 1, while the manager calls below report it with 0.
    if (TMWrapper::cruntimeCreate(dsp_, kArgumentCount, argv.data(), &parameters_, &server_) == 1) {
        startEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
        const std::string name = "E_TM_OK" + std::to_string(dspNumber_);
        // Registered before the DSP starts, so that an early announcement is not missed. For DSP 1
        // the name is "E_TM_OK1".
        if (TMWrapper::tmmanEventCreate(dsp_, name.c_str(), startEvent_.get(), kEventFlags,
                                        &startEventHandle_) == 0) {
            dspStarted = TMWrapper::tmmanDSPStart(dsp_) == 0;
            if (dspStarted && Signaled(platform::WaitOne(*startEvent_, startTimeout_))) return 0;
        } else {
            // A zero handle makes ReleaseStartEvent skip the destroy call for an event that was
            // never registered.
            startEventHandle_ = 0;
        }
        if (dspStarted) {
            LOG4CXX_ERROR(Logger(), "DSP " << dspNumber_ << ": the program did not start in time");
        }
    } else {
        server_ = 0;
    }

    // Leave nothing behind, so that a later start may try again: a program that runs without
    // having announced itself is stopped with its DSP.
    ReleaseStartEvent();
    if (dspStarted) TMWrapper::tmmanDSPStop(dsp_);
    // The server goes before the count is lowered, since lowering it to 0 shuts down the library
    // that destroys servers.
    DestroyServer();
    LowerCount();
    exitEvent_.reset();
    started_ = false;
    return -1;
}

int CTMProgramRunner::Stop() {
    if (!started_) return -1;
    ReleaseStartEvent();

    // This can block for the whole exit timeout, 10 seconds by default.
    const bool ended = Signaled(platform::WaitOne(*exitEvent_, exitTimeout_));
    if (!ended) {
        // A program that does not end is stopped all the same: its server must not outlive the
        // runner, nor the C-runtime library its last user.
        LOG4CXX_ERROR(Logger(), "DSP " << dspNumber_ << ": the program did not end in time");
        platform::DebugOutput(platform::FormatW(u"DSP %u: the program did not end in time\n",
                                                static_cast<unsigned>(dspNumber_)));
    }
    Release();
    // Even with -1 the runner is fully released here and can be started again.
    return ended ? 0 : -1;
}

int CTMProgramRunner::Halt() {
    if (!started_) return -1;
    ReleaseStartEvent();
    Release();
    return 0;
}

void CTMProgramRunner::Release() {
    // Stopping the DSP ends its program; the manager answers once it has halted.
    TMWrapper::tmmanDSPStop(dsp_);
    DestroyServer();
    exitEvent_.reset();
    LowerCount();
    started_ = false;
}

void CTMProgramRunner::ReleaseStartEvent() {
    // The manager was given the event's address, so its registration ends before the event is
    // deleted. A second call finds a zero handle and does nothing.
    if (startEventHandle_ != 0) TMWrapper::tmmanEventDestroy(startEventHandle_);
    startEventHandle_ = 0;
    startEvent_.reset();
}

void CTMProgramRunner::DestroyServer() {
    if (server_ == 0) return;
    std::uint32_t status = 0;
    if (TMWrapper::cruntimeDestroy(server_, &status) == 0) {
        const std::u16string text = platform::FormatW(u"cruntimeDestroy returned error 0x%x",
                                                      static_cast<unsigned>(status));
        platform::DebugOutput(text);
        platform::ShowMessageBox(nullptr, text, u"Tarn Error", platform::MB_OK);
    }
    // Cleared after a failed destroy too, so the same server is not destroyed twice.
    server_ = 0;
}

void CTMProgramRunner::LowerCount() {
    std::lock_guard guard(g_countLock);
    // With two runners the first to stop takes the count from 2 to 1 and the library stays; the
    // second reaches 0 and shuts it down. The lock is held throughout, so a start cannot
    // initialise in the middle of it.
    if (g_started > 0 && --g_started == 0) TMWrapper::cruntimeExit();
}

}  // namespace tarn::kernel
