/*
 * Drives a DSP card from the host through a small shared memory block and a pair of events per
 * channel: words are written to the block, the card's event is signalled, and the answer is read
 * from the same block once the answering event fires. CTMControl funnels its operations through
 * Exchange, mostly by way of Simple or Flag, so one lock serializes them and one flag remembers an
 * answer still due. Bulk data is not copied through the block; the card answers with addresses in
 * its own memory, which Card turns into host pointers after a bounds check. CTMMemoryAllocation
 * runs the same kind of exchange over its own block to allocate card memory. Open must succeed
 * before either is used.
 */
#include "tarn/kernel/dspcard/tm_control.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rtx/hardware.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/dspcard/tm_wrapper.h"

namespace tarn::kernel {
namespace {

// Copying through memcpy keeps word access valid at any byte offset and free of aliasing trouble,
// since the blocks are handled as raw bytes.
std::uint32_t GetWord(const std::byte* p, std::size_t offset) {
    std::uint32_t w;
    std::memcpy(&w, p + offset, 4);
    return w;
}
void PutWord(std::byte* p, std::size_t offset, std::uint32_t w) {
    std::memcpy(p + offset, &w, 4);
}

// Keeps the low 16 bits of the action and sign-extends them into the word sent: 300 stays 300,
// while 0x8000 becomes 0xFFFF8000 and 0x10001 becomes 1. Action numbers must therefore fit a
// signed 16-bit value.
std::uint32_t ActionWord(LONG action) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(action)));
}

// The count is cut to 32 bits and so wraps after about 49.7 days. It is fit for differences taken
// in unsigned arithmetic, as RefreshStatus does, not for comparing two times by size.
std::uint32_t SteadyMilliseconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Appends the board number, so "TM_Ctrl" on board 1 becomes "TM_Ctrl1" and several boards can have
// their objects side by side. Callers pass c_str() of the temporary, which lives until the full
// call expression ends.
std::string Named(const char* word, ULONG board) {
    return word + std::to_string(board);
}

// Maps the card's memory that the information record describes; null when it cannot be had.
std::byte* MapCardMemory(const tmmanDSPInfo& info) {
    // In the information record word 0 is used as the physical base, word 1 as the same base in
    // the card's own addressing and word 2 as the length in bytes. A zero length means there is
    // nothing to map.
    if (info.words[2] == 0) return nullptr;
    LARGE_INTEGER physical{};
    physical.QuadPart = info.words[0];
    return static_cast<std::byte*>(
        platform::rtx::RtMapMemory(physical, info.words[2], platform::rtx::MmNonCached));
}

// Returns true only for a signalled event. A timeout and a failed wait both give false, so a
// caller that must tell them apart passes `failed`; Exchange does, because only a timeout can
// leave an answer to come.
bool Signalled(platform::Event& event, std::chrono::milliseconds wait, bool* failed = nullptr) {
    const auto r = platform::WaitOne(event, wait);
    if (failed != nullptr) *failed = r.status == platform::WaitStatus::Failed;
    return r.status == platform::WaitStatus::Signaled;
}

// Derives the rate announced for an item from how far its position divides by two: positions 0 and
// 8 give 384000, 4 and 12 give 192000, 2 and 6 give 96000, and odd ones 48000. The largest divisor
// has to be tested first, since 8 also divides by 4 and 2.
LONG Rate(ULONG i) {
    if (i % 8 == 0) return 384000;
    if (i % 4 == 0) return 192000;
    if (i % 2 == 0) return 96000;
    return 48000;
}

}  // namespace

// Refuses a second entry by the thread that already holds the lock, which std::mutex itself does
// not allow. The check may run before locking because a thread can find its own id in owner_ only
// if it stored it there itself.
bool TMMailboxLock::Enter() {
    if (owner_.load() == std::this_thread::get_id()) return false;
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    return true;
}

// The owner is cleared while the mutex is still held. Clearing it after the unlock could wipe the
// id of the thread that has just entered, and that thread's nested call would then block on
// itself.
void TMMailboxLock::Leave() {
    owner_.store(std::thread::id{});
    mutex_.unlock();
}

// ---- CTMControl ----------------------------------------------------------------------------

CTMControl::CTMControl(ULONG frameSize, ULONG resource40Count, ULONG resource41Count, TMWaits waits)
    : CHostBaseControl(frameSize),
      count40_(resource40Count),
      count41_(resource41Count),
      waits_(waits),
      clock_(SteadyMilliseconds) {}

CTMControl::~CTMControl() {
    Close();
}

// Returns 1 when it opened, 2 when it was open already and 0 on failure. The events and the block
// are acquired in turn, and a failing step releases the handles gained before it, so a later call
// can start again.
LONG CTMControl::Open(tmmanHandle dsp, ULONG board) {
    if (open_) return 2;
    if (dsp == 0) return 0;
    board_ = board;
    dsp_ = dsp;
    if (TMWrapper::tmmanDSPGetInfo(dsp, &info_) != 0) return 0;
    offset_ = info_.words[0] - info_.words[1];
    // The order of both arrays fixes the meaning of events_: Exchange signals events_[0] to wake
    // the card and waits on answerCtrl_, which is slot 1. The names and host events must stay in
    // step.
    platform::Event* hosts[4] = {&hostCtrl_, &answerCtrl_, &timeCode_, &timer_};
    const char* names[4] = {"E_TM_Ctrl", "E_H_Ctrl", "TC_EV", "E_TM_Timer"};
    for (int i = 0; i < 4; ++i) {
        if (TMWrapper::tmmanEventCreate(dsp, Named(names[i], board).c_str(), hosts[i], 2,
                                        &events_[i]) != 0) {
            // Unwinds the events created before the failing one, newest first: a failure at i = 2
            // destroys 1 and then 0. The failing slot itself is skipped because it gave no handle.
            while (i-- > 0) {
                TMWrapper::tmmanEventDestroy(events_[i]);
                events_[i] = 0;
            }
            return 0;
        }
    }
    void* host = nullptr;
    if (TMWrapper::tmmanSharedMemoryCreate(dsp, Named("TM_Ctrl", board).c_str(), kBlockSize, &host,
                                           &block_) != 0 ||
        host == nullptr) {
        for (int i = 3; i >= 0; --i) {
            TMWrapper::tmmanEventDestroy(events_[i]);
            events_[i] = 0;
        }
        block_ = 0;
        return 0;
    }
    host_ = static_cast<std::byte*>(host);
    // A failed mapping does not fail Open. Plain exchanges still work then, while Card returns
    // null and the operations that read card memory report an error.
    memory_ = MapCardMemory(info_);
    open_ = true;
    return 1;
}

void CTMControl::Close() {
    if (!open_) return;
    ULONG ignored = 0;
    // Action 0 has to go out while the events and the block still exist. Its result is ignored, so
    // closing continues even when the card no longer answers, after at most the waits of one
    // exchange.
    SendAction(0, 0, 0, 0, &ignored);
    open_ = false;
    for (int i = 3; i >= 0; --i) {
        TMWrapper::tmmanEventDestroy(events_[i]);
        events_[i] = 0;
    }
    TMWrapper::tmmanSharedMemoryDestroy(block_);
    block_ = 0;
    // With host_ null, a later Exchange returns kTimeout before it touches the destroyed block or
    // events.
    host_ = nullptr;
    if (memory_ != nullptr) platform::rtx::RtUnmapMemory(memory_);
    memory_ = nullptr;
}

