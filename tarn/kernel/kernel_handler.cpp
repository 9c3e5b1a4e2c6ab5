/*
 * Runs one audio back-end behind a COM face. Init looks up a maker by platform number, has it make
 * a factory and brings that factory up; after that, calls are checked here and passed on to it,
 * with E_FAIL as the usual answer while there is none. The handler itself keeps the names, the
 * per-channel formats, the current rate and mode, and the table of studio records. Those records
 * hold graphs that depend on the back-end, so Uninit deletes them before it drops the factory.
 * CRTXKernelHandler adds a named event that keeps a second Tessel engine from starting in the same
 * session.
 */
#include "tarn/kernel/kernel_handler.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/com/task_memory.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/routing.h"

namespace tarn::kernel {
namespace {

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.KernelHandler");
    return logger;
}

// Guards the maker map. The map sits in a function-local static, so it is constructed on first use
// and a back-end may register itself during static initialisation, whatever the order of the
// translation units.
std::mutex g_makersMutex;
std::map<LONG, FactoryMaker>& Makers() {
    static std::map<LONG, FactoryMaker> makers;
    return makers;
}

// Copies the maker out under the lock, so Init calls it with the lock already released. An
// unregistered platform gives null, which Init reports as E_NOTIMPL.
FactoryMaker FindMaker(LONG platform) {
    std::lock_guard lock(g_makersMutex);
    auto it = Makers().find(platform);
    return it == Makers().end() ? nullptr : it->second;
}

// Stores a host's text and frees it, as the names setters promise.
std::u16string TakeText(LPWSTR text) {
    // The copy has to come before the free. A null text becomes an empty name, and CoTaskMemFree
    // accepts null.
    std::u16string value = text != nullptr ? std::u16string(text) : std::u16string();
    CoTaskMemFree(text);
    return value;
}

// A registry value can only lower a default track count.
ULONG LowerFromRegistry(std::u16string_view name, ULONG value) {
    // A missing key, a missing value or a stored value that is not lower leaves the default. With
    // a default of 152, a stored 100 gives 100 and a stored 500 gives 152.
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (!key) return value;
    auto stored = key.value.QueryDword(name);
    if (stored && stored.value < value) return stored.value;
    return value;
}

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 100 gives 107, then
// 104, while 152 gives 159, then 152 again. The callers pass at most 408, so the addition cannot
// wrap.
ULONG RoundUpTo8(ULONG value) {
    return (value + 7u) & ~7u;
}

// Modes 3 and 4 double as data format numbers: SetSamplingRate and SetAudioMode cast the mode
// straight to a tagTarnAudioDataFormat. Changing either number here changes the format the
// back-end receives.
constexpr LONG kModePcm = 0, kModeDxd = 1, kModeDsd64 = 2, kModeDsd128 = 3, kModeDsd256 = 4;

std::atomic<PortIoEnabler> g_portIoEnabler{nullptr};

}  // namespace

// Returns the previous enabler so that a caller can put it back. The exchange is atomic because
// InitEngine may load the pointer on another thread; null means that no enabler is installed.
PortIoEnabler SetPortIoEnabler(PortIoEnabler enabler) {
    return g_portIoEnabler.exchange(enabler);
}

// Registers a maker for a platform, or removes the entry when maker is null, and returns what was
// there before, null for none. The change counts from the next Init on; a factory already made is
// not touched.
FactoryMaker SetFactoryMaker(LONG platform, FactoryMaker maker) {
    std::lock_guard lock(g_makersMutex);
    FactoryMaker previous = nullptr;
    if (auto it = Makers().find(platform); it != Makers().end()) previous = it->second;
    if (maker == nullptr)
        Makers().erase(platform);
    else
        Makers()[platform] = maker;
    return previous;
}

CKernelHandler::CKernelHandler() = default;

// Uninit can run again on a handler that is already shut down: the studio table is empty, the
// factory is null and the arrays are clear, so the second pass releases nothing twice.
CKernelHandler::~CKernelHandler() {
    Uninit();
}

// ---- COM face ----

HRESULT CKernelHandler::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Answered through the ITarnDCEx base for these three, so they share one pointer value. Other
    // interface ids go to cards_, which then gives the whole answer, including the HRESULT.
    if (riid == IID_IUnknown || riid == IID_ITarnDC || riid == IID_ITarnDCEx) {
        *ppv = static_cast<ITarnDCEx*>(this);
        AddRef();
        return S_OK;
    }
    return cards_.Query(riid, ppv);
}

// Counting is delegated to the owner, so a reference to this face keeps the owner alive. Without
// an owner the count is a constant 1 and Release destroys nothing: whoever made the handler has to
// delete it.
ULONG CKernelHandler::AddRef() {
    return owner_ != nullptr ? owner_->AddRef() : 1;
}

ULONG CKernelHandler::Release() {
    return owner_ != nullptr ? owner_->Release() : 1;
}

// The back-end is asked first whether it supports the selection; a failed query counts as
// unsupported. Both give E_INVALIDARG, which lets a caller tell a bad selection from a missing
// back-end, E_FAIL. SetOutputSelection follows the same pattern.
HRESULT CKernelHandler::SetInputSelection(tagTarnDCInputSelection nInputSelection) {
    if (!factory_) return E_FAIL;
    LONG supported = 0;
    if (FAILED(factory_->IsInputSupported(nInputSelection, &supported)) || supported == 0)
        return E_INVALIDARG;
    return factory_->SetInputSelection(nInputSelection);
}

HRESULT CKernelHandler::GetInputSelection(tagTarnDCInputSelection* pn) {
    return factory_ ? factory_->GetInputSelection(pn) : E_FAIL;
}

