/*
 * Plays the boards behind the manager libraries. The functions in kTable serve the libraries'
 * calls through g_state, while the machine's methods let a test inject faults, act as the card and
 * inspect the result. A library call first passes Enter, which may delay it or replace its answer,
 * and then works on the shared state, for the most part under its one lock. Starting a DSP runs a
 * thread that sets the host's ready event and waits for a stop or an end; stopping joins it and
 * resets the board. Install publishes the state before the tables, and the destructor withdraws
 * them in reverse.
 */
#include "platform/devices/dspcard/trimedia_machine.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/devices/device/device.h"
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/sync/event.h"

namespace platform::devices::dspcard {
namespace {

// Faults sit in an array indexed by the entry's enum value, so Count must stay above every other
// enumerator.
constexpr std::size_t kEntries = static_cast<std::size_t>(TriMediaEntry::Count);
// Flags of the parameter record: the server sets the exit event when the program ends.
constexpr std::int32_t kExitEventFlag = 0x10;

// A driver that answers no request: the boards' drivers grow their requests with the driver
// interface that uses them.
class SilentDriver final : public SimulatedDevice {
public:
    DWORD IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD& returned) override {
        returned = 0;
        return ERROR_INVALID_FUNCTION;
    }
};

// Install registers the driver under this name and DspGetTMOndDriverName reports it, so both must
// use this function. An empty setup name gives "TMOnd0" for DSP 0.
std::string DriverDeviceName(const BoardSetup& setup, std::size_t dsp) {
    return setup.driverName.empty() ? "TMOnd" + std::to_string(dsp) : setup.driverName;
}

std::u16string ModelName(BoardModel model) {
    switch (model) {
        case BoardModel::PNX1300: return u"PNX1300";
        case BoardModel::PNX1500: return u"PNX1500";
        case BoardModel::PNX1700: return u"PNX1700";
    }
    // Reached only for a value outside the enumerators.
    return u"PNX1500";
}

// A nonzero id in the setup wins. Otherwise the model's number fills the upper 16 bits above
// 0x1131: 100 for PNX1500 gives 0x00641131.
std::uint32_t SubsystemId(const BoardSetup& setup) {
    if (setup.subsystemId != 0) return setup.subsystemId;
    switch (setup.model) {
        case BoardModel::PNX1300: return (80u << 16) | 0x1131;
        case BoardModel::PNX1500: return (100u << 16) | 0x1131;
        case BoardModel::PNX1700: return (105u << 16) | 0x1131;
    }
    return 0;
}

// Zero counts as not set. The default windows lie one stride apart, so boards left at the default
// never share an address.
std::uint32_t RegisterPhysical(const BoardSetup& setup, std::size_t dsp) {
    return setup.registerPhysical != 0
               ? setup.registerPhysical
               : kRegisterWindowBase + static_cast<std::uint32_t>(dsp) * kRegisterWindowStride;
}

constexpr std::uint32_t kRegisterWindowLength = kRegisterWindowStride;

// Bits a register is made to show after a host write. Clear is applied last, so a bit in both
// masks ends up 0.
struct RegisterBits {
    std::uint32_t set = 0;
    std::uint32_t clear = 0;
};

// One named event used in two directions: the card sets the host's event object, and the host's
// signals to the card are counted in cardSignals. The host object is borrowed, so it must stay
// alive while the event exists.
struct CardEvent {
    platform::Event* host = nullptr;
    std::uint32_t cardSignals = 0;
    tmmanHandle handle = 0;
};

// The bytes are on the heap, so moving this record into the board's map leaves the pointer already
// given to the host valid.
struct CardBlockData {
    std::unique_ptr<std::byte[]> data;
    std::uint32_t size = 0;
    tmmanHandle handle = 0;
};

// Everything known about one board. The vector of boards keeps its size after Install, which lets
// the program threads and StopProgram hold references to an element while the lock is released.
struct Board {
    BoardSetup setup;
    std::uint32_t opens = 0;
    std::uint32_t status = kDspStatusReset;
    std::string program;
    bool silent = false;
    std::uint32_t starts = 0;
    std::uint32_t stops = 0;
    std::thread thread;
    bool running = false;
    // Two ways out of the program: stopRequested is a stop from outside, endRequested is the
    // program finishing by itself. Only the second sets the servers' exit events.
    bool stopRequested = false;
    bool endRequested = false;
    // The program thread has returned (and told its server's host when the program ended).
    bool returned = false;
    // Blocks and events survive a stop and a close; only their own destroy calls remove them.
    std::map<std::string, CardBlockData> blocks;
    std::map<std::string, CardEvent> events;
    std::vector<std::string> lastArguments;
    std::optional<tmcrtParameters> lastParameters;
    std::shared_ptr<DspDriver> cardDriver = std::make_shared<DspDriver>();
    std::unique_ptr<DeviceRegistration> driver;
    std::uint32_t registerPhysical = 0;
    std::map<std::uint32_t, std::uint32_t> registers;
    std::map<std::uint32_t, RegisterBits> forcedBits;
    std::vector<RegisterWrite> registerWrites;
};

// Holds a copy of the caller's parameters, so that record may go away, but the exit event it
// points to must live as long as the server.
struct Server {
    std::uint32_t dsp = 0;
    tmcrtParameters parameters{};
};

// With an answer set, the first skip calls pass untouched, then times calls get the answer; a
// negative times never runs out. The delay works independently of the answer.
struct Fault {
    std::optional<std::uint32_t> answer;
    int times = 0;
    int skip = 0;
    std::chrono::milliseconds delay{0};
};

}  // namespace