// Performs one request under the lock. Both paths put the action at byte 0 and arguments at 4 and
// 12; the short one also sends a word at 8, the long one a payload from 20 on. The short path
// reads its answers from 4 and 8 and returns 0, whereas the long path returns word 4 as the result
// and delivers its answer from 16. A timeout gives kTimeout and a failed wait kWaitFailed.
LONG CTMControl::Exchange(LONG action, ULONG a1, ULONG a2, ULONG a3, const void* payload,
                          ULONG length, bool longPath, ULONG* answer, ULONG* second,
                          ULONG* longAnswer) {
    if (longAnswer != nullptr) *longAnswer = 0;
    if (host_ == nullptr) return kTimeout;
    // The block holds no more; refused before anything is written.
    if (longPath && payload != nullptr && length > kPayloadSize) return kTimeout;
    // Entry fails only for a thread that is already inside an exchange; other threads wait their
    // turn. From here on each path must reach the Leave at the end, as no guard object does it.
    if (!lock_.Enter()) return kTimeout;
    // A request that timed out may still be answered: take that answer first, so that it is
    // never read as this request's.
    if (owesAnswer_) {
        // One bounded wait is made and the debt is dropped whether or not the signal came, so a
        // card that has gone silent costs this extra delay once per timed-out request.
        Signalled(answerCtrl_, waits_.lateAnswer);
        owesAnswer_ = false;
    }
    if (longPath) {
        PutWord(host_, 0, 0);
        PutWord(host_, 0, ActionWord(action));
        PutWord(host_, 4, a1);
        PutWord(host_, 12, a3);
        if (payload != nullptr) {
            // The whole payload area is zeroed first, so that a short payload is not followed by
            // the tail of a longer one sent earlier.
            std::memset(host_ + 20, 0, kPayloadSize);
            std::memcpy(host_ + 20, payload, length);
        }
    } else {
        PutWord(host_, 0, ActionWord(action));
        PutWord(host_, 4, a1);
        PutWord(host_, 8, a2);
        PutWord(host_, 12, a3);
    }
    ++requests_;
    // Signalling comes after the words and the payload are in place; an earlier signal could make
    // the card read a half-written request.
    TMWrapper::tmmanEventSignal(events_[0]);
    bool failed = false;
    LONG result = 0;
    if (Signalled(answerCtrl_, longPath ? waits_.longPath : waits_.shortPath, &failed)) {
        if (longPath) {
            if (longAnswer != nullptr) *longAnswer = GetWord(host_, 16);
            result = static_cast<LONG>(GetWord(host_, 4));
        } else {
            if (answer != nullptr) *answer = GetWord(host_, 4);
            if (second != nullptr) *second = GetWord(host_, 8);
        }
    } else if (failed) {
        result = kWaitFailed;
    } else {
        // The card may still answer this request later and set the event. The flag makes the next
        // exchange absorb that signal before it writes its own words.
        owesAnswer_ = true;
        char line[64];
        std::snprintf(line, sizeof(line), "[TIMEOUT] %s: 0x%x\n",
                      longPath ? "ProcessSendAction" : "SendAction", static_cast<unsigned>(action));
        platform::DebugOutput(line);
        result = kTimeout;
    }
    lock_.Leave();
    return result;
}

// The returned value tells about the transport alone: 0 means that the card answered, and what it
// answered is in `answer`. Unlike Simple it does not test open_.
LONG CTMControl::SendAction(LONG action, ULONG a1, ULONG a2, ULONG a3, ULONG* answer,
                            ULONG* second) {
    return Exchange(action, a1, a2, a3, nullptr, 0, false, answer, second, nullptr);
}

LONG CTMControl::ProcessSendAction(LONG action, ULONG a1, ULONG a3, const void* payload,
                                   ULONG length, ULONG* longAnswer) {
    return Exchange(action, a1, 0, a3, payload, length, true, nullptr, nullptr, longAnswer);
}

// What is returned depends on `answer`. Without it the card's first word becomes the return value,
// so a card answering 5 makes the call return 5. With it the 5 is stored and the call returns 0.
// Transport errors are returned in both cases, and `answer` is then left as it was, which is why
// callers initialize their variables.
LONG CTMControl::Simple(LONG action, ULONG a1, ULONG a2, ULONG a3, ULONG* answer, ULONG* second) {
    if (!open_) return kNotOpen;
    ULONG status = 0;
    const LONG r = SendAction(action, a1, a2, a3, &status, second);
    if (r != 0) return r;
    if (answer != nullptr) {
        *answer = status;
        return 0;
    }
    return static_cast<LONG>(status);
}

// Stores the card's word as it is, not reduced to 0 or 1, and stores 0 when the exchange failed.
LONG CTMControl::Flag(LONG action, ULONG a3, LONG* out) {
    ULONG value = 0;
    const LONG r = Simple(action, 0, 0, a3, &value);
    if (out != nullptr) *out = r == 0 ? static_cast<LONG>(value) : 0;
    return r;
}

// Translates a card address into a pointer in the mapped memory, or null unless the whole range
// lies inside. With a card base of 0x1000 and a length of 0x800, address 0x1700 with length 0x200
// starts at offset 0x700 and would end at 0x900, so it is refused. The length is compared before
// it is narrowed to 32 bits, as a larger value would otherwise be cut to a small one.
const std::byte* CTMControl::Card(std::uint32_t address, std::uint64_t length) const {
    if (memory_ == nullptr || address == 0 || length > info_.words[2]) return nullptr;
    if (TMWrapper::tmmanValidateAddressAndLength(&info_, address,
                                                 static_cast<std::uint32_t>(length)) == 0)
        return nullptr;
    // For an address below the card base this subtraction wraps to a huge number; the next line
    // tests for that case first, before the offset is relied on.
    const std::uint64_t at = std::uint64_t{address} - info_.words[1];
    if (address < info_.words[1] || at + length > info_.words[2]) return nullptr;
    return memory_ + at;
}

// Passes a single known source through unchanged and turns the rest into 0. That includes
// combinations: 3 is not accepted although 1 and 2 are.
ULONG CTMControl::SyncSourceWord(LONG source) {
    switch (source) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 256:
        case 512:
        case 1024:
        case 2048:
        case 4096:
        case 8192:
            return static_cast<ULONG>(source);
        default:
            return 0;
    }
}