HRESULT CKernelHandler::IsInputSupported(tagTarnDCInputSelection n, LONG* pb) {
    return factory_ ? factory_->IsInputSupported(n, pb) : E_FAIL;
}

HRESULT CKernelHandler::GetInputRange(tagTarnDCInputSelection n, ULONG* first, ULONG* last) {
    return factory_ ? factory_->GetInputRange(n, first, last) : E_FAIL;
}

HRESULT CKernelHandler::IsSyncSourceSupported(tagTarnDCInputSelection n, tagTarnSyncSource s,
                                              LONG* pb) {
    return factory_ ? factory_->IsSyncSourceSupported(n, s, pb) : E_FAIL;
}

HRESULT CKernelHandler::SetOutputSelection(tagTarnDCOutputSelection n) {
    if (!factory_) return E_FAIL;
    LONG supported = 0;
    if (FAILED(factory_->IsOutputSupported(n, &supported)) || supported == 0) return E_INVALIDARG;
    return factory_->SetOutputSelection(n);
}

HRESULT CKernelHandler::GetOutputSelection(tagTarnDCOutputSelection* pn) {
    return factory_ ? factory_->GetOutputSelection(pn) : E_FAIL;
}

HRESULT CKernelHandler::IsOutputSupported(tagTarnDCOutputSelection n, LONG* pb) {
    return factory_ ? factory_->IsOutputSupported(n, pb) : E_FAIL;
}

HRESULT CKernelHandler::GetOutputRange(tagTarnDCOutputSelection n, ULONG* first, ULONG* last) {
    return factory_ ? factory_->GetOutputRange(n, first, last) : E_FAIL;
}

// Turning sync on first turns it off on the other handlers, so that two boards are not master at
// once. The nested calls pass 0 and therefore skip this loop, which ends the recursion after one
// level. Empty slots in handlers_ are passed over, and the other handlers' answers do not stop
// this one from becoming master.
HRESULT CKernelHandler::EnableMasterSync(LONG bEnable) {
    if (!factory_) return E_FAIL;
    if (bEnable == 1) {
        for (ULONG i = 0; i < handlerCount_; ++i) {
            CKernelHandler* other = handlers_[i];
            if (other != nullptr && other != this) other->EnableMasterSync(0);
        }
    }
    return factory_->EnableMasterSync(bEnable);
}

HRESULT CKernelHandler::IsMasterSyncEnabled(LONG* pb) {
    return factory_ ? factory_->IsMasterSyncEnabled(pb) : E_FAIL;
}

// Takes ownership of name on every path: a refused id frees the text as well, so the caller must
// not free or reuse it afterwards. The id is tested against both the count in use and the array
// size, because the arrays are sized by capacity and are empty before Init.
HRESULT CKernelHandler::SetInputName(ULONG id, LPWSTR name) {
    if (id >= inputCount_ || id >= inputNames_.size()) {
        CoTaskMemFree(name);
        return E_INVALIDARG;
    }
    inputNames_[id] = TakeText(name);
    return S_OK;
}

