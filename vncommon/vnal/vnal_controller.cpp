/*
 * Carries commands between the host and a target process through mailboxes in shared memory, each
 * direction with a "go" and a "done" event. The host fills its mailbox, sets go and waits for
 * done, one request at a time under a lock. In full duplex a second mailbox serves the target's
 * own requests, answered by a thread that runs until the target quits or the channel closes. Start
 * builds everything or nothing, and every way out ends in CloseAll.
 */
#include "vncommon/vnal/vnal_controller.h"

#include <cstring>
#include <string>

#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/rtx/objects.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_print.h"

namespace {

// The target opens the objects by these same base names, so a change here must be made on both
// sides.
constexpr char16_t kSharedMemoryName[] = u"VNAL_SM_Controller";
constexpr char16_t kH2TGoName[] = u"VNAL_E_H2T_GO_Controller";
constexpr char16_t kH2TDoneName[] = u"VNAL_E_H2T_DONE_Controller";
constexpr char16_t kT2HGoName[] = u"VNAL_E_T2H_GO_Controller";
constexpr char16_t kT2HDoneName[] = u"VNAL_E_T2H_DONE_Controller";

constexpr DWORD kMailboxSize = sizeof(VNAL_ControllerMailbox);

// Whether the machine reserves a fixed non-paged pool, which starves shared memory.
bool NonPagedPoolIsSet() {
    const auto key = platform::RegistryKey::LocalMachine().Open(
        u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    // A missing key or value counts as not set.
    if (!key) return false;
    const auto value = key.value.QueryDword(u"NonPagedPoolSize");
    return value && value.value != 0;
}

}  // namespace

// Keeps the channels of different instances apart: VNAL_SM_Controller with instance 2 becomes
// VNAL_SM_Controller_2.
std::u16string VNAL_ControllerObjectName(const char16_t* base, DWORD instance) {
    std::u16string name(base);
    name += u'_';
    for (char c : std::to_string(instance)) name += static_cast<char16_t>(c);
    return name;
}

CVNAL_RTXFullDuplexController::CVNAL_RTXFullDuplexController(bool fullDuplex, DWORD instance,
                                                             DWORD parameter)
    : m_bFullDuplex(fullDuplex), m_instance(instance), m_parameter(parameter) {}

// Sends no quit to the target; that takes Stop with sendQuit set.
CVNAL_RTXFullDuplexController::~CVNAL_RTXFullDuplexController() { CloseAll(); }

bool CVNAL_RTXFullDuplexController::Start() {
    if (IsStarted()) return false;
    if (!CreateSharedMemory() || !CreateEvents()) {
        CloseAll();
        return false;
    }
    // A target already running may hold a request or an answer of a host that died in the
    // middle of an exchange: neither is anyone's now.
    m_hH2TGo->Reset();
    m_hH2TDone->Reset();
    if (m_bFullDuplex) {
        // Made before the thread, which waits on it from its first loop. Manual-reset, so it stays
        // set once leaving is asked for.
        m_hLeave = std::make_unique<platform::Event>(platform::ResetMode::Manual);
        // Started last, because ThreadProc uses the second mailbox and its events without checking
        // them.
        m_hThread = platform::Thread::Start([this] { return ThreadProc(); },
                                            platform::ThreadOptions().Name("VNAL controller"));
        if (!m_hThread) {
            CloseAll();
            return false;
        }
    }
    return true;
}

bool CVNAL_RTXFullDuplexController::CreateSharedMemory() {
    const DWORD size = m_bFullDuplex ? 2 * kMailboxSize : kMailboxSize;
    const std::u16string name = VNAL_ControllerObjectName(kSharedMemoryName, m_instance);
    void* location = nullptr;
    m_hSharedMemory = platform::rtx::RtCreateSharedMemoryW(platform::rtx::PAGE_READWRITE, 0, size,
                                                           name.c_str(), &location);
    if (!m_hSharedMemory) {
        VNAL_DebugPrintfW(u"RtCreateSharedMemory %d %s failed\n", static_cast<int>(size), name.c_str());
        std::u16string text = u"Tessel: Controller memory error\n";
        if (NonPagedPoolIsSet()) {
            text += u"The following key should be set to zero:\n"
                    u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\"
                    u"Memory Management:NonPagedPoolSize\n";
        }
        platform::ShowMessageBox(nullptr, text, u"Tarn", platform::MB_OK | platform::MB_ICONERROR);
        return false;
    }
    // Not cleared: new memory is zeroed, and a target already running may be reading it (a
    // mailbox of zeros is the quit command).
    m_pH2T = static_cast<VNAL_ControllerMailbox*>(location);
    // The target's mailbox follows the host's directly; the target computes the same address.
    if (m_bFullDuplex) m_pT2H = m_pH2T + 1;
    return true;
}

bool CVNAL_RTXFullDuplexController::CreateEvents() {
    auto create = [this](const char16_t* base) {
        const std::u16string name = VNAL_ControllerObjectName(base, m_instance);
        // Auto-reset and not signaled at first, so each Set releases one wait.
        return platform::rtx::RtCreateEventW(FALSE, FALSE, name.c_str());
    };
    m_hH2TGo = create(kH2TGoName);
    m_hH2TDone = create(kH2TDoneName);
    if (m_bFullDuplex) {
        m_hT2HGo = create(kT2HGoName);
        m_hT2HDone = create(kT2HDoneName);
    }
    // New at each start, so an end nobody waited for is not taken for the end of the next run.
    m_hTerminated = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    return m_hH2TGo && m_hH2TDone && (!m_bFullDuplex || (m_hT2HGo && m_hT2HDone));
}

// Sends one request and waits for its answer. The flag answered is separate from the result
// because E_FAIL may come from the target itself as well as from a closed channel or a time-out.
HRESULT CVNAL_RTXFullDuplexController::Exchange(DWORD type, DWORD subType, DWORD arg1, DWORD arg2,
                                                DWORD arg3, const void* input, DWORD inputLength,
                                                void* output, DWORD outputLength,
                                                bool* answered) {
    *answered = false;
    // Checked before anything is written, so an oversized request leaves the mailbox alone.
    if (inputLength > VNAL_CONTROLLER_PAYLOAD_SIZE || outputLength > VNAL_CONTROLLER_PAYLOAD_SIZE) {
        return VNAL_CONTROLLER_BAD_LENGTH;
    }
    CVNAL_ScopedLock lock(m_requestLock);
    // Checked under the lock, because CloseAll clears these under the same lock.
    if (m_pH2T == nullptr || !m_hH2TGo || !m_hH2TDone) return E_FAIL;
    VNAL_ControllerMailbox* const mailbox = m_pH2T;
    mailbox->type = type;
    mailbox->subType = subType;
    mailbox->arg1 = arg1;
    mailbox->arg2 = arg2;
    mailbox->arg3 = arg3;
    // A target that answers without setting a result is thus reported as failed.
    mailbox->result = E_FAIL;
    if (input != nullptr && inputLength != 0) std::memcpy(mailbox->payload, input, inputLength);
    // The late answer to a request that timed out must not pass for this one's.
    m_hH2TDone->Reset();
    // Set only after the mailbox is complete, since the target may read it at once.
    m_hH2TGo->Set();
    // The lock stays held while waiting, so other senders queue behind a slow target for up to the
    // time-out.
    const platform::WaitResult wait = platform::WaitOne(*m_hH2TDone, m_requestTimeout);
    if (wait.status != platform::WaitStatus::Signaled) {
        VNAL_DebugPrintf("VNAL controller %u: command %u.%u not answered (%s)\n", m_instance, type,
                         subType, wait.status == platform::WaitStatus::Timeout ? "time-out" : "wait failed");
        return E_FAIL;
    }
    *answered = true;
    const HRESULT result = mailbox->result;
    // Copied before the lock is released, as the next request overwrites the payload. This happens
    // whatever the result says, and copies the full outputLength however much the target wrote.
    if (output != nullptr && outputLength != 0) std::memcpy(output, mailbox->payload, outputLength);
    return result;
}

// For callers that need no answered flag; they cannot tell a time-out from a target's own E_FAIL.
HRESULT CVNAL_RTXFullDuplexController::ExchangeCommand(DWORD type, DWORD subType, DWORD arg1,
                                                       DWORD arg2, DWORD arg3, const void* input,
                                                       DWORD inputLength, void* output,
                                                       DWORD outputLength) {
    bool answered = false;
    return Exchange(type, subType, arg1, arg2, arg3, input, inputLength, output, outputLength,
                    &answered);
}

HRESULT CVNAL_RTXFullDuplexController::SendCommand(DWORD type, DWORD subType, const void* input,
                                                   DWORD inputLength, void* output,
                                                   DWORD outputLength) {
    return ExchangeCommand(type, subType, 0, 0, 0, input, inputLength, output, outputLength);
}

HRESULT CVNAL_RTXFullDuplexController::SendCommandArg(DWORD type, DWORD subType, DWORD arg,
                                                      const void* input, DWORD inputLength,
                                                      void* output, DWORD outputLength) {
    return ExchangeCommand(type, subType, arg, 0, 0, input, inputLength, output, outputLength);
}

// False at once if the channel was never started. A successful wait uses up the signal, so a
// second call does not see the same end again.
bool CVNAL_RTXFullDuplexController::WaitForTermination(std::chrono::milliseconds timeout) {
    if (!m_hTerminated) return false;
    return platform::WaitOne(*m_hTerminated, timeout).status == platform::WaitStatus::Signaled;
}

// Returns whether the target quit in good order; the channel is closed either way. Without
// sendQuit, or when not started, there is nothing to fail and the result is true.
bool CVNAL_RTXFullDuplexController::Stop(bool sendQuit) {
    bool ok = true;
    if (sendQuit && IsStarted()) {
        bool answered = false;
        Exchange(VNAL_CONTROLLER_QUIT, 0, 0, 0, 0, nullptr, 0, nullptr, 0, &answered);
        // Judged by whether an answer came, not by the result in it.
        if (!answered) {
            ok = false;
        } else if (m_bFullDuplex && !WaitForTermination(m_requestTimeout)) {
            // Only the serving thread, answering the target's own quit, ends the exchange; a
            // half-duplex channel has no such thread and stops once its quit is answered.
            VNAL_DebugPrintf("VNAL controller %u: the target did not quit\n", m_instance);
            ok = false;
        }
    }
    CloseAll();
    return ok;
}

DWORD CVNAL_RTXFullDuplexController::ThreadProc() {
    OnThreadStart();
    for (;;) {
        // Index 0 is a request from the target, index 1 the call to leave from CloseAll.
        const platform::WaitResult wait = platform::WaitAny({m_hT2HGo.get(), m_hLeave.get()});
        if (wait.status != platform::WaitStatus::Signaled) {
            // A failed wait fails again at once: leave instead of spinning.
            VNAL_DebugPrintf("RtWaitForSingleObject error\n");
            break;
        }
        if (wait.index == 1) break;
        // Copied first: once done is set, the target may write its next request over the mailbox.
        const DWORD type = m_pT2H->type;
        // Preset to success, the reverse of Exchange, so the target's quit is answered with S_OK
        // although ProcessMessage never sees it.
        m_pT2H->result = 0;
        if (type != VNAL_CONTROLLER_QUIT) ProcessMessage(m_pT2H);
        m_hT2HDone->Set();
        if (type == VNAL_CONTROLLER_QUIT) break;
    }
    OnThreadEnd();
    // Set after OnThreadEnd, so whoever waited knows that hook has finished. It is set after every
    // exit from the loop, so it does not prove that the target quit.
    m_hTerminated->Set();
    return 0;
}

void CVNAL_RTXFullDuplexController::CloseAll() {
    // The serving thread first, outside the request lock: its ProcessMessage may send
    // requests of its own.
    if (m_hThread) {
        // Wakes the thread if it is waiting; a message in progress is finished first, and Join
        // waits for that.
        if (m_hLeave) m_hLeave->Set();
        if (!m_hThread->Join()) m_hThread->Detach();
        m_hThread.reset();
    }
    // Waits for a request in progress to end before its mailbox is taken away.
    CVNAL_ScopedLock lock(m_requestLock);
    m_hSharedMemory.reset();
    // The null pointer makes a later Exchange return E_FAIL.
    m_pH2T = nullptr;
    m_pT2H = nullptr;
    m_hH2TGo.reset();
    m_hH2TDone.reset();
    m_hT2HGo.reset();
    m_hT2HDone.reset();
    // m_hTerminated is kept, so WaitForTermination can still be called after closing.
    m_hLeave.reset();
}