// Maps the format to the card's code, counting within three consecutive ranges; a format valued 12
// in the second range gives 3 + 1 = 4. The subtracted numbers tie the codes to the numeric values
// of the enum, so renumbering it would change what is sent. A value outside the ranges falls back
// to 1, the PAL code.
ULONG CTMControl::VideoCode(tagTarnVideoFormat f) {
    if (f == TarnVF_PAL) return 1;
    if (f == TarnVF_NTSC) return 2;
    if (f >= TarnVF_TRILEVEL_750_50p && f <= TarnVF_TRILEVEL_1250_25) return 7 + (f - 2);
    if (f >= TarnVF_TRILEVEL_750_24p && f <= TarnVF_TRILEVEL_750_30p) return 3 + (f - 11);
    if (f >= TarnVF_TRILEVEL_1125_2398p && f <= TarnVF_TRILEVEL_1125_30p) return 16 + (f - 15);
    if (f == TarnVF_UNKNOWN) return 0;
    return 1;
}

// Inverts VideoCode by trying the formats in turn, so the mapping is kept in one place. Code 1 is
// excluded from the search because VideoCode also uses it as its fallback, and an unmapped value
// could match. Code 0 gives UNKNOWN, and 1 or an unmatched code gives PAL.
tagTarnVideoFormat CTMControl::VideoFormatOf(ULONG code) {
    for (LONG f = TarnVF_PAL; f <= TarnVF_TRILEVEL_1125_30p; ++f)
        if (VideoCode(static_cast<tagTarnVideoFormat>(f)) == code && code != 1)
            return static_cast<tagTarnVideoFormat>(f);
    return code == 0 ? TarnVF_UNKNOWN : TarnVF_PAL;
}

// ---- enumeration ----

LONG CTMControl::Attach(HostAttachCallback callback, void* context, ULONG inputLimit,
                        ULONG outputLimit, ULONG withLiveIo, ULONG withExtraIo, ULONG withInserts,
                        ULONG withBus, LONG processingMode) {
    // Walks the card's resource blocks in a fixed order and announces each usable item to the
    // callback. The order matters: live inputs and outputs are counted first, and the extra ones
    // are numbered on from those counts. An error or a refusal returns at once, and the items
    // recorded until then stay in items_.
    if (!open_) return kNotOpen;
    if (callback == nullptr) return kRefused;
    // A counted block: its items' card addresses, or false when the card's count or address
    // cannot be trusted.
    auto counted = [this](LONG action, ULONG limit, std::vector<std::uint32_t>& out,
                          std::vector<std::uint32_t>* types, LONG* status) {
        out.clear();
        // The card answers with the address of a two-word header, the item count and the address
        // of the items. Address 0 means an empty list and is not an error.
        ULONG address = 0;
        *status = SendAction(action, 0, 0, 0, &address);
        if (*status != 0) return false;
        if (address == 0) return true;
        const std::byte* head = Card(address, 8);
        if (head == nullptr) return *status = ERROR_BAD_ARGUMENTS, false;
        std::uint32_t count = GetWord(head, 0);
        const std::uint32_t items = GetWord(head, 4);
        // The count is checked against kMaxItems before the caller's limit is applied, so an
        // absurd count is an error even if the limit would have cut it. A limit of -1 means none.
        if (count > kMaxItems) return *status = ERROR_BAD_ARGUMENTS, false;
        if (limit != static_cast<ULONG>(-1) && count > limit) count = limit;
        if (count == 0) return true;
        const std::byte* p = Card(items, std::uint64_t{count} * kItemSize);
        if (p == nullptr) return *status = ERROR_BAD_ARGUMENTS, false;
        for (std::uint32_t i = 0; i < count; ++i) {
            // The recorded address is the card's, not a host pointer: item 2 is items + 2 *
            // kItemSize. The type is read from the item itself, at byte 20.
            out.push_back(items + i * kItemSize);
            if (types != nullptr) types->push_back(GetWord(p, i * kItemSize + 20));
        }
        return true;
    };
    auto announce = [&](ULONG kind, ULONG index, std::uint32_t item, LONG rate) {
        return callback(context, kind, 2, index, item, 0, rate);
    };
    std::vector<std::uint32_t> list, types;
    LONG status = 0;
    // These names index items_, and their order must match kClasses in LookupResource; it is not
    // the numeric order of the actions.
    enum { k42, k43, k44, k45, k46, k40, k41 };
    ULONG inputs = 0, outputs = 0;
    if (withInserts) {
        items_[k46].clear();
        if (!counted(46, static_cast<ULONG>(-1), list, nullptr, &status)) return status;
        for (ULONG i = 0; i < list.size(); ++i) {
            items_[k46].push_back({list[i], i});
            // An insert is announced twice with the same index and address, as kind 12 and as kind
            // 13, since one item serves both directions.
            if (announce(12, i, list[i], Rate(i)) != 0) return kRefused;
            if (announce(13, i, list[i], Rate(i)) != 0) return kRefused;
        }
    }
    if (withLiveIo) {
        items_[k44].clear();
        // `counted` clears the address list but only appends to the types. Without this clear, and
        // the one before the outputs, types[i] would belong to an earlier list.
        types.clear();
        if (!counted(44, inputLimit, list, &types, &status)) return status;
        ULONG inserts = 0;
        for (ULONG i = 0; i < list.size(); ++i) {
            // Inserts mixed into the list are numbered separately and leave no gap in the inputs:
            // a list of input, insert, input gives input 0, insert 0, input 1. The rate still
            // follows the position in the whole list, so that second input gets Rate(2), 96000.
            const bool insert = types[i] == 11;
            const ULONG index = insert ? inserts++ : inputs++;
            items_[k44].push_back({list[i], index});
            if (announce(insert ? 13 : 0, index, list[i], Rate(i)) != 0) return kRefused;
        }
        inputFirst_ = -1;
        inputLast_ = static_cast<LONG>(inputs) - 1;
        items_[k45].clear();
        types.clear();
        if (!counted(45, outputLimit, list, &types, &status)) return status;
        inserts = 0;
        for (ULONG i = 0; i < list.size(); ++i) {
            const bool insert = types[i] == 10;
            const ULONG index = insert ? inserts++ : outputs++;
            items_[k45].push_back({list[i], index});
            if (announce(insert ? 12 : 9, index, list[i], Rate(i)) != 0) return kRefused;
        }
        outputFirst_ = 0;
        outputLast_ = static_cast<LONG>(outputs) - 1;
    }
    if (withExtraIo) {
        items_[k42].clear();
        if (!counted(42, static_cast<ULONG>(-1), list, nullptr, &status)) return status;
        // Extra inputs continue after the live ones, or start at 0 if live I/O was not requested.
        // They are announced with rate -1 instead of one derived from their position.
        extraInFirst_ = inputs;
        for (ULONG i = 0; i < list.size(); ++i) {
            items_[k42].push_back({list[i], inputs + i});
            if (announce(0, inputs + i, list[i], -1) != 0) return kRefused;
        }
        extraInLast_ = inputs + static_cast<ULONG>(list.size()) - 1;
        items_[k43].clear();
        if (!counted(43, static_cast<ULONG>(-1), list, nullptr, &status)) return status;
        extraOutFirst_ = outputs;
        extraOutputs_ = static_cast<ULONG>(list.size());
        for (ULONG i = 0; i < list.size(); ++i) {
            items_[k43].push_back({list[i], outputs + i});
            if (announce(9, outputs + i, list[i], -1) != 0) return kRefused;
        }
        extraOutLast_ = outputs + extraOutputs_ - 1;
    }
    // Uncounted blocks: the construction says how many items they hold.
    auto fixed = [this](LONG action, ULONG count, std::uint32_t* address, LONG* status) {
        *address = 0;
        *status = SendAction(action, 0, 0, 0, address);
        if (*status != 0) return false;
        // Address 0 counts as success with nothing to enumerate, so callers test the base before
        // looping.
        if (*address == 0 || count == 0) return true;
        if (count > kMaxItems * 8 || Card(*address, std::uint64_t{count} * kItemSize) == nullptr)
            return *status = ERROR_BAD_ARGUMENTS, false;
        return true;
    };
    std::uint32_t base = 0;
    items_[k40].clear();
    if (!fixed(40, count40_, &base, &status)) return status;
    if (base != 0) {
        for (ULONG i = 0; i < count40_; ++i) {
            const std::uint32_t item = base + i * kItemSize;
            ULONG kind = 0, index = i;
            // The processing mode decides how block 40 is presented. Modes 1, 4 and 6 use kind 1
            // with the plain index; 2 and 5 use kind 17 from 152 on, so item 3 becomes 155. In
            // other modes `continue` moves on to the next item, which is then neither recorded nor
            // announced.
            switch (processingMode) {
                case 1:
                case 4:
                case 6:
                    kind = 1;
                    break;
                case 2:
                case 5:
                    kind = 17;
                    index = 152 + i;
                    break;
                default:
                    continue;
            }
            items_[k40].push_back({item, index});
            // For this block only a negative answer from the callback aborts, whereas the other
            // announcements treat any non-zero answer as a refusal.
            if (announce(kind, index, item, Rate(i)) < 0) return kRefused;
        }
    }
    items_[k41].clear();
    if (!fixed(41, count41_, &base, &status)) return status;
    if (base != 0) {
        for (ULONG i = 0; i < count41_; ++i) {
            const std::uint32_t item = base + i * kItemSize;
            items_[k41].push_back({item, i});
            if (announce(10, i, item, Rate(i)) != 0) return kRefused;
        }
    }
    if (withBus) {
        // The bus blocks hold 128 and 144 items, announced as kinds 22 and 23. They are not
        // entered into items_, so LookupResource reports class 7 for their addresses.
        const std::pair<LONG, ULONG> buses[2] = {{47, 128}, {48, 144}};
        for (auto [action, count] : buses) {
            if (!fixed(action, count, &base, &status)) return status;
            if (base == 0) continue;
            for (ULONG i = 0; i < count; ++i)
                if (announce(action == 47 ? 22 : 23, i, base + i * kItemSize, Rate(i)) != 0)
                    return kRefused;
        }
    }
    return 0;
}