// Hands out a fresh copy in COM task memory, which the caller frees. Later changes to the stored
// name do not reach a copy already given out.
HRESULT CKernelHandler::GetInputName(ULONG id, LPWSTR* name) {
    if (id >= inputCount_ || id >= inputNames_.size()) return E_INVALIDARG;
    if (name == nullptr) return E_INVALIDARG;
    *name = platform::com::TaskString(inputNames_[id]);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Only the first 8 of the 48 bank names can be set.
HRESULT CKernelHandler::SetInputBankName(ULONG id, LPWSTR name) {
    if (id > 7) {
        CoTaskMemFree(name);
        return E_INVALIDARG;
    }
    inputBanks_[id] = TakeText(name);
    return S_OK;
}

HRESULT CKernelHandler::GetInputBankName(ULONG id, LPWSTR* name) {
    if (id > 7 || name == nullptr) return E_INVALIDARG;
    *name = platform::com::TaskString(inputBanks_[id]);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKernelHandler::SetOutputName(ULONG id, LPWSTR name) {
    if (id >= outputCount_ || id >= outputNames_.size()) {
        CoTaskMemFree(name);
        return E_INVALIDARG;
    }
    outputNames_[id] = TakeText(name);
    return S_OK;
}

HRESULT CKernelHandler::GetOutputName(ULONG id, LPWSTR* name) {
    if (id >= outputCount_ || id >= outputNames_.size() || name == nullptr) return E_INVALIDARG;
    *name = platform::com::TaskString(outputNames_[id]);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKernelHandler::SetOutputBankName(ULONG id, LPWSTR name) {
    if (id > 7) {
        CoTaskMemFree(name);
        return E_INVALIDARG;
    }
    outputBanks_[id] = TakeText(name);
    return S_OK;
}

HRESULT CKernelHandler::GetOutputBankName(ULONG id, LPWSTR* name) {
    if (id > 7 || name == nullptr) return E_INVALIDARG;
    *name = platform::com::TaskString(outputBanks_[id]);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Checks and stores the data format for one direction. PCM takes format 0 and nothing else, and
// stores nothing; DXD and DSD64 need a non-zero format. The other modes are accepted without
// storing, since SetSamplingRate derives the DSD128 and DSD256 format from the mode itself.
HRESULT CKernelHandler::SetFormat(Formats& formats, tagTarnAudioMode mode,
                                  tagTarnAudioDataFormat format) {
    switch (static_cast<LONG>(mode)) {
        case kModePcm:
            return format == 0 ? S_OK : E_INVALIDARG;
        case kModeDxd:
            if (format == 0) return E_INVALIDARG;
            formats.dxd = format;
            return S_OK;
        case kModeDsd64:
            if (format == 0) return E_INVALIDARG;
            formats.dsd = format;
            return S_OK;
        default:
            return S_OK;
    }
}

HRESULT CKernelHandler::GetFormat(const Formats& formats, tagTarnAudioMode mode,
                                  tagTarnAudioDataFormat* format) {
    if (format == nullptr) return E_INVALIDARG;
    switch (static_cast<LONG>(mode)) {
        case kModePcm: *format = formats.pcm; break;
        case kModeDxd: *format = formats.dxd; break;
        // The three DSD rates share one stored format. After SetSamplingRate with mode 3, a query
        // for mode 2, 3 or 4 gives 3.
        case kModeDsd64:
        case kModeDsd128:
        case kModeDsd256: *format = formats.dsd; break;
        default: break;
    }
    return S_OK;
}

// Stores the choice in the handler alone. The back-end learns of it with the next SetSamplingRate
// or SetAudioMode, which read the pair through FormatsFor.
HRESULT CKernelHandler::SetInputAudioDataFormat(tagTarnAudioMode m, tagTarnAudioDataFormat f) {
    return SetFormat(inputFormats_, m, f);
}
HRESULT CKernelHandler::GetInputAudioDataFormat(tagTarnAudioMode m, tagTarnAudioDataFormat* f) {
    return GetFormat(inputFormats_, m, f);
}
HRESULT CKernelHandler::SetOutputAudioDataFormat(tagTarnAudioMode m, tagTarnAudioDataFormat f) {
    return SetFormat(outputFormats_, m, f);
}
HRESULT CKernelHandler::GetOutputAudioDataFormat(tagTarnAudioMode m, tagTarnAudioDataFormat* f) {
    return GetFormat(outputFormats_, m, f);
}

HRESULT CKernelHandler::GetSyncSourceName(tagTarnSyncSource s, LPWSTR* name) {
    return factory_ ? factory_->GetSyncSourceName(s, name) : E_FAIL;
}
HRESULT CKernelHandler::GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) {
    return factory_ ? factory_->GetSupportedSyncSources(sources, count) : E_FAIL;
}
HRESULT CKernelHandler::HasControlPanel(LONG* has) {
    return factory_ ? factory_->HasControlPanel(has) : E_FAIL;
}
HRESULT CKernelHandler::ShowControlPanel(ULONG a, ULONG b) {
    return factory_ ? factory_->ShowControlPanel(a, b) : E_FAIL;
}

// ---- life cycle ----

HRESULT CKernelHandler::Init(const HandlerInitArgs& args) {
    // These stay set even if the start fails further down; studioType_ later steers
    // CreateStudioKernel, EnumerateResources and CheckCommunicationOverload.
    position_ = args.position;
    platform_ = args.platform;
    studioType_ = args.studioType;

    FactoryInitArgs f;
    f.firstBoard = args.firstBoard;
    f.lastBoard = args.lastBoard;
    f.option = args.option;
    f.valueA = args.valueA;
    f.studioType = args.studioType;
    f.valueC = args.valueC;
    f.frameSize = args.frameSize;
    f.settingsKey = args.settingsKey;
    switch (args.platform) {
        case kPlatformNativeHost: {
            // Option 1 selects the larger track defaults with smaller channel arrays. The registry
            // may lower the track counts, and the result is rounded up to 8: with option 1, a
            // stored MaxPlaybackChannels of 100 gives 104 tracks instead of 408.
            const bool large = args.option == 1;
            inputCapacity_ = outputCapacity_ = large ? 384 : 1024;
            const ULONG playback = LowerFromRegistry(u"MaxPlaybackChannels", large ? 408 : 152);
            const ULONG record = LowerFromRegistry(u"MaxRecordChannels", large ? 384 : 256);
            f.boardIndex = 0;
            f.playbackTracks = RoundUpTo8(playback);
            f.recordTracks = RoundUpTo8(record);
            f.valueB = 1;
            break;
        }
        case kPlatformDspCards:
            inputCapacity_ = outputCapacity_ = 128;
            // The DSP cards are the one platform here that takes its board index from the caller;
            // the other two use 0.
            f.boardIndex = args.boardIndex;
            f.valueB = args.valueB;
            f.dspValue1 = 128;
            f.dspValue2 = 144;
            f.dspFlag = 1;
            break;
        case kPlatformTessel:
            inputCapacity_ = outputCapacity_ = 768;
            f.boardIndex = 0;
            f.playbackTracks = 408;
            f.recordTracks = 384;
            f.valueB = args.valueB;
            break;
        default:
            LOG4CXX_ERROR(Logger(), "Init: unknown platform " << args.platform);
            return E_FAIL;
    }

    const FactoryMaker maker = FindMaker(args.platform);
    if (maker == nullptr) {
        LOG4CXX_WARN(Logger(), "Init: no back-end for platform " << args.platform);
        return E_NOTIMPL;
    }
    factory_ = maker(rate_, mode_);
    if (!factory_) return E_OUTOFMEMORY;
    static std::atomic<ULONGLONG> backEnds{0};
    // The counter is shared by the handlers in the process and starts at 1, so a back-end made
    // later gets a different serial from the one it replaces. Uninit sets the field to 0.
    backEndSerial_ = ++backEnds;
    // The factory gets the address of the studio table, not a copy, and has it before its own Init
    // runs. The table must therefore outlive the factory.
    factory_->SetStudioTable(&studios_);
    HRESULT hr = factory_->Init(f);
    if (hr < 0) {
        factory_.reset();
        return hr;
    }

    // This result is held in hr across the selections below and judged after them, so a failed
    // start still reaches the common exit that drops the factory.
    hr = factory_->CompleteInit();
    // The control's refusal of a selection (S_FALSE) leaves the card as it was: reported only.
    HRESULT inputSelected = S_OK;
    HRESULT outputSelected = S_OK;
    if (args.platform == kPlatformNativeHost) {
        inputSelected = factory_->SetInputSelection(TarnDCIS_WAVE);
        outputSelected = factory_->SetOutputSelection(TarnDCOS_WAVE);
    } else if (args.platform == kPlatformDspCards) {
        // Here the card is asked which selections it has, and those are handed to the factory,
        // where the native host is simply set to WAVE. A failed query is an error of the start: if
        // the input query succeeds and the output query fails, hr becomes the output's code and
        // the factory is dropped.
        ULONG value = 0;
        const HRESULT input = factory_->SendDCCommand(kDCCommandInputSelection, 0, &value);
        inputSelected = factory_->SetInputSelection(static_cast<tagTarnDCInputSelection>(value));
        value = 0;
        const HRESULT output = factory_->SendDCCommand(kDCCommandOutputSelection, 0, &value);
        outputSelected = factory_->SetOutputSelection(static_cast<tagTarnDCOutputSelection>(value));
        if (input < 0)
            LOG4CXX_ERROR(Logger(), "Init: the card's input selection query failed: " << input);
        if (output < 0)
            LOG4CXX_ERROR(Logger(), "Init: the card's output selection query failed: " << output);
        // The card's answers must not hide a back-end that could not complete its start.
        if (hr >= 0) hr = input < 0 ? input : output;
    }
    // Anything but S_OK is logged, failures included, yet it does not change hr: a refused
    // selection alone does not stop the start.
    if (inputSelected != S_OK || outputSelected != S_OK) {
        LOG4CXX_WARN(Logger(), "Init: the control kept its selections (" << inputSelected << ", "
                                                                         << outputSelected << ")");
    }
    if (hr < 0) {
        // A back-end that did not complete its start is not kept half made.
        factory_.reset();
        return hr;
    }

    // Empty arrays mean a first start or one after Uninit, and they are sized to the capacity
    // chosen above. The sizes are fixed until FreeChannelArrays clears them.
    if (inputChannels_.empty()) {
        inputChannels_.assign(inputCapacity_, Channel{});
        outputChannels_.assign(outputCapacity_, Channel{});
        inputNames_.assign(inputCapacity_, std::u16string());
        outputNames_.assign(outputCapacity_, std::u16string());
    }
    ResetAllNames();
    // -1 marks a channel for which the back-end lists no format. The answer of
    // RefreshChannelFormats is not part of the result, so a back-end without tables still starts
    // and its channels read -1.
    inputChannelFormats_.assign(inputCapacity_, -1);
    outputChannelFormats_.assign(outputCapacity_, -1);
    RefreshChannelFormats();
    // Published as the last step, so ReadEngineMemory on another thread meets either null or a
    // back-end that has completed its start.
    std::lock_guard readers(readersLock_);
    readable_ = factory_.get();
    return hr;
}

// Tears down in the reverse of the order of dependence: readers are shut out, then the studio
// records go, then the time code worker, then the factory, then the arrays. rate_ and mode_ are
// left alone, because Reinit applies them to the next back-end.
void CKernelHandler::Uninit() {
    {
        // The exclusive lock waits for a ReadEngineMemory call still in progress. Once readable_
        // is null, a later reader gets E_FAIL and cannot reach the factory that is about to be
        // destroyed.
        std::lock_guard readers(readersLock_);
        readable_ = nullptr;
    }
    backEndSerial_ = 0;
    // The graphs belong to the back-end's engine and memory: they go first.
    {
        // The table stays held through the loop, so no other holder can add a record between two
        // deletions. DeleteStudioKernel takes the hold again on the same thread, so HoldTable has
        // to be re-entrant. Each pass removes the last record, which is what ends the loop.
        const auto table = HoldTable();
        while (studios_.Count() > 0) DeleteStudioKernel(studios_.At(studios_.Count() - 1));
    }
    if (factory_) {
        // The worker calls back into the factory: stop it before the factory goes.
        factory_->StopTimeCodeWorker();
        factory_.reset();
    }
    timeCodeRunning_ = false;
    cards_.Reset();
    FreeChannelArrays();
}

// Callable from other threads while the handler starts or stops: the shared lock is kept until
// both queries are done, so Uninit cannot destroy the factory in between. Either pointer may be
// null. Both outputs are zeroed first, and if the first query fails the size is not asked for and
// stays 0.
HRESULT CKernelHandler::ReadEngineMemory(ULONG* used, ULONG* size) const {
    if (used != nullptr) *used = 0;
    if (size != nullptr) *size = 0;
    std::shared_lock readers(readersLock_);
    if (readable_ == nullptr) return E_FAIL;
    HRESULT hr = S_OK;
    if (used != nullptr) hr = readable_->GetSharedMemoryUsed(used);
    if (size != nullptr && hr >= 0) hr = readable_->GetSharedMemorySize(size);
    return hr;
}

void CKernelHandler::FreeChannelArrays() {
    inputChannels_.clear();
    outputChannels_.clear();
    inputNames_.clear();
    outputNames_.clear();
    inputChannelFormats_.clear();
    outputChannelFormats_.clear();
    // With the counts at 0 the name and format calls refuse each id, and the empty arrays make the
    // next Init allocate for its own platform's capacity.
    inputCount_ = outputCount_ = 0;
}

// Replaces the back-end and puts the former rate and mode on the new one; both survive Uninit.
// Names set by the host do not, as Uninit clears them. A result other than S_OK from Init, even a
// success code, is returned before the rate is set. E_ABORT means that the new back-end is up but
// refused the rate.
HRESULT CKernelHandler::Reinit(const HandlerInitArgs& args) {
    Uninit();
    const HRESULT hr = Init(args);
    if (hr != S_OK) return hr;
    return SetSamplingRate(rate_, mode_) < 0 ? E_ABORT : S_OK;
}

HRESULT CKernelHandler::ResetAllNames() {
    ResetInputNames(0);
    ResetOutputNames(0);
    return S_OK;
}

// Looks a channel up and returns its own name and that of its bank, both as task memory the caller
// frees. The index is tested against the array size, not the count in use, and a bank outside 0 to
// 47 gives E_FAIL.
HRESULT CKernelHandler::ChannelName(const std::vector<Channel>& channels,
                                    const std::array<std::u16string, 48>& banks, ULONG index,
                                    LPWSTR* name, LPWSTR* bank) const {
    if (index >= channels.size() || name == nullptr || bank == nullptr) return E_INVALIDARG;
    const Channel& channel = channels[index];
    if (channel.bank < 0 || static_cast<size_t>(channel.bank) >= banks.size()) return E_FAIL;
    *name = platform::com::TaskString(channel.name);
    *bank = platform::com::TaskString(banks[static_cast<size_t>(channel.bank)]);
    // Both strings or neither: if one allocation fails, the other is freed and both pointers are
    // nulled, so the caller has nothing to clean up. CoTaskMemFree accepts the null one.
    if (*name == nullptr || *bank == nullptr) {
        CoTaskMemFree(*name);
        CoTaskMemFree(*bank);
        *name = *bank = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CKernelHandler::GetInputChannelName(ULONG index, LPWSTR* name, LPWSTR* bank) {
    return ChannelName(inputChannels_, inputBanks_, index, name, bank);
}

HRESULT CKernelHandler::GetOutputChannelName(ULONG index, LPWSTR* name, LPWSTR* bank) {
    return ChannelName(outputChannels_, outputBanks_, index, name, bank);
}

// The index is limited by the count in use, which may be below the array size. The format is the
// one copied by the last RefreshChannelFormats, and -1 means that the table had no entry for the
// channel.
HRESULT CKernelHandler::GetInputChannelFormat(ULONG index, LONG* format) {
    if (index >= inputCount_ || index >= inputChannelFormats_.size() || format == nullptr)
        return E_INVALIDARG;
    *format = inputChannelFormats_[index];
    return S_OK;
}

HRESULT CKernelHandler::GetOutputChannelFormat(ULONG index, LONG* format) {
    if (index >= outputCount_ || index >= outputChannelFormats_.size() || format == nullptr)
        return E_INVALIDARG;
    *format = outputChannelFormats_[index];
    return S_OK;
}

// Rebuilds both format arrays from the back-end's channel tables. They are reset to -1 first, so a
// channel that has left the table does not keep its old format. The input side is finished before
// the output side starts, so a failure on the output side leaves fresh input formats behind.
HRESULT CKernelHandler::RefreshChannelFormats() {
    if (!factory_) return E_FAIL;
    auto fill = [](std::vector<LONG>& formats, ULONG count, const ChannelTableEntry* table) {
        if (table == nullptr) return;
        for (ULONG i = 0; i < count; ++i) {
            // The table is sparse: an entry names its channel by index, not by its place in the
            // table. An entry with index 5 and format 2 sets formats[5] to 2 wherever it stands,
            // and an index outside the array is skipped.
            const LONG index = table[i].index;
            if (index >= 0 && static_cast<size_t>(index) < formats.size())
                formats[static_cast<size_t>(index)] = table[i].format;
        }
    };
    std::fill(inputChannelFormats_.begin(), inputChannelFormats_.end(), -1);
    ULONG count = 0;
    const ChannelTableEntry* table = nullptr;
    if (factory_->GetInputAuxTable(&count, &table) != S_OK) return E_FAIL;
    count = 0;
    table = nullptr;
    if (factory_->GetInputChannelTable(&count, &table) == S_OK)
        fill(inputChannelFormats_, count, table);
    std::fill(outputChannelFormats_.begin(), outputChannelFormats_.end(), -1);
    count = 0;
    table = nullptr;
    if (factory_->GetOutputAuxTable(&count, &table) != S_OK) return E_FAIL;
    count = 0;
    table = nullptr;
    if (factory_->GetOutputChannelTable(&count, &table) == S_OK)
        fill(outputChannelFormats_, count, table);
    return S_OK;
}

// ---- forwarders ----

#define TARN_HANDLER_FORWARD(base, name, params, args)  \
    HRESULT CKernelHandler::name params {                \
        return factory_ ? factory_->name args : E_FAIL;  \
    }
// The lists expand to one method per operation, each answering E_FAIL without a factory. The two
// macros after this one add a platform test: a DSP operation gives E_NOTIMPL on another platform,
// while a direct I/O operation gives S_OK there without doing anything, but does need a control.
TARN_FACTORY_FORWARDERS(TARN_HANDLER_FORWARD)
TARN_FACTORY_MANAGER_OPERATIONS(TARN_HANDLER_FORWARD)
#undef TARN_HANDLER_FORWARD

#define TARN_HANDLER_FORWARD_DSP(base, name, params, args)                   \
    HRESULT CKernelHandler::name params {                                     \
        if (!factory_) return E_FAIL;                                         \
        if (factory_->GetPlatformType() != kPlatformDspCards) return E_NOTIMPL; \
        return factory_->name args;                                           \
    }
TARN_FACTORY_DSP_OPERATIONS(TARN_HANDLER_FORWARD_DSP)
#undef TARN_HANDLER_FORWARD_DSP

#define TARN_HANDLER_FORWARD_DIRECT_IO(base, name, params, args)           \
    HRESULT CKernelHandler::name params {                                   \
        if (!factory_ || factory_->Control() == nullptr) return E_FAIL;     \
        if (factory_->GetPlatformType() != kPlatformDspCards) return S_OK;  \
        return factory_->name args;                                         \
    }
TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_HANDLER_FORWARD_DIRECT_IO)
#undef TARN_HANDLER_FORWARD_DIRECT_IO

HRESULT CKernelHandler::GetFrameSize(ULONG* frameSize) {
    if (!factory_) return E_FAIL;
    if (frameSize == nullptr) return E_INVALIDARG;
    *frameSize = factory_->ControlFrameSize();
    return S_OK;
}

HRESULT CKernelHandler::GetScaledFrameSize(ULONG* frameSize) {
    if (!factory_) return E_FAIL;
    if (frameSize == nullptr) return E_INVALIDARG;
    *frameSize = factory_->ControlScaledFrameSize();
    return S_OK;
}

HRESULT CKernelHandler::LoadEffectCode(IUnknown* effect) {
    return factory_ ? factory_->LoadEffectCode(factory_->DspIndex(), effect) : E_FAIL;
}

// Gives the input and output formats for a mode. A mode outside the five known ones is passed on
// as its own number for both directions, leaving the back-end to judge it.
std::pair<tagTarnAudioDataFormat, tagTarnAudioDataFormat> CKernelHandler::FormatsFor(
    tagTarnAudioMode mode) const {
    switch (static_cast<LONG>(mode)) {
        case kModePcm: return {inputFormats_.pcm, outputFormats_.pcm};
        case kModeDxd: return {inputFormats_.dxd, outputFormats_.dxd};
        case kModeDsd64:
        case kModeDsd128:
        case kModeDsd256: return {inputFormats_.dsd, outputFormats_.dsd};
        default: {
            const auto same = static_cast<tagTarnAudioDataFormat>(mode);
            return {same, same};
        }
    }
}

HRESULT CKernelHandler::SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode) {
    // Without a back-end nothing changes, and the caller must hear so.
    if (!factory_) return E_FAIL;
    // The two higher DSD rates fix their own format, so it is stored before FormatsFor reads it:
    // mode 3 sets both dsd fields to 3, and the lookup then returns 3 and 3. The stored format
    // remains even if the back-end refuses the rate.
    if (mode == kModeDsd128 || mode == kModeDsd256) {
        const auto dsd = static_cast<tagTarnAudioDataFormat>(mode);
        inputFormats_.dsd = dsd;
        outputFormats_.dsd = dsd;
    }
    const auto [input, output] = FormatsFor(mode);
    const HRESULT hr = factory_->SetSamplingRate(rate, mode, input, output);
    if (SUCCEEDED(hr)) {
        // Taken over after success alone, so that Reinit and CreateStudioKernel go on using the
        // last rate and mode the back-end accepted.
        rate_ = rate;
        mode_ = mode;
    }
    return hr;
}

// Tells the back-end and then the studios' modules of a rate. rate_ is stored before the factory
// is tested, so unlike in SetSamplingRate it holds the new value after a failure too.
HRESULT CKernelHandler::CommitSamplingRate(tagTarnSamplingRate rate) {
    rate_ = rate;
    if (!factory_) return E_FAIL;
    HRESULT hr = factory_->CommitSamplingRate(rate);
    if (FAILED(hr)) return hr;
    // Every record's dither and metering follow; the last record answers. Studios may come and
    // go on other threads meanwhile.
    const auto table = HoldTable();
    // With no studios the back-end's own success code is returned. A record lacking its dither or
    // metering module counts as E_FAIL, and the loop still goes on to the records after it.
    for (ULONG i = 0; i < studios_.Count(); ++i) {
        CStudioKernel* record = studios_.At(i);
        kivo::CHostDitherModule* dither = record->Dither();
        kivo::CHostPellixMeteringModule* metering = record->Metering();
        const bool ditherTook = dither != nullptr && SUCCEEDED(dither->SetSamplingRate(rate));
        const bool meteringTook =
            metering != nullptr &&
            SUCCEEDED(static_cast<ITarnPellixMetering*>(metering)->SetSamplingRate(rate));
        hr = ditherTook && meteringTook ? S_OK : E_FAIL;
    }
    return hr;
}

// The running flag follows the back-end's answer: it is set after a successful start and cleared
// after a successful stop, so a failed stop leaves it as it was.
HRESULT CKernelHandler::StartTimeCode() {
    if (!factory_) return E_FAIL;
    const HRESULT hr = factory_->StartTimeCode();
    if (SUCCEEDED(hr)) timeCodeRunning_ = true;
    return hr;
}

HRESULT CKernelHandler::StopTimeCode() {
    if (!factory_) return E_FAIL;
    const HRESULT hr = factory_->StopTimeCode();
    if (SUCCEEDED(hr)) timeCodeRunning_ = false;
    return hr;
}

// Unlike the input and output selections, an unsupported rate gives E_FAIL, the same code as a
// missing back-end. SetVideoFormat and SetReferenceSource answer likewise.
HRESULT CKernelHandler::SetFrameRate(tagTarnFrameRate rate) {
    if (!factory_) return E_FAIL;
    LONG supported = 0;
    if (FAILED(factory_->IsFrameRateSupported(rate, &supported)) || supported == 0) return E_FAIL;
    return factory_->SetFrameRate(rate);
}

HRESULT CKernelHandler::SetVideoFormat(tagTarnVideoFormat format) {
    if (!factory_) return E_FAIL;
    LONG supported = 0;
    if (FAILED(factory_->IsVideoFormatSupported(format, &supported)) || supported == 0)
        return E_FAIL;
    return factory_->SetVideoFormat(format);
}

HRESULT CKernelHandler::SetReferenceSource(tagTarnReferenceSource source) {
    if (!factory_) return E_FAIL;
    LONG supported = 0;
    if (FAILED(factory_->IsReferenceSourceSupported(source, &supported)) || supported == 0)
        return E_FAIL;
    return factory_->SetReferenceSource(source);
}

// The studio type can replace the caller's counts with the full capacity: types 1 and 4 do so for
// the outputs, 2 and 5 for the inputs, 3 for both. On Tessel, a request for 8 inputs and 8 outputs
// with type 1 becomes 8 and 768. Other types keep the counts as given.
HRESULT CKernelHandler::EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b,
                                           ULONG c, ULONG d) {
    if (!factory_) return E_FAIL;
    switch (studioType_) {
        case 1:
        case 4: outputs = outputCapacity_; break;
        case 2:
        case 5: inputs = inputCapacity_; break;
        case 3:
            inputs = inputCapacity_;
            outputs = outputCapacity_;
            break;
        default: break;
    }
    return factory_->EnumerateResources(inputs, outputs, a, b, c, d, studioType_);
}

HRESULT CKernelHandler::ResetResources() {
    CResourceList* list = GetResourceList();
    if (list == nullptr) return E_FAIL;
    return list->Clear() ? S_OK : E_ACCESSDENIED;
}

// Changes the mode at the control without a rate change. mode_ is set before the control is asked.
// For mode 4 both formats sent are 4 whatever dsd format is stored, and the stored one is left as
// it is, unlike in SetSamplingRate.
HRESULT CKernelHandler::SetAudioMode(tagTarnAudioMode mode) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    mode_ = mode;
    const auto [input, output] = FormatsFor(mode);
    const bool dsdHigh = mode == kModeDsd128 || mode == kModeDsd256;
    const auto in = dsdHigh ? static_cast<tagTarnAudioDataFormat>(mode) : input;
    const auto out = dsdHigh ? static_cast<tagTarnAudioDataFormat>(mode) : output;
    return factory_->Control()->SetAudioMode(mode, in, out) == 0 ? S_OK : E_FAIL;
}

// The control answers 0 for success; another value is reduced to E_FAIL and its code is not passed
// on. The four setters after this one follow the same rule.
HRESULT CKernelHandler::SetMultiBoardRole(LONG role) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    return factory_->Control()->SetMultiBoardRole(role) == 0 ? S_OK : E_FAIL;
}

