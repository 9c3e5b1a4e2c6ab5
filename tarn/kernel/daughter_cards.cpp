/*
 * Puts an interface object for each daughter-card kind in front of one command channel, so that a
 * call such as a gain change becomes a numbered command with one argument word. Query finds the
 * object for an interface id, asks the card whether that kind is present, and counts the reference
 * on a shared identity object. The methods check and pack their arguments and go through
 * CDaughterCards::Send to the sender given at construction. Settings that are remembered live in
 * CDaughterCards, not in the interface objects, so Reset can return them to their defaults in one
 * place.
 */
#include "tarn/kernel/daughter_cards.h"

#include <cmath>
#include <utility>

#include "vncommon/time/rate_helpers.h"

namespace tarn::kernel {
namespace {

// The channel-mode groups of the AES/EBU cards and the command that sets each.
constexpr ULONG kModeGroups[4] = {0x10000, 0x20000, 0x40000, 0x80000};
// Runs parallel to kModeGroups. The index from ModeGroup selects both the command here and the
// slot in channelModes_, so the two tables must keep the same order.
constexpr ULONG kModeCommands[4] = {kDCCommandSRCMode1, kDCCommandSRCMode2, kDCCommandSRCMode3,
                                    kDCCommandSRCMode4};

// Matches the whole value, not single bits: 0x40000 gives 2, while 0x30000 gives -1. Callers must
// test for -1 before they index with the result.
int ModeGroup(ULONG group) {
    for (int i = 0; i < 4; ++i)
        if (kModeGroups[i] == group) return i;
    return -1;
}

// The MADI channel mode the card takes: 1 and 3 to 16, anything else 0.
ULONG MadiMode(ULONG mode) {
    // Mode 8 stays 8; 2 and 17 both become 0.
    return mode == 1 || (mode >= 3 && mode <= 16) ? mode : 0;
}

// Status codes of the DSP-card control travel as small positive values: only S_OK is a
// completed exchange.
bool Done(HRESULT hr) {
    // SUCCEEDED would also accept positive codes such as S_FALSE.
    return hr == S_OK;
}

}  // namespace

// The interface objects, made once and owned through faces_. Each holds only a reference back to
// CDaughterCards, so a pointer handed out is good only while that object lives.
struct CDaughterCards::Faces {
    // One interface object: its identity and lifetime are the handler's.
    template <class I>
    class Face : public I {
    public:
        explicit Face(CDaughterCards& cards) : c(cards) {}
        // COM expects all interfaces of one object to answer QueryInterface alike, so the question
        // goes to the identity and not to the single face.
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return c.identity_.QueryInterface(riid, ppv);
        }
        // A face has no count of its own. Releasing one gives up a reference on the identity and
        // never deletes the face.
        ULONG AddRef() override { return c.identity_.AddRef(); }
        ULONG Release() override { return c.identity_.Release(); }

    protected:
        CDaughterCards& c;

        // A card that cannot be reached reads as absent with S_OK, because IsPresent turns a
        // failed exchange into false.
        HRESULT Presence(ULONG code, LONG* pb) {
            if (pb == nullptr) return E_POINTER;
            *pb = c.IsPresent(code) ? 1 : 0;
            return S_OK;
        }
        // DC n(arg) with the result word read and dropped.
        HRESULT Command(ULONG n, ULONG arg) {
            ULONG r = 0;
            return c.Send(n, arg, &r);
        }
        // Hands the sender a null result pointer, where Command hands it a real one.
        HRESULT NoResult(ULONG n, ULONG arg) { return c.Send(n, arg, nullptr); }
        // DC n(arg); on success *pb = (result non-zero), or (result = 1) when `one`.
        HRESULT Flag(ULONG n, ULONG arg, LONG* pb, bool one = false) {
            if (pb == nullptr) return E_POINTER;
            ULONG r = 0;
            const HRESULT hr = c.Send(n, arg, &r);
            // After a failed exchange *pb keeps the caller's value, unlike Value, which writes 0.
            // A result word of 2 gives 1 here, but 0 when `one` is set.
            if (Done(hr)) *pb = one ? (r == 1 ? 1 : 0) : (r != 0 ? 1 : 0);
            return hr;
        }
        // DC n(arg) answering into *pn; 0 there on failure.
        HRESULT Value(ULONG n, ULONG arg, ULONG* pn) {
            if (pn == nullptr) return E_POINTER;
            ULONG r = 0;
            const HRESULT hr = c.Send(n, arg, &r);
            *pn = Done(hr) ? r : 0;
            return hr;
        }
        // A setting the card cannot be asked for: kept only once the card took it.
        HRESULT Stored(ULONG n, ULONG arg, LONG value, LONG& store) {
            ULONG r = 0;
            const HRESULT hr = c.Send(n, arg, &r);
            if (!Done(hr)) return FAILED(hr) ? hr : E_FAIL;
            // A completed exchange is not enough: a non-zero result word counts as a refusal.
            // Either failure leaves the store at its earlier value, so a later read does not
            // report a setting the card turned down.
            if (r != 0) return E_FAIL;
            store = value;
            return S_OK;
        }
        static HRESULT Read(LONG value, LONG* pn) {
            if (pn == nullptr) return E_POINTER;
            *pn = value;
            return S_OK;
        }

