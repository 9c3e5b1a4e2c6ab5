/*
 * Replaces a manager's back-ends and platform services with fakes that append text lines to one
 * process-wide log. One scope object installs makers for three platforms and another installs the
 * services; both put the previous ones back when they are destroyed. Each factory made is named
 * from its platform and a counter, listed in a shared record and passed to the test's hook before
 * it is returned to the code that will initialise it. Factories and controls prefix their lines
 * with that name, so a test can check the order of steps across objects. The log outlives single
 * tests and is emptied only by an explicit Clear.
 */
#pragma once
// Stand-ins for what a manager drives, all writing into one call log so that a test sees the
// order of the steps across objects: a back-end factory with a small resource table, its
// control, the platform services and the host's init sink.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "tarn/com/manager.h"
#include "tarn/com/platform/platform_services.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::com::testing {

// Each method takes the mutex, so fakes called from several threads can add lines while a test
// reads. The order of the entries is the order in which Add got the lock.
class CallLog {
public:
    void Add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads keep
    // adding.
    std::vector<std::string> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The entries that start with one of the prefixes, in order.
    std::vector<std::string> Only(std::initializer_list<std::string> prefixes) const {
        std::vector<std::string> out;
        // The loop runs over a snapshot, so the lock is not held during the matching and lines
        // added meanwhile are not seen.
        for (const auto& e : Entries())
            for (const auto& p : prefixes)
                if (e.rfind(p, 0) == 0) {
                    out.push_back(e);
                    // Stops at the first matching prefix, so an entry that fits two of them is
                    // listed once.
                    break;
                }
        return out;
    }
    bool Contains(const std::string& entry) const {
        // One named copy is needed: begin and end taken from two separate Entries() calls would
        // belong to different vectors.
        const auto all = Entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// An inline function with a local static gives all the test sources in a program the same log,
// built on first use.
inline CallLog& Log() {
    static CallLog log;
    return log;
}

inline std::string Narrow(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}

// A control that says which board role it was given.
class LoggingControl : public kernel::testing::TestControl {
public:
    explicit LoggingControl(std::string name) : name_(std::move(name)) {}
    // Writes a line such as "board0.SetMultiBoardRole 1" and answers roleStatus without calling
    // the base class, so a test can make the step fail by setting that field.
    LONG SetMultiBoardRole(LONG role) override {
        Log().Add(name_ + ".SetMultiBoardRole " + std::to_string(role));
        return roleStatus;
    }
    LONG roleStatus = 0;

private:
    std::string name_;
};

// One entry of a back-end's resource table.
struct FakeResource {
    // True for a source, false for a target. Together with type and id it forms the key that
    // Acquire looks up, so a source and a target may share the same numbers.
    bool source = true;
    LONG type = 0;
    ULONG id = 0;
    // Mode given by the latest successful acquire; ReleaseEntry sets it back to TarnOM_NONE when
    // the last use ends.
    tagTarnOwnerMode owner = TarnOM_NONE;
    // Number of acquires not yet released. It can pass 1 for a shared entry, and each release
    // takes one away.
    ULONG uses = 0;
};

// A back-end that logs its start and its resource operations and keeps a resource table.
class LoggingFactory : public kernel::testing::FakeFactory {
public:
    LoggingFactory(LONG platform, std::string name) : FakeFactory(platform), name(std::move(name)) {
        // Gives these named calls a success status to start from; a test can overwrite an entry to
        // make one of them fail.
        answers["SendDCCommand"] = S_OK;
        answers["GetBoardParameter"] = S_OK;
        answers["StartCoreNetwork"] = S_OK;
        answers["LoadEffectCode"] = S_OK;
        // The lambda keeps a raw pointer to this object, so the factory must stay at one address;
        // the maker puts it on the heap and only its unique_ptr moves.
        onCall = [this](const kernel::testing::Call& call) { OnCall(call); };
        // Studio kernels take their graphs' memory from here.
        SetMemoryAllocator(&allocator_);
    }

    // Logs before calling the base, so the line is there even if the base fails. Several labels
    // differ from the field names: monitor is lastBoard, config is valueA, manager is valueB,
    // depth is valueC and block is frameSize.
    HRESULT Init(const kernel::FactoryInitArgs& args) override {
        Log().Add(
            name + ".Init dsp=" + std::to_string(args.boardIndex) + " first=" +
            std::to_string(args.firstBoard) + " monitor=" + std::to_string(args.lastBoard) +
            " config=" + std::to_string(args.valueA) + " mode=" + std::to_string(args.studioType) +
            " manager=" + std::to_string(args.valueB) + " depth=" + std::to_string(args.valueC) +
            " block=" + std::to_string(args.frameSize));
        return FakeFactory::Init(args);
    }

    HRESULT GetBoardNumber(LONG* number) override {
        Record("GetBoardNumber", std::make_tuple(number));
        if (number != nullptr) *number = serial;
        return S_OK;
    }
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
        const HRESULT hr = Record("SendDCCommand", std::make_tuple(command, argument, result));
        // Only the error-code query gets hardwareError; other commands get 0. The status comes
        // from the recorded answer, so a call can succeed and still report a hardware error.
        if (result != nullptr) *result = command == kernel::kDCCommandErrorCode ? hardwareError : 0;
        return hr;
    }
    // Polled by the hardware-status thread beside the test's own calls: not recorded.
    HRESULT GetHardwareStatus(ULONG* status) override {
        if (status != nullptr) *status = hardwareStatus.load();
        return S_OK;
    }
    HRESULT GetPreampInterface(void** preamp) override {
        Record("GetPreampInterface", std::make_tuple(preamp));
        // Without an object the call fails and leaves the output pointer as it was. Otherwise the
        // pointer is passed on with no reference taken here.
        if (preampObject == nullptr) return E_FAIL;
        *preamp = preampObject;
        return S_OK;
    }
    HRESULT StartCoreNetwork(ULONG channels, const WCHAR* applicationName, const BYTE* settings,
                             kernel::CKernelHandler* const* boards, ULONG boardCount) override {
        startChannels = channels;
        // The name and settings are copied, so a test can examine them after the caller's buffers
        // are gone. A null name is stored as an empty string.
        startName = applicationName != nullptr ? applicationName : u"";
        // Null settings give an empty vector, since both ends of the range are then null.
        // Otherwise exactly kIODevicesSettingsSize bytes are read, so the caller's buffer must
        // hold at least that many.
        startSettings.assign(
            settings, settings != nullptr ? settings + kernel::kIODevicesSettingsSize : settings);
        startBoards = boardCount;
        return Record("StartCoreNetwork",
                      std::make_tuple(channels, applicationName, settings, boards, boardCount));
    }
    HRESULT LoadEffectCode(LONG dsp, IUnknown* effect) override {
        // Logged here because OnCall's set does not hold this name; adding it there as well would
        // produce two lines per call.
        Log().Add(name + ".LoadEffectCode");
        return Record("LoadEffectCode", std::make_tuple(dsp, effect));
    }
    iodevices::CIODevicesManagerBase* GetIODevicesManager() override { return ioDevices; }

    // The request is recorded even when it is refused. A forced acquireResult is returned before
    // the table is touched, so uses and owner do not change on that path.
    HRESULT AcquireSource(const tagTarnSOURCE* source, LONG* handle) override {
        Record("AcquireSource", std::make_tuple(source, handle));
        if (acquireResult != S_OK) return acquireResult;
        return Acquire(true, source->nSourceType, source->uSourceID, source->nSourceOwnerMode,
                       handle);
    }
    HRESULT AcquireTarget(const tagTarnTARGET* target, LONG* handle) override {
        Record("AcquireTarget", std::make_tuple(target, handle));
        if (acquireResult != S_OK) return acquireResult;
        return Acquire(false, target->nTargetType, target->uTargetID, target->nTargetOwnerMode,
                       handle);
    }
    HRESULT ReleaseResource(LONG handle) override {
        Record("ReleaseResource", std::make_tuple(handle));
        return ReleaseEntry(handle);
    }
    // The kernel is recorded but not compared with anything: the entry is released whichever
    // kernel acquired it.
    HRESULT ReleaseStudioResource(kernel::CStudioKernel* kernel, LONG handle) override {
        Record("ReleaseStudioResource", std::make_tuple(kernel, handle));
        return ReleaseEntry(handle);
    }
    HRESULT ListResources(void* resources, kernel::SourceAdder onSource,
                          kernel::TargetAdder onTarget, LONG listFree, LONG listUsed) override {
        Record("ListResources", std::make_tuple(resources, onSource, onTarget, listFree, listUsed));
        // The -1 switches the type filter off, so both sources and targets are visited.
        return List(resources, onSource, onTarget, listFree, listUsed, -1);
    }
    HRESULT ListResourcesFiltered(void* resources, kernel::SourceAdder onSource,
                                  kernel::TargetAdder onTarget, LONG listFree, LONG listUsed,
                                  LONG type) override {
        Record("ListResourcesFiltered",
               std::make_tuple(resources, onSource, onTarget, listFree, listUsed, type));
        // With a type of 0 or more only sources of that type are visited and onTarget is not
        // called; a negative type lists the same entries as ListResources.
        return List(resources, onSource, onTarget, listFree, listUsed, type);
    }
    HRESULT AcquireStudioSource(kernel::CStudioKernel* kernel, const tagTarnSOURCE* source,
                                LONG* handle) override {
        // Records the type and id rather than the struct's address, so a test can compare them
        // after the caller's struct has gone.
        Record("AcquireStudioSource",
               std::make_tuple(kernel, source->nSourceType, source->uSourceID, handle));
        if (acquireResult != S_OK) return acquireResult;
        return Acquire(true, source->nSourceType, source->uSourceID, source->nSourceOwnerMode,
                       handle);
    }
    HRESULT AcquireStudioTarget(kernel::CStudioKernel* kernel, const tagTarnTARGET* target,
                                LONG* handle) override {
        Record("AcquireStudioTarget",
               std::make_tuple(kernel, target->nTargetType, target->uTargetID, handle));
        if (acquireResult != S_OK) return acquireResult;
        return Acquire(false, target->nTargetType, target->uTargetID, target->nTargetOwnerMode,
                       handle);
    }

    std::string name;
    LONG serial = 0;
    ULONG hardwareError = 0;
    // Atomic because the status thread reads it while the test may be changing it.
    std::atomic<ULONG> hardwareStatus{0};
    // Any value but S_OK is returned by all four acquire methods, whatever the table holds.
    HRESULT acquireResult = S_OK;
    void* preampObject = nullptr;
    // A handle is an index into this vector, so entries must not be removed or reordered while a
    // handle is out.
    std::vector<FakeResource> table;
    // What the network side of the engine was started with.
    ULONG startChannels = 0;
    std::u16string startName;
    std::vector<BYTE> startSettings;
    ULONG startBoards = 0;
    // What GetIODevicesManager answers (null: the engine has none).
    iodevices::CIODevicesManagerBase* ioDevices = nullptr;

private:
    // The constructor passes out its address, so it is a member and not a local of the
    // constructor.
    kivo::CHostMemoryAllocation allocator_;

    HRESULT ReleaseEntry(LONG handle) {
        // Refuses a negative handle, one past the end and one with no open use, so a second
        // release of a singly acquired handle gives E_INVALIDARG and the count cannot wrap below
        // 0.
        if (handle < 0 || static_cast<size_t>(handle) >= table.size() || table[handle].uses == 0)
            return E_INVALIDARG;
        if (--table[handle].uses == 0) table[handle].owner = TarnOM_NONE;
        return S_OK;
    }

    // Turns a few recorded calls into log lines and leaves the rest in the base's call record,
    // which keeps the log short enough to compare whole sequences.
    void OnCall(const kernel::testing::Call& call) {
        static const std::set<std::string> logged = {"StartCoreNetwork", "GetBoardNumber"};
        if (logged.count(call.name) != 0) Log().Add(name + "." + call.name);
        // The first recorded argument is the command. Only the error-code query is logged, under
        // the name HardwareCheck; the other commands leave no line.
        if (call.name == "SendDCCommand" && !call.args.empty() &&
            call.args[0] == kernel::kDCCommandErrorCode)
            Log().Add(name + ".HardwareCheck");
    }

    // Takes the first matching entry that the mode allows. With two identical free entries, a
    // first exclusive request gets handle 0, a second skips that entry and gets 1, and a third
    // gets E_ACCESSDENIED. An unknown resource gets the same status, and on failure the handle is
    // not written.
    HRESULT Acquire(bool source, LONG type, ULONG id, tagTarnOwnerMode mode, LONG* handle) {
        for (size_t i = 0; i < table.size(); ++i) {
            FakeResource& r = table[i];
            if (r.source != source || r.type != type || r.id != id) continue;
            if (r.owner == TarnOM_EXCLUSIVE) continue;
            // An exclusive request cannot take over an entry that is already shared, while a
            // further shared request may join it.
            if (mode == TarnOM_EXCLUSIVE && r.owner == TarnOM_SHARED) continue;
            r.owner = mode;
            ++r.uses;
            *handle = static_cast<LONG>(i);
            return S_OK;
        }
        return E_ACCESSDENIED;
    }

    HRESULT List(void* resources, kernel::SourceAdder onSource, kernel::TargetAdder onTarget,
                 LONG listFree, LONG listUsed, LONG type) {
        for (const FakeResource& r : table) {
            if (type >= 0 && (!r.source || r.type != type)) continue;
            // A shared entry in use still counts as free, because another shared request would
            // succeed. It is listed with either flag, an exclusive one in use only with listUsed,
            // and an entry that meets both conditions is passed once.
            const bool usable = r.uses == 0 || r.owner == TarnOM_SHARED;
            if (!((usable && listFree) || (r.uses != 0 && listUsed))) continue;
            // Stays S_OK when the callback for this kind is null, so the entry is skipped and the
            // walk goes on. A failing callback ends the walk and its status is returned.
            HRESULT hr = S_OK;
            if (r.source && onSource != nullptr) {
                const tagTarnSOURCE s{static_cast<tagTarnSourceType>(r.type), r.id, r.owner};
                hr = onSource(resources, &s);
            } else if (!r.source && onTarget != nullptr) {
                const tagTarnTARGET t{static_cast<tagTarnTargetType>(r.type), r.id, r.owner};
                hr = onTarget(resources, &t);
            }
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
};

// Every factory made while a test runs, in order; the test configures them through
// `configure` before their Init.
struct Factories {
    // Pointers without ownership: each is valid only while the holder of the returned unique_ptr
    // keeps the factory.
    std::vector<LoggingFactory*> made;
    std::function<void(LoggingFactory&)> configure;
    // Next number per platform; a platform not yet seen starts at 0.
    std::map<LONG, int> counts;
};

inline Factories& Made() {
    static Factories factories;
    return factories;
}

// The platform is a template argument because the maker's own parameters do not carry it. Two card
// factories and one host factory are named "board0", "board1" and "host0".
template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeLoggingFactory(tagTarnSamplingRate,
                                                             tagTarnAudioMode) {
    Factories& f = Made();
    const char* prefix = Platform == kernel::kPlatformDspCards ? "board"
                         : Platform == kernel::kPlatformTessel ? "tessel"
                                                               : "host";
    auto factory =
        std::make_unique<LoggingFactory>(Platform, prefix + std::to_string(f.counts[Platform]++));
    // The control takes the factory's name, so the lines of both carry the same prefix.
    factory->control = std::make_unique<LoggingControl>(factory->name);
    f.made.push_back(factory.get());
    // Runs after the control exists and the factory is listed, so the hook can alter both.
    if (f.configure) f.configure(*factory);
    return factory;
}

// Registers the logging factories for the three platforms for as long as it lives.
class FactoryScope {
public:
    FactoryScope() {
        // Restarts the numbering and drops any earlier hook, so a test must set `configure` after
        // creating the scope.
        Made() = Factories{};
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformNativeHost,
                                               &MakeLoggingFactory<kernel::kPlatformNativeHost>);
        previous_[1] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeLoggingFactory<kernel::kPlatformDspCards>);
        previous_[2] = kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                               &MakeLoggingFactory<kernel::kPlatformTessel>);
    }
    ~FactoryScope() {
        kernel::SetFactoryMaker(kernel::kPlatformNativeHost, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[1]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[2]);
        // Drops the hook, which may refer to the test's locals, and the pointers to factories that
        // may already be gone.
        Made() = Factories{};
    }

private:
    // Slot 0 is the host, 1 the DSP cards and 2 Tessel; the constructor and destructor must agree
    // on this order.
    kernel::FactoryMaker previous_[3]{};
};