HRESULT CKernelHandler::SetDsdMode(LONG option) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    return factory_->Control()->SetDsdMode(option) == 0 ? S_OK : E_FAIL;
}

HRESULT CKernelHandler::SetRoutingParameter(ULONG value) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    return factory_->Control()->SetRoutingParameter(value) == 0 ? S_OK : E_FAIL;
}

HRESULT CKernelHandler::SetTdmSlotModeA(ULONG slot, ULONG mode) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    return factory_->Control()->SetTdmSlotModeA(slot, mode) == 0 ? S_OK : E_FAIL;
}

HRESULT CKernelHandler::SetTdmSlotModeB(ULONG slot, ULONG mode) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    return factory_->Control()->SetTdmSlotModeB(slot, mode) == 0 ? S_OK : E_FAIL;
}

// Studio type 3 reports no overload without asking the back-end.
bool CKernelHandler::CheckCommunicationOverload() {
    if (!factory_ || studioType_ == 3) return false;
    return factory_->CheckCommunicationOverload();
}

HRESULT CKernelHandler::ResetHostSamplePosition() {
    if (!factory_ || factory_->GetPlatformType() != kPlatformNativeHost ||
        factory_->RenderMode() != 1)
        return E_FAIL;
    return factory_->ResetHostSamplePosition();
}