        HRESULT SyncIn(tagTarnInputSignal signal) {
            // The signal is remembered in its own enum form before the exchange, and SyncOut reads
            // it back without asking the card. The card gets the converted form.
            c.syncInput_ = signal;
            return Command(kDCCommandSyncInput, ConvertInputSignal(static_cast<DWORD>(signal)));
        }
        HRESULT SyncOut(tagTarnInputSignal* signal) {
            if (signal == nullptr) return E_POINTER;
            *signal = static_cast<tagTarnInputSignal>(c.syncInput_);
            return S_OK;
        }
    };

// The settings several card kinds share.
#define TARN_DC_SHARED_FLAGS                                     \
    HRESULT SetDCFlag14(LONG b) override {                       \
        return NoResult(kDCCommandSetAESFormat, b != 0 ? 1 : 0); \
    }                                                            \
    HRESULT GetDCFlag15(LONG* pb) override {                     \
        return Flag(kDCCommandGetAESFormat, 0, pb);              \
    }                                                            \
    HRESULT SetDCValue16(ULONG v) override {                     \
        return NoResult(kDCCommandSetCopyInhibit, v);            \
    }                                                            \
    HRESULT GetDCFlag17(LONG* pb) override {                     \
        return Flag(kDCCommandGetCopyInhibit, 0, pb);            \
    }
// These go through Flag and not Presence, so a failed exchange reaches the caller as an error
// instead of reading as absent.
#define TARN_DC_FEATURES                                           \
    HRESULT IsDCFeature2Present(LONG* pb) override {               \
        return Flag(kDCCommandIsPresent, kDCPresenceFeature2, pb); \
    }                                                              \
    HRESULT IsDCFeature3Present(LONG* pb) override {               \
        return Flag(kDCCommandIsPresent, kDCPresenceFeature3, pb); \
    }
// Macros rather than a common base, because the bodies must override virtuals that each card's
// interface declares for itself.
#define TARN_DC_SYNC_INPUT                                 \
    HRESULT SetSyncInput(tagTarnInputSignal s) override {  \
        return SyncIn(s);                                  \
    }                                                      \
    HRESULT GetSyncInput(tagTarnInputSignal* s) override { \
        return SyncOut(s);                                 \
    }

    class Private : public Face<ITarnDCPrivate> {
    public:
        using Face::Face;
        HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override {
            return c.Send(command, argument, result);
        }
        HRESULT GetDCErrorText(LPWSTR* text) override {
            // The error text callback is optional; without one the call fails and *text is not
            // written.
            return c.errorText_ ? c.errorText_(text) : E_FAIL;
        }
    };

