#pragma once
// The host end of a command channel to a real-time process: a host-to-target mailbox that the
// host fills and waits on and, in full-duplex mode, a target-to-host mailbox that a host thread
// serves. Object names carry an instance number, so several channels can exist at once:
//   "VNAL_SM_Controller_<n>"          4144 bytes (full duplex: H2T at 0, T2H at 2072) or 2072
//   "VNAL_E_H2T_GO_Controller_<n>", "VNAL_E_H2T_DONE_Controller_<n>"
//   "VNAL_E_T2H_GO_Controller_<n>", "VNAL_E_T2H_DONE_Controller_<n>" (full duplex only)
//
// Every wait on the target is bounded (RequestTimeout), so a target that died never holds the
// host, nor the request lock, for longer than that.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "vncommon/vnal/vnal_synchronization.h"

inline constexpr DWORD VNAL_CONTROLLER_PAYLOAD_SIZE = 2048;

struct VNAL_ControllerMailbox {
    DWORD type;
    DWORD subType;
    DWORD arg1;
    DWORD arg2;
    DWORD arg3;
    HRESULT result;
    BYTE payload[VNAL_CONTROLLER_PAYLOAD_SIZE];
};
static_assert(sizeof(VNAL_ControllerMailbox) == 2072);
static_assert(offsetof(VNAL_ControllerMailbox, type) == 0);
static_assert(offsetof(VNAL_ControllerMailbox, subType) == 4);
static_assert(offsetof(VNAL_ControllerMailbox, arg1) == 8);
static_assert(offsetof(VNAL_ControllerMailbox, arg2) == 12);
static_assert(offsetof(VNAL_ControllerMailbox, arg3) == 16);
static_assert(offsetof(VNAL_ControllerMailbox, result) == 20);
static_assert(offsetof(VNAL_ControllerMailbox, payload) == 24);

inline constexpr DWORD VNAL_CONTROLLER_QUIT = 0;
// ExchangeCommand's answer for a length above the payload size.
inline constexpr HRESULT VNAL_CONTROLLER_BAD_LENGTH = -1;

// "<base>_<instance>", the name of each object of instance `instance`.
std::u16string VNAL_ControllerObjectName(const char16_t* base, DWORD instance);

class CVNAL_RTXFullDuplexController {
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};

    CVNAL_RTXFullDuplexController(bool fullDuplex, DWORD instance, DWORD parameter);
    // Closes everything without the quit exchange. A derived class whose ProcessMessage or
    // thread hooks use its own members calls Stop in its own destructor.
    virtual ~CVNAL_RTXFullDuplexController();
    CVNAL_RTXFullDuplexController(const CVNAL_RTXFullDuplexController&) = delete;
    CVNAL_RTXFullDuplexController& operator=(const CVNAL_RTXFullDuplexController&) = delete;

    // Creates (or opens) the shared memory and events and, in full-duplex mode, starts the
    // serving thread.
    virtual bool Start();
    // With `sendQuit`, sends the quit command (type 0) and, in full-duplex mode, waits for the
    // target's own quit on the target-to-host mailbox; then ends the serving thread and closes
    // everything. False when the quit exchange failed or timed out (everything is closed all
    // the same).
    virtual bool Stop(bool sendQuit);
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    // Called on the serving thread for each target-to-host request but the quit; the mailbox's
    // result starts as 0.
    virtual void ProcessMessage(VNAL_ControllerMailbox* mailbox) { (void)mailbox; }

    // One request and its answer, serialised with every other. VNAL_CONTROLLER_BAD_LENGTH for a
    // length above 2048; E_FAIL when the channel is not started or the target does not answer
    // in time; otherwise the target's result, with up to outputLength payload bytes copied out.
    HRESULT ExchangeCommand(DWORD type, DWORD subType, DWORD arg1, DWORD arg2, DWORD arg3,
                            const void* input, DWORD inputLength, void* output,
                            DWORD outputLength);
    HRESULT SendCommand(DWORD type, DWORD subType, const void* input = nullptr,
                        DWORD inputLength = 0, void* output = nullptr, DWORD outputLength = 0);
    HRESULT SendCommandArg(DWORD type, DWORD subType, DWORD arg, const void* input = nullptr,
                           DWORD inputLength = 0, void* output = nullptr,
                           DWORD outputLength = 0);

    // Waits for the serving thread to have answered the target's quit. False on time-out.
    bool WaitForTermination(std::chrono::milliseconds timeout);

    // How long a request, and the quit exchange, may wait for the target.
    void SetRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    std::chrono::milliseconds RequestTimeout() const { return m_requestTimeout; }

    bool IsFullDuplex() const { return m_bFullDuplex; }
    DWORD Instance() const { return m_instance; }
    DWORD Parameter() const { return m_parameter; }
    bool IsStarted() const { return m_hSharedMemory != nullptr; }

protected:
    bool CreateSharedMemory();
    bool CreateEvents();
    DWORD ThreadProc();

private:
    HRESULT Exchange(DWORD type, DWORD subType, DWORD arg1, DWORD arg2, DWORD arg3,
                     const void* input, DWORD inputLength, void* output, DWORD outputLength,
                     bool* answered);
    // Ends the serving thread (not from the thread itself) and closes every object.
    void CloseAll();

    const bool m_bFullDuplex;
    const DWORD m_instance;
    const DWORD m_parameter;
    std::unique_ptr<platform::SharedMemory> m_hSharedMemory;
    VNAL_ControllerMailbox* m_pH2T = nullptr;
    std::unique_ptr<platform::NamedEvent> m_hH2TGo;
    std::unique_ptr<platform::NamedEvent> m_hH2TDone;
    VNAL_ControllerMailbox* m_pT2H = nullptr;
    std::unique_ptr<platform::NamedEvent> m_hT2HGo;
    std::unique_ptr<platform::NamedEvent> m_hT2HDone;
    std::unique_ptr<platform::Thread> m_hThread;
    std::unique_ptr<platform::Event> m_hTerminated;
    // Ends the serving thread when the target never sends its quit.
    std::unique_ptr<platform::Event> m_hLeave;
    CVNAL_CriticalSection m_requestLock;
    std::chrono::milliseconds m_requestTimeout = kDefaultRequestTimeout;
};