// Answers 0 for a missing back-end, another platform or a failed query, so a caller cannot tell
// these from a board that is not monitored.
LONG CKernelHandler::IsBoardMonitoringAvailable() {
    if (!factory_ || factory_->GetPlatformType() != kPlatformDspCards) return 0;
    LONG monitored = 0;
    if (FAILED(factory_->IsBoardRevisionMonitored(0, &monitored))) return 0;
    return monitored;
}

// Platforms other than Tessel answer S_OK and drop the callback, so a caller can set it without
// testing the platform first. The control must exist even there.
HRESULT CKernelHandler::SetCoreCallback(void* context, void* callback) {
    if (!factory_ || factory_->Control() == nullptr) return E_FAIL;
    if (factory_->GetPlatformType() != kPlatformTessel) return S_OK;
    factory_->SetCoreCallback(context, callback);
    return S_OK;
}

// ---- studio kernel records ----

HRESULT CKernelHandler::CreateStudioKernel(ULONG strips, ULONG buses, ULONG delayValue,
                                           CStudioKernel** ppRecord, LONG studioType) {
    if (ppRecord == nullptr) return E_POINTER;
    *ppRecord = nullptr;
    // An early test that saves building a graph with no room for it. It does not reserve a place,
    // so Add below has the final word.
    if (StudioKernelCount() == kMaxStudioKernels) return E_OUTOFMEMORY;
    if (!factory_) return E_FAIL;
    auto record = std::unique_ptr<CStudioKernel>(new (std::nothrow) CStudioKernel());
    if (!record) return E_OUTOFMEMORY;
    StudioBuildArgs args;
    args.dspIndex = GetDSPIndex();
    // A studioType of 0 means the type the handler was started with.
    args.studioType = studioType != 0 ? studioType : studioType_;
    args.audioMode = mode_;
    args.platformType = factory_->GetPlatformType();
    args.control = factory_->Control();
    args.allocator = factory_->MemoryAllocator();
    args.extendedGraph = factory_->ExtendedStudioGraph();
    args.strips = strips;
    args.buses = buses;
    args.samplingRate = rate_;
    args.delayValue = delayValue;
    // The graph is built before the table is held, so the other studios stay reachable meanwhile.
    // Whatever Build answers other than S_OK reaches the caller as E_OUTOFMEMORY; the real code is
    // in the log.
    const HRESULT hr = record->Build(args);
    if (hr != S_OK) {
        LOG4CXX_WARN(Logger(), "CreateStudioKernel: the studio graph could not be built: " << hr);
        return E_OUTOFMEMORY;
    }
    if ((mode_ == kModeDsd64 || mode_ == kModeDsd128 || mode_ == kModeDsd256) &&
        record->Mixer() != nullptr)
        record->Mixer()->SetMixingMode(2);
    // Full may have come meanwhile on another thread: the record joins only with room.
    const auto table = HoldTable();
    // Once added, the record belongs to the handler, and the pointer handed out is valid until
    // DeleteStudioKernel or Uninit. A refused record goes through DestroyStudioKernel and not a
    // plain delete, so that its patches and its place in the engine are undone as well.
    if (!studios_.Add(record.get())) {
        DestroyStudioKernel(record.release());
        return E_OUTOFMEMORY;
    }
    *ppRecord = record.release();
    return S_OK;
}