// A handler on a logging back-end, for a manager that a test fills by hand.
inline std::unique_ptr<kernel::CKernelHandler> MakeHandler(LONG platform, LONG processingMode) {
    auto handler = std::make_unique<kernel::CKernelHandler>();
    kernel::HandlerInitArgs args;
    args.platform = platform;
    args.studioType = processingMode;
    EXPECT_EQ(handler->Init(args), S_OK);
    handler->SetProcessingMode(processingMode);
    return handler;
}

// The cast is unchecked: pass only a handler that was initialised while a FactoryScope was in
// place.
inline LoggingFactory* FactoryOf(kernel::CKernelHandler* handler) {
    return static_cast<LoggingFactory*>(handler->Factory());
}

// What the machine offers, and a log line for each question the manager asks of it.
class RecordingServices : public CPlatformServices {
public:
    bool CanOpenDevice(std::u16string_view path) override {
        return openable.count(std::u16string(path)) != 0;
    }
    bool LoadDspManager() override {
        Log().Add("services.LoadDspManager");
        // Counts successful loads less unloads, so 0 at the end of a test means the two were
        // balanced. A refused load is logged but not counted.
        if (dspManagerLoads) ++loads;
        return dspManagerLoads;
    }
    void UnloadDspManager() override {
        Log().Add("services.UnloadDspManager");
        --loads;
    }
    ULONG GetDspCount() override { return dspCount; }
    std::u16string GetDspDriverName(ULONG dsp) override {
        return platform::FormatW(u"\\\\.\\TMOnd%u", dsp);
    }
    HRESULT IdentifyDSPBoard(ULONG dsp) override {
        Log().Add("services.IdentifyDSPBoard " + std::to_string(dsp));
        return S_OK;
    }
    // With realWaveDevices, what the machine's own wave devices answer.
    bool HasStereoWaveDevices() override {
        return realWaveDevices ? CPlatformServices::HasStereoWaveDevices() : waveDevices;
    }
    bool HasSchedulingPrivilege() override { return schedulingPrivilege; }
    bool WaitOnTesselNICSrvStarted(DWORD) override { return nicService; }
    bool IsRunTimePresent() override { return runTime; }
    bool IsTesselBootSelected() override {
        Log().Add("services.IsTesselBootSelected");
        return bootSelected;
    }
    bool IsTesselNICPresent(CNetworkInterfaceInfo& info) override {
        Log().Add("services.IsTesselNICPresent");
        if (!nicPresent) return false;
        info.macAddress = "0:1b:21:a:ff:3";
        // The address is written before the counter drops: with addressCalls at 2, two looks get
        // it and later ones still find the adapter but leave ipAddress as the caller had it. 0
        // gives none, and -1 is not counted down.
        if (addressCalls != 0) info.ipAddress = adapterAddress;
        if (addressCalls > 0) --addressCalls;
        return true;
    }
    HRESULT SetAdapterBindings(const CNetworkInterfaceInfo&, LONG bind) override {
        Log().Add("services.SetAdapterBindings " + std::to_string(bind));
        return S_OK;
    }
    HRESULT StartRavennaNode(device::Ctessel_device_callback* device, CPreamp_callback* preamp,
                             const CNetworkInterfaceInfo& adapter, std::u16string_view webAppPath,
                             std::u16string_view port,
                             std::unique_ptr<IRavennaNode>* node) override {
        Log().Add("services.StartRavennaNode " + Narrow(webAppPath) + " " + Narrow(port));
        // Read before the outcome is chosen, so the rate is known even when the start fails; a
        // null device gives 0. realNode then takes precedence over nodeResult.
        nodeStartRate = device != nullptr ? device->get_sampling_rate() : 0;
        if (realNode)
            return CPlatformServices::StartRavennaNode(device, preamp, adapter, webAppPath, port,
                                                       node);
        if (FAILED(nodeResult)) return nodeResult;
        *node = std::make_unique<IRavennaNode>();
        return S_OK;
    }
    HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out) override {
        Log().Add("services.CreateInstance " + platform::FormatGuid(clsid));
        *out = nullptr;
        auto it = instances.find(platform::FormatGuid(clsid));
        if (it == instances.end()) return REGDB_E_CLASSNOTREG;
        // The reference the caller receives comes from QueryInterface. The map holds none of its
        // own, so the test must keep the object alive. An unregistered class leaves the output
        // null.
        return it->second->QueryInterface(iid, out);
    }
    // Logs the wait without waiting, so retry loops run at full speed and their delays can be
    // checked as text.
    void Sleep(DWORD ms) override { Log().Add("services.Sleep " + std::to_string(ms)); }

    std::set<std::u16string> openable;
    bool dspManagerLoads = true;
    int loads = 0;
    ULONG dspCount = 0;
    bool waveDevices = false;
    bool realWaveDevices = false;
    bool schedulingPrivilege = false;
    bool nicService = true;
    bool runTime = true;
    bool bootSelected = true;
    bool nicPresent = false;
    // How many more looks find the adapter with its address; -1 every one.
    int addressCalls = -1;
    std::string adapterAddress = "192.168.10.2";
    // Starts the real node in place of answering `nodeResult`.
    bool realNode = false;
    HRESULT nodeResult = S_OK;
    // The rate the manager told the node as it started, in Hz.
    ULONG nodeStartRate = 0;
    std::map<std::string, IUnknown*> instances;
};

// Puts a RecordingServices in place for as long as it lives.
class ServicesScope {
public:
    ServicesScope() {
        auto services = std::make_unique<RecordingServices>();
        // The raw pointer is taken before ownership moves away, so the test can go on changing the
        // fake; it must not be used after the scope ends.
        services_ = services.get();
        previous_ = SetPlatformServices(std::move(services));
    }
    ~ServicesScope() { SetPlatformServices(std::move(previous_)); }
    RecordingServices* operator->() const { return services_; }
    RecordingServices& get() const { return *services_; }

private:
    RecordingServices* services_ = nullptr;
    std::unique_ptr<CPlatformServices> previous_;
};

// Gives each test its own named-object scope.
inline void UseOwnIpcScope() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string prefix = std::string("tarn-com.") + info->test_suite_name() + "." +
                               info->name() + "." + std::to_string(::getpid());
    ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
}

}  // namespace tarn::com::testing