// Searches the items recorded by Attach for a card address. Lists 45 and 46 both map to class 3,
// hence seven lists but six classes. An unknown address yields class 7 and index 0.
void CTMControl::LookupResource(ULONG address, ULONG* resourceClass, ULONG* index) const {
    static constexpr ULONG kClasses[7] = {0, 1, 2, 3, 3, 4, 5};
    for (int t = 0; t < 7; ++t)
        for (const Item& item : items_[t])
            if (item.address == address) {
                if (resourceClass != nullptr) *resourceClass = kClasses[t];
                if (index != nullptr) *index = item.index;
                return;
            }
    if (resourceClass != nullptr) *resourceClass = 7;
    if (index != nullptr) *index = 0;
}

LONG CTMControl::GetInputRange(tagTarnDCInputSelection, ULONG* first, ULONG* last) {
    if (first != nullptr) *first = static_cast<ULONG>(inputFirst_);
    if (last != nullptr)
        *last = static_cast<ULONG>(inputLast_) >> kivo::RateFamilyShift(SamplingRate());
    return 0;
}

// The last index shrinks with the rate family: a stored 63 becomes 31 with a shift of 1, while the
// first index stays as it is. The selection argument has no influence.
LONG CTMControl::GetOutputRange(tagTarnDCOutputSelection, ULONG* first, ULONG* last) {
    if (first != nullptr) *first = static_cast<ULONG>(outputFirst_);
    if (last != nullptr)
        *last = static_cast<ULONG>(outputLast_) >> kivo::RateFamilyShift(SamplingRate());
    return 0;
}

// Extra outputs sit directly behind the live ones, and their start moves down as the live count
// shrinks, while their own number stays the same. With 64 live and 8 extra outputs the range is 64
// to 71 without a shift and 32 to 39 with a shift of 1.
LONG CTMControl::GetMonitoringRange(ULONG* first, ULONG* last) {
    const std::uint32_t shift = kivo::RateFamilyShift(SamplingRate());
    ULONG f = extraOutFirst_, l = extraOutLast_;
    if (shift != 0) {
        f = static_cast<ULONG>(outputLast_ + 1) >> shift;
        l = f + extraOutputs_ - 1;
    }
    if (first != nullptr) *first = f;
    if (last != nullptr) *last = l;
    return 0;
}

// ---- tables ----

LONG CTMControl::ReadTable(LONG action, ULONG a3, std::vector<ChannelTableEntry>& store,
                           ULONG* count, const ChannelTableEntry** table) {
    // Both results are cleared first, so a failing call leaves a count of 0 and a null table.
    if (count != nullptr) *count = 0;
    if (table != nullptr) *table = nullptr;
    ULONG n = 0, address = 0;
    const LONG r = Simple(action, 0, 0, a3, &n, &address);
    if (r != 0) return r;
    store.clear();
    if (n > 0) {
        // The count is limited before memory is looked up, and the length is computed in 64 bits.
        // The copy assumes that ChannelTableEntry is 16 bytes, the size of an entry on the card.
        const std::byte* p = n > kMaxItems ? nullptr : Card(address, std::uint64_t{n} * 16);
        if (p == nullptr) return ERROR_BAD_ARGUMENTS;
        store.resize(n);
        std::memcpy(store.data(), p, std::size_t{n} * 16);
    }
    if (count != nullptr) *count = n;
    // The pointer leads into the member vector, so it holds until the same table is read again or
    // the object goes away. Each of the four tables has its own vector, so reading one leaves the
    // others valid.
    if (table != nullptr) *table = store.empty() ? nullptr : store.data();
    return 0;
}

LONG CTMControl::GetInputChannelTable(tagTarnDCInputSelection s, ULONG* count,
                                      const ChannelTableEntry** table) {
    return ReadTable(117, static_cast<ULONG>(s), inputTable_, count, table);
}
LONG CTMControl::GetOutputChannelTable(tagTarnDCOutputSelection s, ULONG* count,
                                       const ChannelTableEntry** table) {
    return ReadTable(118, static_cast<ULONG>(s), outputTable_, count, table);
}
LONG CTMControl::GetInputAuxTable(ULONG* count, const ChannelTableEntry** table) {
    return ReadTable(135, 0, inputAux_, count, table);
}
LONG CTMControl::GetOutputAuxTable(ULONG* count, const ChannelTableEntry** table) {
    return ReadTable(136, 0, outputAux_, count, table);
}