// Frees a record but does not take it out of the table; DeleteStudioKernel does that. Both callers
// hold the table while this runs.
void CKernelHandler::DestroyStudioKernel(CStudioKernel* record) {
    // The engine walks a running graph: it leaves the engine before its memory goes.
    if (record->IsRunning() && factory_ && factory_->Control() != nullptr &&
        record->Kernel() != nullptr)
        factory_->Control()->RemoveModule(record->Kernel()->StateHandle());
    record->SetRunning(false);
    // Unpatching works on the record itself, so it has to come before the delete.
    routing::UnPatchEndsIn(routing::Lists{GetResourceList(), &studios_}, record);
    delete record;
}

// Membership is tested before the record is used, so an unknown or already deleted pointer is
// answered with E_INVALIDARG. The other calls that take a record under the table hold begin the
// same way.
HRESULT CKernelHandler::DeleteStudioKernel(CStudioKernel* record) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    DestroyStudioKernel(record);
    studios_.Remove(record);
    return S_OK;
}

// which is 0 for callback A and 1 for callback B. A record without a kernel answers S_OK and
// stores nothing. The hold keeps the record from being deleted between the test and the call.
HRESULT CKernelHandler::SetEngineHook(CStudioKernel* record, int which, void* context,
                                      void* function) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    if (record->Kernel() != nullptr) record->Kernel()->SetEngineHook(which, {context, function});
    return S_OK;
}