    class TDIF : public Face<ITarnDC0> {
    public:
        using Face::Face;
        // The caller's argument is ignored; the class decides which presence code is asked.
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceTDIF, pb); }
        TARN_DC_SYNC_INPUT
    };

    class ADAT : public Face<ITarnDC1> {
    public:
        using Face::Face;
        HRESULT GetDCState10(LONG* pn) override { return State(kDCCommandADATStatus10, pn); }
        HRESULT GetDCState11(LONG* pn) override { return State(kDCCommandADATStatus11, pn); }
        HRESULT SetDCValue12(ULONG v) override { return NoResult(kDCCommandSetOpticalLevel, v); }
        HRESULT GetDCFlag13(LONG* pb) override { return Flag(kDCCommandGetOpticalLevel, 0, pb); }
        TARN_DC_SHARED_FLAGS
        TARN_DC_FEATURES
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceADAT, pb); }

    private:
        // Passes on 1 and 2 and folds any other result word to 0. After a failed exchange *pn is
        // left alone.
        HRESULT State(ULONG n, LONG* pn) {
            if (pn == nullptr) return E_POINTER;
            ULONG r = 0;
            const HRESULT hr = c.Send(n, 0, &r);
            if (Done(hr)) *pn = r == 1 || r == 2 ? static_cast<LONG>(r) : 0;
            return hr;
        }
    };

    class MADI : public Face<ITarnDC2Ex> {
    public:
        using Face::Face;
        HRESULT SetDCFlag20(LONG v) override {
            // Only 1 switches this on; 2 or -1 sends 0. The shared flags differ in taking any
            // non-zero value as on.
            return Command(kDCCommandSetMADIMode, v == 1 ? 1 : 0);
        }
        HRESULT GetDCFlag21(LONG* pb) override { return Flag(kDCCommandGetMADIMode, 0, pb, true); }
        HRESULT SetDCChannelMode22(ULONG mode, LONG flag) override {
            // The mode sits in the low bits and the flag in the top bit: mode 8 with the flag set
            // travels as 0x80000008.
            return NoResult(kDCCommandSetMADIGroup,
                            MadiMode(mode) | (flag != 0 ? 0x80000000u : 0u));
        }
        HRESULT GetDCChannelMode23(ULONG mode, ULONG* pn) override {
            // Folds the mode as the setter does, so 17 asks about mode 0.
            return Value(kDCCommandGetMADIGroup, MadiMode(mode), pn);
        }
        TARN_DC_SHARED_FLAGS
        TARN_DC_FEATURES
        HRESULT SetDCFlag24(LONG v) override {
            return Command(kDCCommandSetInterleaved, v == 1 ? 1 : 0);
        }
        HRESULT GetDCFlag25(LONG* pb) override {
            return Flag(kDCCommandGetInterleaved, 0, pb, true);
        }
        HRESULT SetDCValue26(ULONG v) override {
            return NoResult(kDCCommandSetWordClockHalfRate, v);
        }
        HRESULT GetDCValue27(ULONG* pn) override {
            return Value(kDCCommandGetWordClockHalfRate, 0, pn);
        }
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceMADI, pb); }
        HRESULT SetDCValue28(ULONG v) override { return NoResult(kDCCommandSetMuteOnDrift, v); }
        HRESULT GetDCValue29(ULONG* pn) override { return Value(kDCCommandGetMuteOnDrift, 0, pn); }
    };

    class DUAL : public Face<ITarnDC3> {
    public:
        using Face::Face;
        TARN_DC_SYNC_INPUT
        HRESULT SetInputGain(ULONG channel, FLOAT gain) override {
            // The range test is negated so that a NaN, which fails every comparison, is rejected
            // too. Casting a NaN to LONG below would be undefined.
            if (channel > 3 || !(gain >= -12.0f && gain <= 12.0f)) return E_INVALIDARG;
            c.inputGains_[channel] = gain;
            // The code falls as the gain rises: -12 gives 63, 0 gives 31.5 cut to 31, and 12 gives
            // 0.
            auto code = static_cast<LONG>(std::trunc(63.0f - (gain + 12.0f) * 63.0f / 24.0f));
            code = code < 0 ? 0 : (code > 63 ? 63 : code);
            // The channel goes in the high word and the code in the low one, so channel 2 with
            // code 31 is 0x2001F.
            return Command(kDCCommandInputGain, static_cast<ULONG>(code) | channel << 16);
        }
        HRESULT GetInputGain(ULONG channel, FLOAT* pf) override {
            return Stored(channel, pf, c.inputGains_);
        }
        HRESULT SetOutputLevel(ULONG channel, FLOAT level) override {
            if (channel > 3 || !(level >= -24.0f && level <= 0.0f)) return E_INVALIDARG;
            c.outputLevels_[channel] = level;
            // Two code steps per unit of level, counted downwards: 0 gives 0, -10.5 gives 21 and
            // -24 gives 48. The range check above already keeps the code within 0 to 48.
            auto code = static_cast<LONG>(std::trunc(level * -2.0f));
            code = code < 0 ? 0 : (code > 227 ? 227 : code);
            return Command(kDCCommandOutputLevel, static_cast<ULONG>(code) | channel << 16);
        }
        HRESULT GetOutputLevel(ULONG channel, FLOAT* pf) override {
            return Stored(channel, pf, c.outputLevels_);
        }
        HRESULT SetOutputMute(ULONG channel, LONG mute) override {
            if (channel > 3) return E_INVALIDARG;
            c.outputMutes_[channel] = mute;
            // Muting sends a special code through the level command and leaves outputLevels_
            // alone, so the level is still known when the mute ends.
            if (mute != 0) return Command(kDCCommandOutputLevel, kDCOutputMuteCode | channel << 16);
            // Unmuting sends the remembered level again. After Reset that is -24, which travels as
            // code 48.
            return SetOutputLevel(channel, c.outputLevels_[channel]);
        }
        HRESULT GetOutputMute(ULONG channel, LONG* pb) override {
            return Stored(channel, pb, c.outputMutes_);
        }
        HRESULT SetDCFlag104(ULONG pair, LONG v) override {
            if (pair > 1) return E_INVALIDARG;
            // Pair 1 switched on travels as 0x10001; a value other than 1 counts as off.
            return Command(kDCCommandSetAnalogInputMode, pair << 16 | (v == 1 ? 1u : 0u));
        }
        HRESULT GetDCFlag105(ULONG pair, LONG* pb) override {
            if (pair > 1) return E_INVALIDARG;
            return Flag(kDCCommandGetAnalogInputMode, pair, pb);
        }
        HRESULT SetDCLevel106(ULONG pair, LONG level) override {
            if (pair > 1) return E_INVALIDARG;
            // Levels 20 and 40 become codes 1 and 2, and any other level becomes 0. GetDCLevel107
            // reverses this by multiplying the code by 20.
            const ULONG code = level == 20 ? 1 : (level == 40 ? 2 : 0);
            return Command(kDCCommandSetMicGain, pair << 16 | code);
        }
        HRESULT GetDCLevel107(ULONG pair, LONG* pn) override {
            if (pair > 1) return E_INVALIDARG;
            if (pn == nullptr) return E_POINTER;
            ULONG r = 0;
            const HRESULT hr = c.Send(kDCCommandGetMicGain, pair, &r);
            if (Done(hr) && r <= 2) *pn = static_cast<LONG>(r) * 20;
            return hr;
        }
        HRESULT SetDCValue108(ULONG channel, ULONG v) override {
            if (channel > 3) return E_INVALIDARG;
            return Command(kDCCommandSetPhantomPower, channel << 16 | v);
        }
        HRESULT GetDCValue109(ULONG channel, ULONG* pn) override {
            if (channel > 3) return E_INVALIDARG;
            return Value(kDCCommandGetPhantomPower, channel, pn);
        }
        TARN_DC_FEATURES
        TARN_DC_SHARED_FLAGS
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceDUAL, pb); }

    private:
        // The converter's settings as last given; the card cannot be asked for them.
        template <class T>
        static HRESULT Stored(ULONG channel, T* out, const std::array<T, 4>& values) {
            // Within DUAL this name hides Face::Stored, which sends a command. This one only reads
            // the array, and the channel must be checked before it is used as an index.
            if (channel > 3) return E_INVALIDARG;
            if (out == nullptr) return E_POINTER;
            *out = values[channel];
            return S_OK;
        }
    };

    class AESEBU : public Face<ITarnDC8> {
    public:
        using Face::Face;
        HRESULT GetDCValue70(ULONG* pn) override { return Value(kDCCommandCardVariant, 0, pn); }
        TARN_DC_SYNC_INPUT
        HRESULT SetChannelMode(ULONG group, LONG mode) override {
            const int g = ModeGroup(group);
            // An unknown group must be turned away here, since -1 would index outside both tables.
            if (g < 0) return E_FAIL;
            const ULONG m = mode >= 1 && mode <= 7 ? static_cast<ULONG>(mode) : 0;
            // The card is sent m, but the caller's own mode is what GetChannelMode returns
            // afterwards. It is stored only when the card accepts the command.
            return Stored(kModeCommands[g], m, mode, c.channelModes_[g]);
        }
        HRESULT GetChannelMode(ULONG group, LONG* pn) override {
            const int g = ModeGroup(group);
            if (g < 0) return E_FAIL;
            // Answered from memory with no exchange, so it gives 0 until a mode has been accepted.
            return Read(c.channelModes_[g], pn);
        }
        TARN_DC_SHARED_FLAGS
        HRESULT SetDCValue81(LONG v) override {
            return Stored(kDCCommandAESSetting81, Pick3(v), v, c.value81_);
        }
        HRESULT GetDCValue81(LONG* pn) override { return Read(c.value81_, pn); }
        HRESULT SetDCValue82(LONG v) override {
            return Stored(kDCCommandHSRMode, Pick3(v), v, c.value82_);
        }
        HRESULT GetDCValue82(LONG* pn) override { return Read(c.value82_, pn); }
        TARN_DC_FEATURES
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceAESEBU, pb); }
        HRESULT SetDCFlag130(LONG b) override {
            return Stored(kDCCommandDSDInputMapping, b != 0 ? 1 : 0, b, c.flag130_);
        }
        HRESULT GetDCFlag130(LONG* pn) override { return Read(c.flag130_, pn); }
        HRESULT SetDCFlag131(LONG b) override {
            return Stored(kDCCommandDSDOutputMapping, b != 0 ? 1 : 0, b, c.flag131_);
        }
        HRESULT GetDCFlag131(LONG* pn) override { return Read(c.flag131_, pn); }
        // Asks for the same presence code that Query requires before it hands out ITarnDC8.
        HRESULT IsPresent2(ULONG, LONG* pb) override { return Presence(kDCPresenceAESEBU2, pb); }

    private:
        // Values 1 to 3 pass unchanged; anything else, negative values included, is sent as 0.
        static ULONG Pick3(LONG v) { return v >= 1 && v <= 3 ? static_cast<ULONG>(v) : 0; }
    };

    class SDIF : public Face<ITarnDC5> {
    public:
        using Face::Face;
        HRESULT IsPresent(ULONG, LONG* pb) override { return Presence(kDCPresenceSDIF, pb); }
        HRESULT SetDCFlag202(LONG v) override {
            // Only 1 is sent as 1, yet v itself is stored, so the getter returns the caller's
            // value.
            return Stored(kDCCommandSDIFFormat, v == 1 ? 1 : 0, v, c.flag202_);
        }
        HRESULT GetDCFlag202(LONG* pn) override { return Read(c.flag202_, pn); }
        // The SDIF card's positions 6 and 7 are reserved.
        HRESULT ReservedSDIF4() override { return E_NOTIMPL; }
        HRESULT ReservedSDIF5() override { return E_NOTIMPL; }
    };