// ---- status and presence ----

LONG CTMControl::RefreshStatus() {
    // The address of the status words is asked for once with action 103; after that the words are
    // read straight from card memory without an exchange. cacheLock_ is not held during the
    // exchange, so a slow card does not block the other users of the cache. Failures are reported
    // as kNotOpen.
    std::uint32_t address = 0;
    {
        std::lock_guard guard(cacheLock_);
        address = statusAddress_;
    }
    if (address == 0) {
        ULONG answer = 0;
        if (SendAction(103, 0, 0, 0, &answer) != 0 || Card(answer, 12) == nullptr) return kNotOpen;
        address = answer;
    }
    const std::byte* p = Card(address, 12);
    if (p == nullptr) return kNotOpen;
    std::lock_guard guard(cacheLock_);
    statusAddress_ = address;
    const std::uint32_t now = clock_();
    // The copy is renewed when it is more than 20 milliseconds old. Unsigned subtraction survives
    // the wrap of the clock: from 0xFFFFFFF8 to 0x10 gives 24, which is a refresh.
    if (!statusCached_ || now - statusTime_ > 20) {
        for (int i = 0; i < 3; ++i) statusCache_[i] = GetWord(p, i * 4);
        statusTime_ = now;
        statusCached_ = true;
    }
    return 0;
}

LONG CTMControl::IsInputSignalPresent(tagTarnInputSignal mask, ULONG* present) {
    if (present != nullptr) *present = 0;
    if (!open_) return kNotOpen;
    if (const LONG r = RefreshStatus(); r != 0) return r;
    std::lock_guard guard(cacheLock_);
    // The result holds the matching bits themselves, not 0 or 1, so a mask of several signals
    // tells which of them are present.
    if (present != nullptr) *present = statusCache_[0] & static_cast<std::uint32_t>(mask);
    return 0;
}

LONG CTMControl::GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) {
    if (!open_) return kNotOpen;
    bool ask = false;
    {
        // The flag is taken under the lock and the question put outside it. SendDCCommand runs a
        // full exchange, and setting the flag first keeps a second thread from asking in parallel.
        std::lock_guard guard(cacheLock_);
        ask = !syncAsked_;
        syncAsked_ = true;
    }
    if (ask) {
        ULONG sdif = 0;
        if (SendDCCommand(kDCCommandIsPresent, kDCPresenceSDIF, &sdif) == 0 && sdif != 0) {
            std::lock_guard guard(cacheLock_);
            sdifRemap_ = true;
        }
    }
    if (const LONG r = RefreshStatus(); r != 0) return r;
    std::lock_guard guard(cacheLock_);
    std::uint32_t signal = statusCache_[1];
    // With an SDIF card fitted, the single-bit codes from 0x10000 to 0x800000 are turned into the
    // numbers 17 to 24: 0x40000 is bit position k = 2 and becomes 19. Other values pass unchanged.
    if (sdifRemap_)
        for (std::uint32_t k = 0; k < 8; ++k)
            if (signal == (0x10000u << k)) signal = 17 + k;
    if (signalToLock != nullptr) *signalToLock = static_cast<tagTarnInputSignal>(signal);
    if (locked != nullptr) *locked = statusCache_[2] != 0 ? 1 : 0;
    return 0;
}

LONG CTMControl::IsAudioInterfacePresent(tagTarnAudioInterface audioInterface, LONG* present) {
    if (!open_) return kNotOpen;
    {
        std::lock_guard guard(cacheLock_);
        auto it = presence_.find(audioInterface);
        if (it != presence_.end()) {
            if (present != nullptr) *present = it->second ? 1 : 0;
            return 0;
        }
    }
    ULONG answer = 0;
    const LONG r = SendAction(104, 0, 0, static_cast<ULONG>(audioInterface), &answer);
    if (r != 0) return r;
    std::lock_guard guard(cacheLock_);
    // An answer is remembered whether the interface is there or not, but only after a successful
    // exchange, so a failed question is put again next time.
    presence_[audioInterface] = answer != 0;
    if (present != nullptr) *present = answer != 0 ? 1 : 0;
    return 0;
}

LONG CTMControl::EnableMasterSync(LONG enable) {
    if (!open_) return kNotOpen;
    // The lock stays held across the exchange here, so that the stored value and the card's cannot
    // be set in different orders by two threads. Other users of the cache wait meanwhile. The
    // value is stored only when the card reported 0, which lets a failed change be retried.
    std::lock_guard guard(cacheLock_);
    if (enable == masterSync_) return 0;
    const LONG r = Simple(116, 0, 0, static_cast<ULONG>(enable));
    if (r == 0) masterSync_ = enable;
    return r;
}

// ---- modules and patches ----

LONG CTMControl::GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) {
    if (entryPoint != nullptr) *entryPoint = 0;
    ULONG answer = 0;
    // The module kind itself is sent as the action number, and the entry point comes back in the
    // long answer. Whatever went wrong, the caller sees ERROR_BAD_ARGUMENTS and an entry point of
    // 0.
    const LONG r = ProcessSendAction(static_cast<LONG>(moduleKind), 0, 0, nullptr, 0, &answer);
    if (r != 0) return ERROR_BAD_ARGUMENTS;
    if (entryPoint != nullptr) *entryPoint = answer;
    return 0;
}

LONG CTMControl::LoadEffectCode(const char* file, ULONG* handle) {
    if (handle != nullptr) *handle = 0;
    if (!open_) return kNotOpen;
    if (file == nullptr) return ERROR_BAD_ARGUMENTS;
    // What is sent is the file name with its terminating zero, not the contents of the file. The
    // terminator counts toward the limit, so a name may have at most kPayloadSize - 1 characters.
    const std::size_t length = std::strlen(file) + 1;
    if (length > kPayloadSize) return ERROR_BAD_ARGUMENTS;
    ULONG answer = 0;
    if (ProcessSendAction(30, 0, 0, file, static_cast<ULONG>(length), &answer) != 0)
        return ERROR_BAD_ARGUMENTS;
    if (handle != nullptr) *handle = answer;
    return 0;
}

LONG CTMControl::AddModule(ULONG descriptor, ULONG position) {
    const std::byte* module = Card(descriptor, 196);
    if (module == nullptr) return kOutsideMemory;
    static constexpr std::pair<std::size_t, std::uint32_t> kSubBlocks[7] = {
        {32, 196}, {36, 332}, {40, 324}, {44, 324}, {52, 324}, {56, 324}, {60, 208}};
    // Each pair gives the position of an address in the descriptor and the length of the block it
    // must point to: the word at byte 36 has to start 332 bytes inside card memory. Checking this
    // before the request keeps a bad descriptor from reaching the card.
    for (auto [offset, length] : kSubBlocks)
        if (Card(GetWord(module, offset), length) == nullptr) return kOutsideMemory;
    return Simple(1, descriptor, 0, position);
}
LONG CTMControl::RemoveModule(ULONG descriptor) {
    return Simple(2, descriptor, 0, 0);
}
LONG CTMControl::ReplaceModule(ULONG descriptor, ULONG position) {
    return Simple(3, descriptor, 0, position);
}
// Connecting, disconnecting and reconnecting use action pairs from 20 to 25, the even number being
// the pre-mix variant. The priority is sent when connecting and reconnecting, not when
// disconnecting.
LONG CTMControl::ConnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) {
    return Simple(preMix ? 20 : 21, kernel, effect, priority);
}
LONG CTMControl::DisconnectPatch(ULONG kernel, ULONG effect, LONG preMix) {
    return Simple(preMix ? 22 : 23, kernel, effect, 0);
}
LONG CTMControl::ReconnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) {
    return Simple(preMix ? 24 : 25, kernel, effect, priority);
}