HRESULT CKernelHandler::SetStudioKernelCallbackA(CStudioKernel* record, void* context,
                                                 void* function) {
    return SetEngineHook(record, 0, context, function);
}

HRESULT CKernelHandler::SetStudioKernelCallbackB(CStudioKernel* record, void* context,
                                                 void* function) {
    return SetEngineHook(record, 1, context, function);
}

HRESULT CKernelHandler::AddEffect(CStudioKernel* record, ITarnEffect* effect) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    return record->AddEffect(effect);
}

HRESULT CKernelHandler::RemoveEffect(CStudioKernel* record, ITarnEffect* effect) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    return record->RemoveEffect(effect);
}

HRESULT CKernelHandler::ListStudioResources(CStudioKernel* record, void* resources,
                                            SourceAdder onSource, TargetAdder onTarget,
                                            LONG listFree, LONG listUsed) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    return routing::ListStudioResources(record, resources, onSource, onTarget, listFree, listUsed);
}

HRESULT CKernelHandler::UnPatchByHandle(CStudioKernel* record, LONG handle) {
    if (!factory_) return E_FAIL;
    return routing::UnPatchByHandle(routing::Lists{GetResourceList(), &studios_}, record, handle);
}

HRESULT CKernelHandler::ResetPatches(CStudioKernel* record) {
    if (!factory_) return E_FAIL;
    return routing::ResetPatches(routing::Lists{GetResourceList(), &studios_}, record);
}