struct TriMediaMachine::State {
    mutable std::mutex lock;
    // Shared by program threads, EndProgram and WaitCardSignal, each waiting for something
    // different, so notifications must go to all waiters.
    std::condition_variable changed;
    std::vector<Board> boards;
    std::vector<std::unique_ptr<DeviceRegistration>> modelDevices;
    std::array<Fault, kEntries> faults;
    // Handles of blocks and events: which board and name.
    std::map<tmmanHandle, std::pair<std::uint32_t, std::string>> blockHandles;
    std::map<tmmanHandle, std::pair<std::uint32_t, std::string>> eventHandles;
    std::map<tmmanHandle, Server> servers;
    // Blocks, events and servers draw from one counter, so a handle of one kind is never valid as
    // another.
    tmmanHandle nextHandle = 0x1000;
    std::uint32_t runtimeInits = 0;
    std::uint32_t runtimeExits = 0;
    std::uint32_t serversDestroyed = 0;
    std::optional<std::uint32_t> dialogBoxValue;
    // A counter, not a flag: every waiter compares it with the value it saw at its start, so one
    // wake reaches them all and nobody has to reset it.
    std::uint64_t wakes = 0;

    // The injected answer of this call, after its delay.
    std::optional<std::uint32_t> Enter(TriMediaEntry entry) {
        std::chrono::milliseconds delay{0};
        std::optional<std::uint32_t> answer;
        {
            std::lock_guard guard(lock);
            Fault& f = faults[static_cast<std::size_t>(entry)];
            delay = f.delay;
            // With skip 2 and times 1, calls 1 and 2 pass, call 3 gets the answer and removes it,
            // and call 4 passes again.
            if (f.answer && f.skip > 0) {
                --f.skip;
            } else if (f.answer && f.times != 0) {
                answer = f.answer;
                if (f.times > 0 && --f.times == 0) f.answer.reset();
            }
        }
        // Sleeps after the lock is released, so a slow entry does not hold up the others. Calls
        // with no injected answer are delayed too.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return answer;
    }

    // A DSP handle is the board's index plus 1, which keeps 0 invalid: handle 2 is boards[1].
    // Opening twice yields the same handle, valid until it has been closed twice. The caller holds
    // the lock.
    Board* OpenBoard(tmmanHandle dsp) {
        if (dsp == 0 || dsp > boards.size()) return nullptr;
        Board& b = boards[dsp - 1];
        return b.opens > 0 ? &b : nullptr;
    }

    // Body of the program thread. It holds the lock throughout except while waiting, so its
    // changes to the board appear to others as one step.
    void RunProgram(std::uint32_t dsp) {
        std::unique_lock guard(lock);
        Board& b = boards[dsp];
        if (!b.silent) {
            // Looked up once, at the start: an event such as "E_TM_OK0" created after the program
            // has begun is not set by it.
            auto it = b.events.find("E_TM_OK" + std::to_string(dsp));
            if (it != b.events.end() && it->second.host != nullptr) it->second.host->Set();
        }
        // The condition is tested before sleeping, so a stop requested before the thread got this
        // far is not missed.
        changed.wait(guard, [&] { return b.stopRequested || b.endRequested; });
        // When both were requested the stop wins, and no exit event is set.
        if (!b.stopRequested) {
            // The program returned: its server tells the host.
            for (auto& [handle, server] : servers) {
                const auto& p = server.parameters;
                if (server.dsp == dsp && p.exitEvent != nullptr && (p.optionFlags & kExitEventFlag))
                    static_cast<platform::Event*>(p.exitEvent)->Set();
            }
        }
        b.returned = true;
        changed.notify_all();
    }