#undef TARN_DC_SHARED_FLAGS
#undef TARN_DC_FEATURES
#undef TARN_DC_SYNC_INPUT

    // Runs while CDaughterCards is still being constructed, so the faces may only store the
    // reference here and must not call through it.
    explicit Faces(CDaughterCards& c)
        : priv(c), tdif(c), adat(c), madi(c), dual(c), aes(c), sdif(c) {}

    Private priv;
    TDIF tdif;
    ADAT adat;
    MADI madi;
    DUAL dual;
    AESEBU aes;
    SDIF sdif;
};

// The identity is held by reference and not counted, so it has to outlive this object. The two
// callbacks are moved in and either may be empty.
CDaughterCards::CDaughterCards(IUnknown& identity, Sender send, ErrorText errorText)
    : identity_(identity),
      send_(std::move(send)),
      errorText_(std::move(errorText)),
      faces_(std::make_unique<Faces>(*this)) {
    Reset();
}

// Defined here because the unique_ptr needs the complete Faces type to delete it, and that type is
// only defined in this file.
CDaughterCards::~CDaughterCards() = default;

// Changes only what is remembered; nothing is sent to the card. Pointers already handed out stay
// valid, since the faces are not rebuilt.
void CDaughterCards::Reset() {
    // -1 means not asked yet, so the next presence question goes to the card again.
    presence_.fill(-1);
    syncInput_ = 0;
    // The lowest gain and level that the DUAL setters accept.
    inputGains_.fill(-12.0f);
    outputLevels_.fill(-24.0f);
    outputMutes_.fill(0);
    channelModes_.fill(0);
    value81_ = value82_ = flag130_ = flag131_ = flag202_ = 0;
}