LONG CTMControl::GetLoad(ULONG, FLOAT* load, FLOAT* load2) {
    if (load != nullptr) *load = 0;
    if (load2 != nullptr) *load2 = 0;
    ULONG a = 0, b = 0;
    if (!open_ || SendAction(35, 0, 0, 0, &a, &b) != 0) return E_FAIL;
    // The card returns the loads as float bit patterns in its answer words, so the bytes are
    // copied; a numeric conversion would turn the pattern into a huge number.
    if (load != nullptr) std::memcpy(load, &a, 4);
    if (load2 != nullptr) std::memcpy(load2, &b, 4);
    return 0;
}

LONG CTMControl::GetCoreCount(ULONG* count) {
    if (count != nullptr) *count = 1;
    return 0;
}

LONG CTMControl::GetTimeCodeEvent(platform::Event** event) {
    if (event != nullptr) *event = &timeCode_;
    return 0;
}

// ---- rates, timecode, video ----

LONG CTMControl::SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG valueA, ULONG valueB) {
    // Two indices share one word, valueA's in the high half: indices 2 and 3 give 0x00020003. The
    // mode is sent as it is when RateIndex knows it and as 0 otherwise. The base class stores the
    // new settings only once the card has returned 0, so both sides stay in agreement.
    const LONG r = Simple(62, rateHz, (RateIndex(valueA) << 16) | RateIndex(valueB),
                          RateIndex(static_cast<ULONG>(mode)) == 0 ? 0 : static_cast<ULONG>(mode));
    if (r == 0) CHostBaseControl::SetSamplingRate(rateHz, mode, valueA, valueB);
    return r;
}
LONG CTMControl::SyncSamplingRate(ULONG rateHz) {
    return Simple(63, rateHz, 0, 0);
}
LONG CTMControl::CommitSamplingRate(ULONG rateHz) {
    return Simple(64, rateHz, 0, 0);
}
LONG CTMControl::StartTimeCode() {
    return Simple(66, 0, 0, 0);
}
LONG CTMControl::StopTimeCode() {
    return Simple(67, 0, 0, 0);
}

LONG CTMControl::SetFrameRate(tagTarnFrameRate rate) {
    const LONG r = Simple(69, 0, 0, FrameRateWord(rate));
    if (r == 0) CHostBaseControl::SetFrameRate(rate);
    return r;
}
LONG CTMControl::SetReferenceSource(tagTarnReferenceSource source) {
    const LONG r = Simple(70, 0, 0, source == TarnRS_VIDEO ? 1 : 0);
    if (r == 0) StoreReferenceSource(source);
    return r;
}
LONG CTMControl::SetVideoFormat(tagTarnVideoFormat format) {
    const LONG r = Simple(105, 0, 0, VideoCode(format));
    if (r == 0) StoreVideoFormat(format);
    return r;
}
LONG CTMControl::IsVitcInputSupported(LONG* s) {
    return Flag(71, 0, s);
}
LONG CTMControl::IsVitcOutputSupported(LONG* s) {
    return Flag(72, 0, s);
}
LONG CTMControl::IsBurnInSupported(LONG* s) {
    return Flag(79, 0, s);
}

namespace {
// For the byte getters the first answer word is the card's status and the second holds the value,
// of which the low byte counts. A transport error takes precedence over the status and sets the
// value to 0.
LONG ByteOut(LONG r, ULONG status, ULONG second, LONG* value) {
    if (value != nullptr) *value = r == 0 ? static_cast<LONG>(second & 0xff) : 0;
    return r != 0 ? r : static_cast<LONG>(status);
}
}  // namespace

LONG CTMControl::SetTimeCodeByteA(LONG v) {
    return Simple(73, 0, 0, static_cast<ULONG>(v));
}
LONG CTMControl::SetTimeCodeByteB(LONG v) {
    return Simple(75, 0, 0, static_cast<ULONG>(v));
}
LONG CTMControl::SetTimeCodeByteC(LONG v) {
    return Simple(77, 0, 0, static_cast<ULONG>(v));
}
LONG CTMControl::GetTimeCodeByteA(LONG* v) {
    ULONG s = 0, w = 0;
    const LONG r = Simple(74, 0, 0, 0, &s, &w);
    return ByteOut(r, s, w, v);
}
LONG CTMControl::GetTimeCodeByteB(LONG* v) {
    ULONG s = 0, w = 0;
    const LONG r = Simple(76, 0, 0, 0, &s, &w);
    return ByteOut(r, s, w, v);
}
LONG CTMControl::GetTimeCodeByteC(LONG* v) {
    ULONG s = 0, w = 0;
    const LONG r = Simple(78, 0, 0, 0, &s, &w);
    return ByteOut(r, s, w, v);
}
LONG CTMControl::SetTimeCodeValueD(LONG v) {
    return Simple(86, 0, 0, static_cast<ULONG>(v));
}
LONG CTMControl::GetTimeCodeValueD(LONG* v) {
    ULONG s = 0, w = 0;
    const LONG r = Simple(87, 0, 0, 0, &s, &w);
    if (v != nullptr) *v = r == 0 ? static_cast<LONG>(w) : 0;
    return r;
}
LONG CTMControl::GetTimeCodeValueE(LONG* v) {
    ULONG s = 0, w = 0;
    const LONG r = Simple(88, 0, 0, 0, &s, &w);
    if (v != nullptr) *v = r == 0 ? static_cast<LONG>(w) : 0;
    return r;
}
LONG CTMControl::SetVideoConfiguration(ULONG flags, ULONG) {
    return Simple(80, 0, 0, flags & 0x7f);
}
LONG CTMControl::SetBurnIn(ULONG first, ULONG second, ULONG third) {
    // Packs three bytes with the first lowest, so 1, 2 and 3 give 0x030201. Each is masked, as a
    // larger value would spill into its neighbour.
    return Simple(81, 0, 0, (first & 0xff) | ((second & 0xff) << 8) | ((third & 0xff) << 16));
}
LONG CTMControl::SetLtcOutputLevel(ULONG level) {
    return Simple(82, 0, 0, level & 0xff);
}
LONG CTMControl::SetVitcOutputLines(ULONG first, ULONG second) {
    return Simple(83, 0, 0, (first & 0xff) | ((second & 0xff) << 8));
}
LONG CTMControl::SetVitcInputLines(ULONG first, ULONG second) {
    return Simple(84, 0, 0, (first & 0xff) | ((second & 0xff) << 8));
}
LONG CTMControl::SetSyncSource(tagTarnSyncSource source) {
    return Simple(101, 0, 0, SyncSourceWord(source));
}