// ---- Tessel ----

CRTXKernelHandler::CRTXKernelHandler() = default;

// The event is released after the engine is down, so another engine cannot start while this one is
// still shutting down.
CRTXKernelHandler::~CRTXKernelHandler() {
    Uninit();
    running_.reset();
}

// Starts the Tessel engine. args is a copy, so the platform and last board forced below do not
// show in the caller's own structure.
HRESULT CRTXKernelHandler::InitEngine(HandlerInitArgs args) {
    if (!running_) {
        bool existed = false;
        // The existence of the event is the whole signal; nothing here sets it or waits on it. If
        // it existed already, another holder has it and this start is refused with E_ABORT.
        auto event = platform::NamedEvent::Create(u"TARN_TESSEL_RUNNING", platform::ResetMode::Auto,
                                                  false, &existed);
        if (!event) return E_FAIL;
        if (existed) {
            LOG4CXX_ERROR(Logger(), "InitEngine: a Tessel engine already runs in this session");
            return E_ABORT;
        }
        // Kept even if Init fails below, so a further call on this handler skips the test and does
        // not mistake its own event for another engine.
        running_ = std::move(event);
    }
    auto debug = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Debug");
    if (debug) {
        auto value = debug.value.QueryDword(u"DebugEnableWritePortx378");
        if (value && value.value != 0) {
            // Reached when the registry value is non-zero. A missing enabler or a refusal is
            // logged and the engine starts all the same.
            const PortIoEnabler enable = g_portIoEnabler.load();
            if (enable == nullptr || !enable(0x37A, 1))
                LOG4CXX_WARN(Logger(), "InitEngine: port I/O at 0x37A is not available");
        }
    }
    args.platform = kPlatformTessel;
    args.lastBoard = 0;
    return Init(args);
}

}  // namespace tarn::kernel