HRESULT CDaughterCards::Send(ULONG command, ULONG argument, ULONG* result) {
    // Calling an empty std::function would throw, so a missing sender is reported as a failed
    // exchange.
    if (!send_) return E_FAIL;
    const HRESULT hr = send_(command, argument, result);
    // A control status that is not 0 is a failed exchange, however it is coded.
    return hr > 0 ? E_FAIL : hr;
}

// Asks the card once per code and then answers from presence_. Codes beyond the array are reported
// absent without an exchange.
bool CDaughterCards::IsPresent(ULONG code) {
    if (code >= presence_.size()) return false;
    LONG& cached = presence_[code];
    if (cached >= 0) return cached != 0;
    ULONG r = 0;
    const HRESULT hr = Send(kDCCommandIsPresent, code, &r);
    // A failed exchange is not cached, so a card that was unreachable once can still be found by a
    // later call.
    if (!Done(hr)) return false;
    // The two shared features are asked every time.
    const LONG present = r != 0 ? 1 : 0;
    if (code != kDCPresenceFeature2 && code != kDCPresenceFeature3) cached = present;
    return present != 0;
}

// Gives direct access with no presence check and no added reference, unlike Query.
ITarnDC4* CDaughterCards::AESEBU() {
    return &faces_->aes;
}