// ---- selections and the rest ----

LONG CTMControl::SetInputSelection(tagTarnDCInputSelection s) {
    return Simple(112, 0, 0, static_cast<ULONG>(s));
}
LONG CTMControl::IsInputSupported(tagTarnDCInputSelection s, LONG* supported) {
    return Flag(113, static_cast<ULONG>(s), supported);
}
LONG CTMControl::SetOutputSelection(tagTarnDCOutputSelection s) {
    return Simple(114, 0, 0, static_cast<ULONG>(s));
}
LONG CTMControl::IsOutputSupported(tagTarnDCOutputSelection s, LONG* supported) {
    return Flag(115, static_cast<ULONG>(s), supported);
}
LONG CTMControl::GetAuxValue(LONG* value) {
    return Flag(137, 0, value);
}
LONG CTMControl::SetMultiBoardRole(LONG role) {
    return Simple(140, 0, 0, role == 1 || role == 2 ? static_cast<ULONG>(role) : 0);
}
LONG CTMControl::SetRoutingParameter(ULONG value) {
    return Simple(144, 0, 0, value);
}
LONG CTMControl::SetAudioMode(tagTarnAudioMode mode, tagTarnAudioDataFormat input,
                              tagTarnAudioDataFormat output) {
    // The formats come first in the request and the mode last, unlike the parameter order, and
    // each passes through RateIndex.
    return Simple(160, RateIndex(static_cast<ULONG>(input)), RateIndex(static_cast<ULONG>(output)),
                  RateIndex(static_cast<ULONG>(mode)));
}
LONG CTMControl::SetTdmSlotModeA(ULONG slot, ULONG mode) {
    return Simple(164, RateIndex(mode), 0, slot);
}
LONG CTMControl::SetTdmSlotModeB(ULONG slot, ULONG mode) {
    return Simple(165, RateIndex(mode), 0, slot);
}
LONG CTMControl::SetDsdMode(LONG option) {
    return Simple(161, 0, 0, option == 1 || option == 2 ? static_cast<ULONG>(option) : 0);
}

// Carries the daughter-card commands as action 130, with the command and its argument as the two
// words. A failure stores 0, which is also a valid answer, so the return value must be checked to
// tell the two apart.
LONG CTMControl::SendDCCommand(ULONG command, ULONG argument, ULONG* result) {
    ULONG answer = 0;
    const LONG r = Simple(130, command, argument, 0, &answer);
    if (result != nullptr) *result = r == 0 ? answer : 0;
    return r;
}

LONG CTMControl::GetKernelType(ULONG* type, ULONG* requests) {
    ULONG answer = 0;
    const LONG r = Simple(120, 0, 0, 0, &answer);
    if (type != nullptr) *type = r == 0 ? answer : 0;
    // The count covers the requests signalled through Exchange, timed-out ones and the query just
    // made included.
    if (requests != nullptr) *requests = requests_.load();
    return r;
}

LONG CTMControl::GetBoardParameter(ULONG number, ULONG* value) {
    ULONG v = 0, status = 0;
    // Here the value is in the first word and the status in the second, the reverse of the
    // timecode bytes, hence the swapped variables.
    const LONG r = Simple(92, number, 0, 0, &v, &status);
    if (value != nullptr) *value = r == 0 ? v : 0;
    return r != 0 ? r : static_cast<LONG>(status);
}

LONG CTMControl::GetBoardIoBlock(ULONG* address) {
    ULONG a = 0;
    const LONG r = Simple(50, 0, 0, 0, &a);
    // An address outside card memory is replaced by 0 while the call still returns success, so
    // callers have to test the address too.
    if (address != nullptr) *address = r == 0 && Card(a, 4) != nullptr ? a : 0;
    return r;
}

LONG CTMControl::GetBoardInformationBlock(ULONG* address) {
    {
        std::lock_guard guard(cacheLock_);
        // Zero doubles as "not known yet", so a card that answered 0 is asked again on the next
        // call.
        if (boardInfo_ != 0) {
            if (address != nullptr) *address = boardInfo_;
            return 0;
        }
    }
    ULONG a = 0;
    const LONG r = Simple(68, 0, 0, 0, &a);
    if (address != nullptr) *address = r == 0 ? a : 0;
    if (r == 0) {
        std::lock_guard guard(cacheLock_);
        boardInfo_ = a;
    }
    return r;
}

LONG CTMControl::BoardSettingByte(ULONG first, ULONG second, BYTE* out) {
    ULONG status = 0;
    const LONG r = Simple(90, first, second, 0, &status);
    if (out != nullptr) *out = r == 0 ? static_cast<BYTE>(status & 0xff) : 0;
    return r != 0 ? r : static_cast<LONG>(status);
}
LONG CTMControl::BoardSetting(ULONG first, ULONG second, BYTE third) {
    return Simple(91, first, second, third);
}
LONG CTMControl::BoardVarispeed(ULONG first, ULONG second) {
    return Simple(93, first, 0, second);
}

LONG CTMControl::SetBoardSwitch(ULONG which, ULONG value) {
    if (which > 2) return kNotDone;
    ULONG ignored = 0, status = 0;
    // The switches take alternating actions: 94, 96 and 98 set them, 95, 97 and 99 read them. The
    // bound on `which` keeps the computed number from running into other actions, as 3 would give
    // 100.
    const LONG r = Simple(94 + 2 * static_cast<LONG>(which), value, 0, 0, &ignored, &status);
    return r != 0 ? r : static_cast<LONG>(status);
}
LONG CTMControl::GetBoardSwitch(ULONG which, ULONG* value) {
    if (value != nullptr) *value = 0;
    if (which > 2) return kNotDone;
    ULONG v = 0, status = 0;
    const LONG r = Simple(95 + 2 * static_cast<LONG>(which), 0, 0, 0, &v, &status);
    if (r != 0) return r;
    if (value != nullptr) *value = v;
    return static_cast<LONG>(status);
}

LONG CTMControl::SetDoubleWorkClock(ULONG on) {
    return Simple(106, 0, 0, on);
}
LONG CTMControl::GetDoubleWorkClock(LONG* on) {
    const LONG r = Flag(107, 0, on);
    if (on != nullptr) *on = *on != 0 ? 1 : 0;
    return r;
}

LONG CTMControl::GetHardwareStatus(LONG* status) {
    ULONG v = 0;
    const LONG r = Simple(201, 0, 0, 0, &v);
    if (status != nullptr) *status = r == 0 ? static_cast<LONG>(v & 0x0f) : 0;
    return r;
}

LONG CTMControl::StartDspTimer(ULONG period) {
    return Simple(210, 0, 0, period);
}
LONG CTMControl::StopDspTimer() {
    return Simple(211, 0, 0, 0);
}
LONG CTMControl::SetDspTimerPeriod(ULONG period) {
    return Simple(212, 0, 0, period);
}