    // Stops the program thread of `b`; called without the lock.
    void StopProgram(Board& b) {
        std::thread thread;
        {
            std::lock_guard guard(lock);
            b.stopRequested = true;
            // The thread is moved out so that it can be joined without the lock. It needs the lock
            // to leave its wait, so joining while holding it would deadlock.
            thread = std::move(b.thread);
        }
        changed.notify_all();
        // A board that was never started has no thread; stopping it just resets the flags again.
        if (thread.joinable()) thread.join();
        std::lock_guard guard(lock);
        // Cleared only after the join: resetting stopRequested earlier could leave the thread
        // waiting for a request it never saw.
        b.running = false;
        b.stopRequested = false;
        b.endRequested = false;
        b.returned = false;
        b.status = kDspStatusReset;
    }
};

namespace {

// Guards the setting and clearing of g_state. Where both locks are needed this one is taken first,
// then the state's.
std::mutex g_installLock;
TriMediaMachine::State* g_state = nullptr;

// Valid only while a machine is installed, since it dereferences g_state without a test.
TriMediaMachine::State& S() {
    return *g_state;
}

tmmanStatus DspOpen(std::uint32_t dspNumber, tmmanHandle* dsp) {
    // As in the other entries, an injected answer comes before any argument check. An injected 0
    // therefore reports success although nothing was done and *dsp was not written.
    if (auto a = S().Enter(TriMediaEntry::DSPOpen)) return *a;
    if (dsp == nullptr) return kTmInvalidArgument;
    std::lock_guard guard(S().lock);
    if (dspNumber >= S().boards.size()) return kTmNoSuchDsp;
    ++S().boards[dspNumber].opens;
    *dsp = dspNumber + 1;
    return kTmOk;
}

// Only lowers the open count. A running program goes on, and after the last close its handle can
// no longer stop it.
tmmanStatus DspClose(tmmanHandle dsp) {
    if (auto a = S().Enter(TriMediaEntry::DSPClose)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    --b->opens;
    return kTmOk;
}

// The load address is ignored and the file is not read; its path is remembered so that DspStart
// has a program.
tmmanStatus DspLoad(tmmanHandle dsp, std::uint32_t, const char* path) {
    if (auto a = S().Enter(TriMediaEntry::DSPLoad)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    if (path == nullptr) return kTmInvalidArgument;
    if (b->status != kDspStatusReset) return kTmNotReset;
    std::error_code ec;
    // The overload with an error code does not throw, so a path that cannot be examined counts as
    // not found.
    if (!std::filesystem::is_regular_file(path, ec)) return kTmFileNotFound;
    b->program = path;
    return kTmOk;
}

tmmanStatus DspGetInfo(tmmanHandle dsp, tmmanDSPInfo* info) {
    if (auto a = S().Enter(TriMediaEntry::DSPGetInfo)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    if (info == nullptr) return kTmInvalidArgument;
    *info = {};
    // The same choice of address as in Install, so the host and the card driver agree on where
    // card memory lies.
    info->words[0] = b->setup.memoryPhysical != 0 ? b->setup.memoryPhysical : b->setup.cardPhysical;
    info->words[1] = kCardMemoryBase;
    info->words[2] = b->setup.cardMemorySize;
    info->words[3] = b->registerPhysical;
    info->words[4] = SubsystemId(b->setup);
    info->words[5] = b->setup.pciId;
    return kTmOk;
}

std::uint32_t ValidateAddressAndLength(const tmmanDSPInfo* info, std::uint32_t address,
                                       std::uint32_t length) {
    if (auto a = S().Enter(TriMediaEntry::ValidateAddressAndLength)) return *a;
    if (info == nullptr) return 0;
    // Sums are made in 64 bits so they cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010, not 0x10,
    // and fails the test. A range may end exactly at the end of card memory.
    const std::uint64_t start = info->words[1];
    const std::uint64_t end = start + info->words[2];
    return address >= start && std::uint64_t{address} + length <= end ? 1 : 0;
}

tmmanStatus DspGetStatus(tmmanHandle dsp, std::uint32_t* status) {
    if (auto a = S().Enter(TriMediaEntry::DSPGetStatus)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    if (status == nullptr) return kTmInvalidArgument;
    *status = b->status;
    return kTmOk;
}

tmmanStatus DspStart(tmmanHandle dsp) {
    if (auto a = S().Enter(TriMediaEntry::DSPStart)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    // Also protects b->thread: assigning to a std::thread that is still joinable terminates the
    // process. After EndProgram the status is still running, so the host must stop the DSP before
    // starting it again.
    if (b->status != kDspStatusReset) return kTmNotReset;
    if (b->program.empty()) return kTmNoProgram;
    b->status = kDspStatusRunning;
    b->running = true;
    b->returned = false;
    ++b->starts;
    const auto number = static_cast<std::uint32_t>(dsp - 1);
    // The new thread blocks on the lock in RunProgram until this function returns. The board
    // number is captured by value because it may outlive this frame.
    b->thread = std::thread([number] { S().RunProgram(number); });
    return kTmOk;
}

tmmanStatus DspStop(tmmanHandle dsp) {
    if (auto a = S().Enter(TriMediaEntry::DSPStop)) return *a;
    Board* b = nullptr;
    {
        std::lock_guard guard(S().lock);
        b = S().OpenBoard(dsp);
        if (b == nullptr) return kTmInvalidHandle;
        ++b->stops;
    }
    // Called after the guard's scope has closed, because StopProgram takes the same non-recursive
    // lock.
    S().StopProgram(*b);
    return kTmOk;
}

std::uint32_t DspGetNum() {
    if (auto a = S().Enter(TriMediaEntry::DSPGetNum)) return *a;
    std::lock_guard guard(S().lock);
    return static_cast<std::uint32_t>(S().boards.size());
}

tmmanStatus SharedMemoryCreate(tmmanHandle dsp, const char* name, std::uint32_t size,
                               void** host, tmmanHandle* block) {
    if (auto a = S().Enter(TriMediaEntry::SharedMemoryCreate)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    if (name == nullptr || size == 0 || host == nullptr || block == nullptr)
        return kTmInvalidArgument;
    if (b->blocks.count(name) != 0) return kTmNameInUse;
    CardBlockData data;
    // make_unique zeroes the bytes, so a new block reads as 0 until someone writes to it.
    data.data = std::make_unique<std::byte[]>(size);
    data.size = size;
    data.handle = S().nextHandle++;
    *host = data.data.get();
    *block = data.handle;
    // The handle leads back to board and name, which is all SharedMemoryDestroy has to find the
    // block by.
    S().blockHandles[data.handle] = {static_cast<std::uint32_t>(dsp - 1), name};
    b->blocks[name] = std::move(data);
    return kTmOk;
}

// Frees the memory, so the pointer the host received and any from CardBlock are dead afterwards. A
// second destroy finds no handle and is refused.
tmmanStatus SharedMemoryDestroy(tmmanHandle block) {
    if (auto a = S().Enter(TriMediaEntry::SharedMemoryDestroy)) return *a;
    std::lock_guard guard(S().lock);
    auto it = S().blockHandles.find(block);
    if (it == S().blockHandles.end()) return kTmInvalidHandle;
    S().boards[it->second.first].blocks.erase(it->second.second);
    S().blockHandles.erase(it);
    return kTmOk;
}

// The flags are ignored. A name can be bound once per board, while two boards may use the same
// one.
tmmanStatus EventCreate(tmmanHandle dsp, const char* name, void* hostEvent, std::uint32_t,
                        tmmanHandle* event) {
    if (auto a = S().Enter(TriMediaEntry::EventCreate)) return *a;
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr) return kTmInvalidHandle;
    if (name == nullptr || hostEvent == nullptr || event == nullptr) return kTmInvalidArgument;
    if (b->events.count(name) != 0) return kTmNameInUse;
    CardEvent e;
    e.host = static_cast<platform::Event*>(hostEvent);
    e.handle = S().nextHandle++;
    *event = e.handle;
    S().eventHandles[e.handle] = {static_cast<std::uint32_t>(dsp - 1), name};
    b->events[name] = e;
    return kTmOk;
}

tmmanStatus EventDestroy(tmmanHandle event) {
    if (auto a = S().Enter(TriMediaEntry::EventDestroy)) return *a;
    std::lock_guard guard(S().lock);
    auto it = S().eventHandles.find(event);
    if (it == S().eventHandles.end()) return kTmInvalidHandle;
    S().boards[it->second.first].events.erase(it->second.second);
    S().eventHandles.erase(it);
    return kTmOk;
}

tmmanStatus EventSignal(tmmanHandle event) {
    if (auto a = S().Enter(TriMediaEntry::EventSignal)) return *a;
    std::lock_guard guard(S().lock);
    auto it = S().eventHandles.find(event);
    if (it == S().eventHandles.end()) return kTmInvalidHandle;
    // Counted, so two signals sent before the card looks are both delivered. The host's own event
    // object is not touched.
    ++S().boards[it->second.first].events[it->second.second].cardSignals;
    S().changed.notify_all();
    return kTmOk;
}

tmmanStatus DspGetTMOndDriverName(std::uint32_t dspNumber, char* path, std::uint32_t size) {
    if (auto a = S().Enter(TriMediaEntry::DSPGetTMOndDriverName)) return *a;
    {
        std::lock_guard guard(S().lock);
        if (dspNumber >= S().boards.size()) return kTmNoSuchDsp;
    }
    if (path == nullptr) return kTmInvalidArgument;
    const std::string name = "\\\\.\\" + DriverDeviceName(S().boards[dspNumber].setup, dspNumber);
    // The terminating null needs room as well: a 10-character name is refused at size 10 and fits
    // at size 11.
    if (name.size() >= size) return kTmBufferTooSmall;
    std::memcpy(path, name.c_str(), name.size() + 1);
    return kTmOk;
}

tmmanStatus DisableDialogBox(std::uint32_t value) {
    if (auto a = S().Enter(TriMediaEntry::DisableDialogBox)) return *a;
    std::lock_guard guard(S().lock);
    S().dialogBoxValue = value;
    return kTmOk;
}

// The C-runtime entries answer 1 for success and 0 for failure, so an injected 0 is a failure
// here, unlike in the manager's entries.
std::int32_t CRuntimeInit(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    if (auto a = S().Enter(TriMediaEntry::CRuntimeInit)) return static_cast<std::int32_t>(*a);
    std::lock_guard guard(S().lock);
    ++S().runtimeInits;
    return 1;
}

void CRuntimeExit() {
    // There is no result to replace, so any injected answer simply makes the call go uncounted.
    if (S().Enter(TriMediaEntry::CRuntimeExit)) return;
    std::lock_guard guard(S().lock);
    ++S().runtimeExits;
}

std::int32_t CRuntimeCreate(tmmanHandle dsp, std::int32_t argc, char** argv,
                            tmcrtParameters* parameters, tmmanHandle* server) {
    if (auto a = S().Enter(TriMediaEntry::CRuntimeCreate)) return static_cast<std::int32_t>(*a);
    std::lock_guard guard(S().lock);
    Board* b = S().OpenBoard(dsp);
    if (b == nullptr || argc < 0 || (argc > 0 && argv == nullptr) || parameters == nullptr ||
        server == nullptr)
        return 0;
    // Collected in a local list first, so a call refused for a bad argument leaves the board's
    // last recorded arguments unchanged.
    std::vector<std::string> arguments;
    for (std::int32_t i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) return 0;
        arguments.emplace_back(argv[i]);
    }
    // The list ends with a null entry.
    if (argv != nullptr && argv[argc] != nullptr) return 0;
    b->lastArguments = std::move(arguments);
    b->lastParameters = *parameters;
    Server s;
    s.dsp = static_cast<std::uint32_t>(dsp - 1);
    s.parameters = *parameters;
    *server = S().nextHandle++;
    S().servers[*server] = s;
    return 1;
}

std::int32_t CRuntimeDestroy(tmmanHandle server, std::uint32_t* status) {
    // The injected answer goes to status, and the server stays registered, so a later call can
    // still destroy it.
    if (auto a = S().Enter(TriMediaEntry::CRuntimeDestroy)) {
        if (status != nullptr) *status = *a;
        return 0;
    }
    std::lock_guard guard(S().lock);
    if (S().servers.erase(server) == 0) {
        if (status != nullptr) *status = kTmInvalidHandle;
        return 0;
    }
    ++S().serversDestroyed;
    if (status != nullptr) *status = 0;
    return 1;
}

// The window of the board at `physical`, for a register inside it; null otherwise.
Board* RegisterBoard(std::uint32_t physical, std::uint32_t offset) {
    // Callers hold both locks. The last register accepted is at the window's length minus 4. If
    // boards share an address, the first one answers.
    if (g_state == nullptr || offset % 4 != 0 || offset >= kRegisterWindowLength) return nullptr;
    for (Board& b : S().boards)
        if (b.registerPhysical == physical) return &b;
    return nullptr;
}

int ReadRegister(std::uint32_t physical, std::uint32_t offset, std::uint32_t* value) {
    // Held for the whole call so that g_state cannot be cleared while the register is read.
    std::lock_guard install(g_installLock);
    if (g_state == nullptr || value == nullptr) return 0;
    std::lock_guard guard(S().lock);
    Board* b = RegisterBoard(physical, offset);
    if (b == nullptr) return 0;
    // A register nobody has written reads as 0 and still counts as present, so the call answers 1.
    auto it = b->registers.find(offset);
    *value = it == b->registers.end() ? 0 : it->second;
    return 1;
}

int WriteRegister(std::uint32_t physical, std::uint32_t offset, std::uint32_t value) {
    std::lock_guard install(g_installLock);
    if (g_state == nullptr) return 0;
    std::lock_guard guard(S().lock);
    Board* b = RegisterBoard(physical, offset);
    if (b == nullptr) return 0;
    // The log keeps the value as the host wrote it, before any forced bits are applied.
    b->registerWrites.push_back({offset, value});
    const RegisterBits bits = b->forcedBits[offset];
    // Writing 0x0F with set 0x30 and clear 0x01 gives 0x3F, then 0x3E. Offsets without forced bits
    // have both masks 0 and store the value unchanged.
    b->registers[offset] = (value | bits.set) & ~bits.clear;
    return 1;
}

constexpr TarnRegisterWindowTable kRegisterTable = {ReadRegister, WriteRegister};

// Filled by position, so the order must match the fields of TriMediaEntryTable; entries with the
// same signature could be swapped without a compile error.
constexpr TriMediaEntryTable kTable = {
    DspOpen,         DspClose,        DspLoad,          DspGetInfo,
    ValidateAddressAndLength,         DspGetStatus,     DspStart,
    DspStop,         DspGetNum,       SharedMemoryCreate, SharedMemoryDestroy,
    EventCreate,     EventDestroy,    EventSignal,      DspGetTMOndDriverName,
    DisableDialogBox, CRuntimeInit,   CRuntimeExit,     CRuntimeCreate,
    CRuntimeDestroy,
};

std::shared_ptr<SimulatedDevice> NewDriver() {
    return std::make_shared<SilentDriver>();
}

}  // namespace

// At most one machine exists per process. Null is returned when one is already installed or when a
// device cannot be registered.
std::unique_ptr<TriMediaMachine> TriMediaMachine::Install(std::vector<BoardSetup> boards) {
    std::lock_guard install(g_installLock);
    if (g_state != nullptr) return nullptr;
    std::unique_ptr<TriMediaMachine> machine(new TriMediaMachine);
    machine->state_ = std::make_unique<State>();
    State& s = *machine->state_;
    s.boards.resize(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        s.boards[i].setup = boards[i];
        s.boards[i].registerPhysical = RegisterPhysical(boards[i], i);
        std::shared_ptr<DspDriver> cardDriver = s.boards[i].cardDriver;
        const std::uint32_t memory =
            boards[i].memoryPhysical != 0 ? boards[i].memoryPhysical : boards[i].cardPhysical;
        cardDriver->SetCardMemory(memory, kCardMemoryBase, boards[i].cardMemorySize);
        // The lambda holds its own share of the card driver, so the device can still supply it
        // while the registration lives.
        s.boards[i].driver = RegisterDevice(platform::W(DriverDeviceName(boards[i], i)),
                                            [cardDriver] { return cardDriver; });
        if (!s.boards[i].driver) {
            // Drops the registrations made so far. It also makes the destructor return at once;
            // otherwise it would lock g_installLock, which this function still holds.
            machine->state_.reset();
            return nullptr;
        }
    }
    // One device per model, however many boards have it: two PNX1500 boards register the name
    // once.
    for (BoardModel model : {BoardModel::PNX1300, BoardModel::PNX1500, BoardModel::PNX1700}) {
        bool present = false;
        for (const auto& b : boards) present = present || b.model == model;
        if (!present) continue;
        auto device = RegisterDevice(ModelName(model), NewDriver);
        if (!device) {
            machine->state_.reset();
            return nullptr;
        }
        s.modelDevices.push_back(std::move(device));
    }
    // Set before the tables are attached, because an entry reached through them dereferences it
    // straight away.
    g_state = &s;
    TarnTriMediaAttach(&kTable);
    TarnRegisterWindowsAttach(&kRegisterTable);
    return machine;
}

TriMediaMachine::~TriMediaMachine() {
    if (!state_) return;  // never installed
    {
        std::lock_guard install(g_installLock);
        // Withdrawn first, so calls that begin from here on find no machine while the programs are
        // being stopped.
        TarnTriMediaAttach(nullptr);
        TarnRegisterWindowsAttach(nullptr);
    }
    for (Board& b : state_->boards) {
        // Runs before g_state is cleared because a program thread reaches its state through S().
        state_->StopProgram(b);
        b.cardDriver->Halt();
    }
    std::lock_guard install(g_installLock);
    g_state = nullptr;
}

// The driver stays owned by the machine, so the pointer must not be used after the machine is
// destroyed.
DspDriver* TriMediaMachine::Driver(std::uint32_t dsp) const {
    std::lock_guard guard(state_->lock);
    return dsp < state_->boards.size() ? state_->boards[dsp].cardDriver.get() : nullptr;
}

DeviceRegistration* TriMediaMachine::DriverDevice(std::uint32_t dsp) const {
    std::lock_guard guard(state_->lock);
    return dsp < state_->boards.size() ? state_->boards[dsp].driver.get() : nullptr;
}

std::uint32_t TriMediaMachine::OpenHandles(std::uint32_t dsp) const {
    std::lock_guard guard(state_->lock);
    return dsp < state_->boards.size() ? state_->boards[dsp].opens : 0;
}

// The card's side of a register: forced bits are not applied and the write is not logged.
void TriMediaMachine::SetRegister(std::uint32_t dsp, std::uint32_t offset, std::uint32_t value) {
    std::lock_guard guard(state_->lock);
    if (dsp < state_->boards.size()) state_->boards[dsp].registers[offset] = value;
}

std::uint32_t TriMediaMachine::Register(std::uint32_t dsp, std::uint32_t offset) const {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return 0;
    const auto& registers = state_->boards[dsp].registers;
    auto it = registers.find(offset);
    return it == registers.end() ? 0 : it->second;
}

// Hands over the logged writes, oldest first, and empties the log, so the next call returns only
// newer ones.
std::vector<RegisterWrite> TriMediaMachine::TakeRegisterWrites(std::uint32_t dsp) {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return {};
    return std::exchange(state_->boards[dsp].registerWrites, {});
}

// Takes effect at the next host write; the stored value does not change now. New masks replace the
// old ones, and two zeros cancel them.
void TriMediaMachine::ForceRegisterBits(std::uint32_t dsp, std::uint32_t offset, std::uint32_t set,
                                        std::uint32_t clear) {
    std::lock_guard guard(state_->lock);
    if (dsp < state_->boards.size()) state_->boards[dsp].forcedBits[offset] = {set, clear};
}

std::uint32_t TriMediaMachine::BoardCount() const {
    std::lock_guard guard(state_->lock);
    return static_cast<std::uint32_t>(state_->boards.size());
}

void TriMediaMachine::FailEntry(TriMediaEntry entry, std::uint32_t answer, int times) {
    std::lock_guard guard(state_->lock);
    Fault& f = state_->faults[static_cast<std::size_t>(entry)];
    f.answer = answer;
    f.times = times;
    // Cleared so that a skip left by FailEntryAfter does not postpone this fault. The entry's
    // delay is kept.
    f.skip = 0;
}

void TriMediaMachine::FailEntryAfter(TriMediaEntry entry, int skip, std::uint32_t answer,
                                     int times) {
    std::lock_guard guard(state_->lock);
    Fault& f = state_->faults[static_cast<std::size_t>(entry)];
    f.answer = answer;
    f.times = times;
    f.skip = skip;
}

void TriMediaMachine::DelayEntry(TriMediaEntry entry, std::chrono::milliseconds delay) {
    std::lock_guard guard(state_->lock);
    state_->faults[static_cast<std::size_t>(entry)].delay = delay;
}

void TriMediaMachine::ClearFaults() {
    std::lock_guard guard(state_->lock);
    state_->faults = {};
}

// The program reads this once as it starts, so it must be set before DspStart to have an effect.
void TriMediaMachine::SilenceProgram(std::uint32_t dsp, bool silent) {
    std::lock_guard guard(state_->lock);
    if (dsp < state_->boards.size()) state_->boards[dsp].silent = silent;
}

// Ends the program as if it had returned. The board still reports running until the host stops it.
// False means it was not started; true is returned even if the wait below times out.
bool TriMediaMachine::EndProgram(std::uint32_t dsp) {
    std::unique_lock guard(state_->lock);
    if (dsp >= state_->boards.size() || !state_->boards[dsp].running) return false;
    Board& b = state_->boards[dsp];
    b.endRequested = true;
    state_->changed.notify_all();
    // Back only once the program has returned, so that a host that then waits for its end
    // with a short time-out does not depend on when the card thread gets its turn.
    state_->changed.wait_for(guard, std::chrono::seconds(30),
                             [&] { return b.returned || !b.running; });
    return true;
}

// The card-to-host direction, the counterpart of EventSignal. False when the host has not created
// an event of that name.
bool TriMediaMachine::SignalHost(std::uint32_t dsp, const std::string& name) {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return false;
    auto& events = state_->boards[dsp].events;
    auto it = events.find(name);
    if (it == events.end() || it->second.host == nullptr) return false;
    it->second.host->Set();
    return true;
}

bool TriMediaMachine::PostDirectIOBlock(std::uint32_t dsp, std::uint32_t index,
                                        std::uint32_t word88, std::uint32_t blockSize,
                                        std::uint32_t channels, const std::uint32_t (&words)[4]) {
    // Driver and SignalHost each take the lock themselves, so it must not be held here. The block
    // is written before the event is set, so the woken host finds it. It stays written even if
    // there is no event and false is returned.
    DspDriver* driver = Driver(dsp);
    if (driver == nullptr || !driver->WriteDirectIOBlock(index, word88, blockSize, channels, words))
        return false;
    return SignalHost(dsp, "E_TM_DIO" + std::to_string(dsp));
}

// Takes all pending signals of the event at once and returns their number, where WaitCardSignal
// takes one.
std::uint32_t TriMediaMachine::TakeCardSignals(std::uint32_t dsp, const std::string& name) {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return 0;
    auto& events = state_->boards[dsp].events;
    auto it = events.find(name);
    if (it == events.end()) return 0;
    return std::exchange(it->second.cardSignals, 0u);
}

std::string TriMediaMachine::WaitCardSignal(std::uint32_t dsp,
                                            const std::vector<std::string>& names,
                                            std::chrono::milliseconds timeout) {
    std::unique_lock guard(state_->lock);
    if (dsp >= state_->boards.size()) return {};
    // Noted under the lock, so a WakeCard from now on is seen, while one made before this call
    // does not end the wait.
    const std::uint64_t wake = state_->wakes;
    std::string taken;
    state_->changed.wait_for(guard, timeout, [&] {
        // Tested first, so a wake returns an empty name and leaves pending signals for the next
        // call.
        if (state_->wakes != wake) return true;
        auto& events = state_->boards[dsp].events;
        // Earlier names have priority. One signal is consumed per call: with 3 pending, 2 remain.
        for (const auto& name : names) {
            auto it = events.find(name);
            if (it != events.end() && it->second.cardSignals > 0) {
                --it->second.cardSignals;
                taken = name;
                return true;
            }
        }
        return false;
    });
    return taken;
}

// Ends every WaitCardSignal now waiting, on all boards.
void TriMediaMachine::WakeCard() {
    std::lock_guard guard(state_->lock);
    ++state_->wakes;
    state_->changed.notify_all();
}

bool TriMediaMachine::WithCardBlock(std::uint32_t dsp, const std::string& name,
                                    const std::function<void(std::byte*, std::uint32_t)>& use) {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return false;
    auto& blocks = state_->boards[dsp].blocks;
    auto it = blocks.find(name);
    if (it == blocks.end()) return false;
    // Runs under the lock, so the block cannot be destroyed meanwhile. The callback must not call
    // the machine or its library entries, because the lock is not recursive.
    use(it->second.data.get(), it->second.size);
    return true;
}

void* TriMediaMachine::CardBlock(std::uint32_t dsp, const std::string& name, std::uint32_t* size) {
    std::lock_guard guard(state_->lock);
    if (dsp >= state_->boards.size()) return nullptr;
    auto& blocks = state_->boards[dsp].blocks;
    auto it = blocks.find(name);
    if (it == blocks.end()) return nullptr;
    if (size != nullptr) *size = it->second.size;
    // Used after the lock is released, so the caller must make sure the host does not destroy the
    // block meanwhile; WithCardBlock holds the lock instead.
    return it->second.data.get();
}

// Makes getters that copy one field under the lock. The text of none follows return directly, so
// {} can stand for an empty value of class type.
#define TRIMEDIA_BOARD_FIELD(type, method, field, none)                 \
    type TriMediaMachine::method(std::uint32_t dsp) const {             \
        std::lock_guard guard(state_->lock);                            \
        if (dsp >= state_->boards.size()) return none;                  \
        return state_->boards[dsp].field;                               \
    }
TRIMEDIA_BOARD_FIELD(std::uint32_t, Status, status, 0)
TRIMEDIA_BOARD_FIELD(std::string, LoadedProgram, program, {})
TRIMEDIA_BOARD_FIELD(std::uint32_t, Starts, starts, 0)
TRIMEDIA_BOARD_FIELD(std::uint32_t, Stops, stops, 0)
TRIMEDIA_BOARD_FIELD(std::vector<std::string>, LastArguments, lastArguments, {})
TRIMEDIA_BOARD_FIELD(std::optional<tmcrtParameters>, LastParameters, lastParameters, {})
#undef TRIMEDIA_BOARD_FIELD

bool TriMediaMachine::EventBound(std::uint32_t dsp, const std::string& name) const {
    std::lock_guard guard(state_->lock);
    // Uses count, not operator[], so asking about an unknown name does not create an event.
    return dsp < state_->boards.size() && state_->boards[dsp].events.count(name) != 0;
}

std::uint32_t TriMediaMachine::RuntimeInits() const {
    std::lock_guard guard(state_->lock);
    return state_->runtimeInits;
}
std::uint32_t TriMediaMachine::RuntimeExits() const {
    std::lock_guard guard(state_->lock);
    return state_->runtimeExits;
}
// Servers created and not yet destroyed; the end of a program does not remove its server.
std::uint32_t TriMediaMachine::ServersAlive() const {
    std::lock_guard guard(state_->lock);
    return static_cast<std::uint32_t>(state_->servers.size());
}
std::uint32_t TriMediaMachine::ServersDestroyed() const {
    std::lock_guard guard(state_->lock);
    return state_->serversDestroyed;
}
// Empty until the host calls DisableDialogBox, which tells a call with 0 from no call.
std::optional<std::uint32_t> TriMediaMachine::DialogBoxValue() const {
    std::lock_guard guard(state_->lock);
    return state_->dialogBoxValue;
}

}  // namespace platform::devices::dspcard