// Only maps an id to its object; presence and reference counting are left to Query.
IUnknown* CDaughterCards::Face(REFIID riid) {
    if (riid == IID_ITarnDCPrivate) return &faces_->priv;
    if (riid == IID_ITarnDC0) return &faces_->tdif;
    if (riid == IID_ITarnDC1) return &faces_->adat;
    // Both MADI ids lead to one object. They differ only in the presence code that Query asks for,
    // and the AES/EBU pair below works the same way.
    if (riid == IID_ITarnDC2 || riid == IID_ITarnDC2Ex)
        return static_cast<ITarnDC2*>(&faces_->madi);
    if (riid == IID_ITarnDC3) return &faces_->dual;
    if (riid == IID_ITarnDC4 || riid == IID_ITarnDC8) return static_cast<ITarnDC4*>(&faces_->aes);
    if (riid == IID_ITarnDC5) return &faces_->sdif;
    return nullptr;
}

// Clears *ppv before anything can fail, so a caller never sees a stale pointer. An unknown id and
// an absent card both give E_NOINTERFACE.
HRESULT CDaughterCards::Query(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IUnknown* face = Face(riid);
    if (face == nullptr) return E_NOINTERFACE;
    // Stays -1 for ITarnDCPrivate, which is therefore handed out whether or not a card is present.
    LONG code = -1;
    if (riid == IID_ITarnDC0) {
        code = kDCPresenceTDIF;
    } else if (riid == IID_ITarnDC1) {
        code = kDCPresenceADAT;
    } else if (riid == IID_ITarnDC2) {
        code = kDCPresenceMADI;
    } else if (riid == IID_ITarnDC2Ex) {
        code = kDCPresenceMADI2;
    } else if (riid == IID_ITarnDC3) {
        code = kDCPresenceDUAL;
    } else if (riid == IID_ITarnDC4) {
        code = kDCPresenceAESEBU;
    } else if (riid == IID_ITarnDC5) {
        code = kDCPresenceSDIF;
    } else if (riid == IID_ITarnDC8) {
        code = kDCPresenceAESEBU2;
    }
    // This can exchange a command with the card. A failed exchange counts as absent, so the same
    // query may succeed later.
    if (code >= 0 && !IsPresent(static_cast<ULONG>(code))) return E_NOINTERFACE;
    *ppv = face;
    // Counted on the identity; the caller gives the reference back through the Release of the
    // interface it received.
    face->AddRef();
    return S_OK;
}

}  // namespace tarn::kernel