LONG CTMControl::SetDirectIoBufferSize(ULONG value) {
    return Simple(300, 0, 0, value);
}
LONG CTMControl::GetDirectIoBlockSize(ULONG* value) {
    ULONG v = 0;
    const LONG r = Simple(301, 0, 0, 0, &v);
    if (value != nullptr) *value = r == 0 ? v : 0;
    return r;
}
LONG CTMControl::DirectIoStep(LONG action) {
    // The caller supplies the action number, so anything but these two steps is turned away before
    // it can trigger another operation.
    if (action != 302 && action != 303) return kNotDone;
    return Simple(action, 0, 0, 0);
}
LONG CTMControl::SetDirectIoRing(bool first, ULONG count, bool enabled) {
    // The enable takes bit 0 and the count the bits above it: a count of 4, enabled, is sent as 9.
    return Simple(first ? 306 : 304, 0, 0, (count << 1) | (enabled ? 1u : 0u));
}
LONG CTMControl::GetDirectIoRing(bool first, ULONG argument, ULONG* value) {
    ULONG v = 0;
    const LONG r = Simple(first ? 307 : 305, 0, 0, argument, &v);
    if (value != nullptr) *value = r == 0 ? v : 0;
    return r;
}
LONG CTMControl::GetDmaLoad(ULONG* value) {
    ULONG v = 0;
    const LONG r = Simple(308, 0, 0, 0, &v);
    if (value != nullptr) *value = r == 0 ? v : 0;
    return r;
}

// ---- CTMMemoryAllocation ---------------------------------------------------------------------

CTMMemoryAllocation::CTMMemoryAllocation(TMWaits waits) : waits_(waits) {}

// Announces the end with action 2 while the block and events still exist, then releases them in
// reverse order of creation. Pointers obtained from Map end with the unmapping.
CTMMemoryAllocation::~CTMMemoryAllocation() {
    if (!open_) return;
    Request(2, 0, 0);
    open_ = false;
    for (int i = 1; i >= 0; --i) TMWrapper::tmmanEventDestroy(events_[i]);
    TMWrapper::tmmanSharedMemoryDestroy(block_);
    if (memory_ != nullptr) platform::rtx::RtUnmapMemory(memory_);
}

LONG CTMMemoryAllocation::Open(tmmanHandle dsp, ULONG board) {
    if (open_) return 2;
    if (dsp == 0) return 0;
    dsp_ = dsp;
    board_ = board;
    if (TMWrapper::tmmanDSPGetInfo(dsp, &info_) != 0) return 0;
    offset_ = info_.words[0] - info_.words[1];
    // The slots are the other way round than in CTMControl: events_[0] belongs to the answer and
    // events_[1] wakes the card.
    if (TMWrapper::tmmanEventCreate(dsp, Named("E_H_Mem", board).c_str(), &answerMem_, 2,
                                    &events_[0]) != 0)
        return 0;
    if (TMWrapper::tmmanEventCreate(dsp, Named("E_TM_Mem", board).c_str(), &hostMem_, 2,
                                    &events_[1]) != 0) {
        TMWrapper::tmmanEventDestroy(events_[0]);
        return 0;
    }
    void* host = nullptr;
    if (TMWrapper::tmmanSharedMemoryCreate(dsp, Named("TM_Mem", board).c_str(), 12, &host,
                                           &block_) != 0 ||
        host == nullptr) {
        TMWrapper::tmmanEventDestroy(events_[1]);
        TMWrapper::tmmanEventDestroy(events_[0]);
        return 0;
    }
    host_ = static_cast<std::byte*>(host);
    memory_ = MapCardMemory(info_);
    open_ = true;
    return 1;
}

// Must be called with the lock held. Byte 8 carries the address to free on the way in and the
// answer on the way out, so it has to be read before the next request overwrites it.
std::uint32_t CTMMemoryAllocation::Exchange(std::int32_t action, std::uint32_t a4, std::uint32_t a8,
                                            bool* ok) {
    PutWord(host_, 8, a8);
    PutWord(host_, 0, ActionWord(action));
    PutWord(host_, 4, a4);
    TMWrapper::tmmanEventSignal(events_[1]);
    *ok = Signalled(answerMem_, waits_.shortPath);
    return *ok ? GetWord(host_, 8) : 0;
}

// Returns 0 when the block is missing, on re-entry, on a timeout and when the card itself answers
// 0, so callers cannot tell these cases apart. owed_ holds the action of a timed-out request, or
// -1 when nothing is due.
std::uint32_t CTMMemoryAllocation::Request(std::int32_t action, std::uint32_t a4,
                                           std::uint32_t a8) {
    if (host_ == nullptr) return 0;
    if (!lock_.Enter()) return 0;
    bool ok = false;
    if (owed_ >= 0) {
        // The answer of a request that timed out: an allocation the card made late is given
        // back, so that no address is handed out twice nor kept by nobody.
        if (Signalled(answerMem_, waits_.lateAnswer) && owed_ == 1) {
            const std::uint32_t late = GetWord(host_, 8);
            // Gives the late allocation back with action 0, inside the same locked section and
            // before the new request reuses the block.
            if (late != 0) Exchange(0, 0, late, &ok);
        }
        owed_ = -1;
    }
    const std::uint32_t answer = Exchange(action, a4, a8, &ok);
    if (!ok) owed_ = action;
    lock_.Leave();
    return answer;
}

// The result is an address in the card's own numbering; Map turns it into a host pointer. Size 0
// is refused without asking the card.
std::uint32_t CTMMemoryAllocation::Alloc(std::uint32_t size) {
    if (!open_ || size == 0) return 0;
    return Request(1, size, 0);
}

void CTMMemoryAllocation::Free(std::uint32_t address) {
    if (!open_ || address == 0) return;
    // An address for which 64 bytes from there on do not pass validation is dropped without a
    // request, so it does not reach the card's allocator.
    if (TMWrapper::tmmanValidateAddressAndLength(&info_, address, 64) == 0) return;
    Request(0, 0, address);
}

// Returns a view into the memory mapped at Open, so nothing has to be unmapped per call. The range
// is checked first, and null is returned if it does not fit or no mapping exists.
void* CTMMemoryAllocation::Map(std::uint32_t handle, std::size_t bytes) {
    if (memory_ == nullptr || handle < info_.words[1] || bytes > info_.words[2]) return nullptr;
    if (TMWrapper::tmmanValidateAddressAndLength(&info_, handle,
                                                 static_cast<std::uint32_t>(bytes)) == 0)
        return nullptr;
    return memory_ + (handle - info_.words[1]);
}

// Computes the number that, added to a card address, gives the host pointer. With the view at
// 0x500000 and a card base of 0x100000 the offset is 0x400000, and card address 0x100040 is found
// at 0x500040. No range check is involved in using it.
bool CTMMemoryAllocation::GetHostOffset(std::intptr_t* offset) {
    if (offset == nullptr || memory_ == nullptr) return false;
    *offset = reinterpret_cast<std::intptr_t>(memory_) -
              static_cast<std::intptr_t>(info_.words[1]);
    return true;
}

}  // namespace tarn::kernel
