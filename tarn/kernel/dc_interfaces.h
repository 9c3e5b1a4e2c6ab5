/*
 * Declares the abstract interfaces through which a board's daughter cards are reached, one class
 * per card kind, and ties each to its IID. A client picks a card by IID and calls through a table
 * whose slots follow declaration order, so reordering, inserting or removing a method breaks
 * callers that were built earlier. The card interfaces repeat many signatures in different slots,
 * which is why two of them cannot be swapped by a cast unless one derives from the other.
 * TARN_DC_CARD_METHODS lists the same signatures once each, so that implementers can generate
 * bodies from it; list and classes must be changed together.
 */
#pragma once
// The daughter-card interface family beside the type library's ITarnDC: implemented by each
// board's kernel handler and, forwarding to the handlers, by the manager. Abstract classes with
// no virtual destructor.

#include "platform/com/unknown.h"
#include "kivo/tmcontrol/host_control_types.h"
#include "tarn/typelib/tarnlib.h"

// ITarnDC and four operations of the board's control: sync-source names and list, and the
// control panel.
class ITarnDCEx : public ITarnDC {
public:
    // These four slots come after those inherited from ITarnDC, so a pointer to ITarnDCEx also
    // serves as an ITarnDC. A new operation can be added only behind them, and under a new IID, if
    // existing callers are to keep working.
    virtual HRESULT GetSyncSourceName(tagTarnSyncSource nSyncSource, LPWSTR* pwcsName) = 0;
    // The array comes from the task allocator.
    virtual HRESULT GetSupportedSyncSources(tagTarnSyncSource** ppSources, ULONG* puCount) = 0;
    virtual HRESULT HasControlPanel(LONG* pbHasControlPanel) = 0;
    virtual HRESULT ShowControlPanel(ULONG uParam1, ULONG uParam2) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, and the
    // destructor takes no slot in the table. Lifetime goes through Release instead. The other
    // interfaces here follow the same pattern, and making one of these destructors virtual would
    // change its table.
    ~ITarnDCEx() = default;
};

// Derives Name from Base without adding a slot, so both have the same table layout while staying
// distinct C++ types that can carry distinct IIDs. The expansion ends in its own semicolon, so a
// use takes none.
#define TARN_DECLARE_EMPTY_INTERFACE(Name, Base) \
    class Name : public Base {                   \
    protected:                                   \
        ~Name() = default;                       \
    };

// Every method of the card-specific interfaces, each once: X(name, parameters). A method that
// several interfaces carry behaves the same in each, except IsPresent, whose query is the
// interface's own. The presence queries take the board's index first: the manager's forms pick
// the board by it; a handler answers for its own board and ignores it.
#define TARN_DC_CARD_METHODS(X)                                         \
    X(IsPresent, (ULONG uBoard, LONG* pbPresent))                       \
    X(SetSyncInput, (tagTarnInputSignal nSignal))                       \
    X(GetSyncInput, (tagTarnInputSignal* pnSignal))                     \
    X(GetDCState10, (LONG* pnState))                                    \
    X(GetDCState11, (LONG* pnState))                                    \
    X(SetDCValue12, (ULONG uValue))                                     \
    X(GetDCFlag13, (LONG* pbFlag))                                      \
    X(SetDCFlag14, (LONG bFlag))                                        \
    X(GetDCFlag15, (LONG* pbFlag))                                      \
    X(SetDCValue16, (ULONG uValue))                                     \
    X(GetDCFlag17, (LONG* pbFlag))                                      \
    X(IsDCFeature2Present, (LONG* pbPresent))                           \
    X(IsDCFeature3Present, (LONG* pbPresent))                           \
    X(SetDCFlag20, (LONG nValue))                                       \
    X(GetDCFlag21, (LONG* pbFlag))                                      \
    X(SetDCChannelMode22, (ULONG uMode, LONG bFlag))                    \
    X(GetDCChannelMode23, (ULONG uMode, ULONG* puValue))                \
    X(SetDCFlag24, (LONG nValue))                                       \
    X(GetDCFlag25, (LONG* pbFlag))                                      \
    X(SetDCValue26, (ULONG uValue))                                     \
    X(GetDCValue27, (ULONG* puValue))                                   \
    X(SetDCValue28, (ULONG uValue))                                     \
    X(GetDCValue29, (ULONG* puValue))                                   \
    X(SetInputGain, (ULONG uChannel, FLOAT fGain))                      \
    X(GetInputGain, (ULONG uChannel, FLOAT* pfGain))                    \
    X(SetOutputLevel, (ULONG uChannel, FLOAT fLevel))                   \
    X(GetOutputLevel, (ULONG uChannel, FLOAT* pfLevel))                 \
    X(SetOutputMute, (ULONG uChannel, LONG bMute))                      \
    X(GetOutputMute, (ULONG uChannel, LONG* pbMute))                    \
    X(SetDCFlag104, (ULONG uPair, LONG nValue))                         \
    X(GetDCFlag105, (ULONG uPair, LONG* pbFlag))                        \
    X(SetDCLevel106, (ULONG uPair, LONG nLevel))                        \
    X(GetDCLevel107, (ULONG uPair, LONG* pnLevel))                      \
    X(SetDCValue108, (ULONG uChannel, ULONG uValue))                    \
    X(GetDCValue109, (ULONG uChannel, ULONG* puValue))                  \
    X(GetDCValue70, (ULONG* puValue))                                   \
    X(SetChannelMode, (ULONG uGroup, LONG nMode))                       \
    X(GetChannelMode, (ULONG uGroup, LONG* pnMode))                     \
    X(SetDCValue81, (LONG nValue))                                      \
    X(GetDCValue81, (LONG* pnValue))                                    \
    X(SetDCValue82, (LONG nValue))                                      \
    X(GetDCValue82, (LONG* pnValue))                                    \
    X(SetDCFlag130, (LONG bFlag))                                       \
    X(GetDCFlag130, (LONG* pnFlag))                                     \
    X(SetDCFlag131, (LONG bFlag))                                       \
    X(GetDCFlag131, (LONG* pnFlag))                                     \
    X(IsPresent2, (ULONG uBoard, LONG* pbPresent))                      \
    X(SetDCFlag202, (LONG nValue))                                      \
    X(GetDCFlag202, (LONG* pnValue))                                    \
    X(ReservedSDIF4, ())                                                \
    X(ReservedSDIF5, ())

// Turns one name and parameter list, in the same form as the X entries above, into a pure virtual
// declaration. The semicolon is part of the expansion, so the uses below stand without one. It is
// undefined again after the card interfaces, along with the shared group built on it.
#define TARN_DC_PURE(name, params) virtual HRESULT name params = 0;

// The daughter-card command channel and the card's error code as text (task-allocated).
class ITarnDCPrivate : public IUnknown {
public:
    // Every command has the same shape, one argument word in and one result word out, whatever the
    // card. Settings that need more than a value pack it into the argument as dc_commands.h lays
    // down: a MADI group, for instance, sends its index with bit 31 as the enable, so enabling
    // group 2 is 0x80000002.
    virtual HRESULT SendDCCommand(ULONG uCommand, ULONG uArgument, ULONG* puResult) = 0;
    virtual HRESULT GetDCErrorText(LPWSTR* pwcsText) = 0;

protected:
    ~ITarnDCPrivate() = default;
};

// TDIF
class ITarnDC0 : public IUnknown {
public:
    // Here IsPresent is the first slot after the three of IUnknown, while on the ADAT, MADI and
    // DUAL interfaces it comes last. The same name therefore sits at different table positions,
    // and a caller must hold the interface obtained for the right IID before asking.
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))
    TARN_DC_PURE(SetSyncInput, (tagTarnInputSignal nSignal))
    TARN_DC_PURE(GetSyncInput, (tagTarnInputSignal* pnSignal))

protected:
    ~ITarnDC0() = default;
};

// The settings ADAT, MADI, DUAL and AES/EBU cards share.
#define TARN_DC_SHARED_FLAGS                         \
    TARN_DC_PURE(SetDCFlag14, (LONG bFlag))          \
    TARN_DC_PURE(GetDCFlag15, (LONG* pbFlag))        \
    TARN_DC_PURE(SetDCValue16, (ULONG uValue))       \
    TARN_DC_PURE(GetDCFlag17, (LONG* pbFlag))

// ADAT
class ITarnDC1 : public IUnknown {
public:
    // State 10 and 11 and the settings 12 to 17 carry the numbers of the commands in
    // dc_commands.h: an even number from 12 on sets, the following odd one reads back.
    // SetDCValue12 thus pairs with GetDCFlag13, although the names differ in kind.
    TARN_DC_PURE(GetDCState10, (LONG* pnState))
    TARN_DC_PURE(GetDCState11, (LONG* pnState))
    TARN_DC_PURE(SetDCValue12, (ULONG uValue))
    TARN_DC_PURE(GetDCFlag13, (LONG* pbFlag))
    TARN_DC_SHARED_FLAGS
    TARN_DC_PURE(IsDCFeature2Present, (LONG* pbPresent))
    TARN_DC_PURE(IsDCFeature3Present, (LONG* pbPresent))
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))

protected:
    ~ITarnDC1() = default;
};

// MADI; ITarnDC2Ex (MADI2) adds two settings.
class ITarnDC2 : public IUnknown {
public:
    // The set and get pairs keep the command numbers 20 to 27, with the shared flags 14 to 17
    // placed between 23 and the feature queries. That position is part of the table, so the shared
    // group cannot be moved to the front to match the numbering.
    TARN_DC_PURE(SetDCFlag20, (LONG nValue))
    TARN_DC_PURE(GetDCFlag21, (LONG* pbFlag))
    TARN_DC_PURE(SetDCChannelMode22, (ULONG uMode, LONG bFlag))
    TARN_DC_PURE(GetDCChannelMode23, (ULONG uMode, ULONG* puValue))
    TARN_DC_SHARED_FLAGS
    TARN_DC_PURE(IsDCFeature2Present, (LONG* pbPresent))
    TARN_DC_PURE(IsDCFeature3Present, (LONG* pbPresent))
    TARN_DC_PURE(SetDCFlag24, (LONG nValue))
    TARN_DC_PURE(GetDCFlag25, (LONG* pbFlag))
    TARN_DC_PURE(SetDCValue26, (ULONG uValue))
    TARN_DC_PURE(GetDCValue27, (ULONG* puValue))
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))

protected:
    ~ITarnDC2() = default;
};

class ITarnDC2Ex : public ITarnDC2 {
public:
    // Both slots are appended behind the complete ITarnDC2 table, so code written for ITarnDC2
    // works unchanged on an ITarnDC2Ex pointer. The reverse does not hold: a plain ITarnDC2 has no
    // slots at these positions.
    TARN_DC_PURE(SetDCValue28, (ULONG uValue))
    TARN_DC_PURE(GetDCValue29, (ULONG* puValue))

protected:
    ~ITarnDC2Ex() = default;
};

// DUAL converter: gains in dB, channels 0 to 3, pairs 0 and 1.
class ITarnDC3 : public IUnknown {
public:
    // Three ways of addressing are mixed here: gains, levels, mutes and setting 108 take a channel
    // from 0 to 3, the settings 104 and 106 take a pair, 0 or 1, and the sync input takes neither.
    // Passing a channel number as uPair goes out of range from 2 on.
    TARN_DC_PURE(SetSyncInput, (tagTarnInputSignal nSignal))
    TARN_DC_PURE(GetSyncInput, (tagTarnInputSignal* pnSignal))
    TARN_DC_PURE(SetInputGain, (ULONG uChannel, FLOAT fGain))
    TARN_DC_PURE(GetInputGain, (ULONG uChannel, FLOAT* pfGain))
    TARN_DC_PURE(SetOutputLevel, (ULONG uChannel, FLOAT fLevel))
    TARN_DC_PURE(GetOutputLevel, (ULONG uChannel, FLOAT* pfLevel))
    TARN_DC_PURE(SetOutputMute, (ULONG uChannel, LONG bMute))
    TARN_DC_PURE(GetOutputMute, (ULONG uChannel, LONG* pbMute))
    TARN_DC_PURE(SetDCFlag104, (ULONG uPair, LONG nValue))
    TARN_DC_PURE(GetDCFlag105, (ULONG uPair, LONG* pbFlag))
    TARN_DC_PURE(SetDCLevel106, (ULONG uPair, LONG nLevel))
    TARN_DC_PURE(GetDCLevel107, (ULONG uPair, LONG* pnLevel))
    TARN_DC_PURE(SetDCValue108, (ULONG uChannel, ULONG uValue))
    TARN_DC_PURE(GetDCValue109, (ULONG uChannel, ULONG* puValue))
    TARN_DC_PURE(IsDCFeature2Present, (LONG* pbPresent))
    TARN_DC_PURE(IsDCFeature3Present, (LONG* pbPresent))
    TARN_DC_SHARED_FLAGS
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))

protected:
    ~ITarnDC3() = default;
};

// AES/EBU; ITarnDC8 (AES/EBU II) shares its table, IsPresent2 being its own presence.
class ITarnDC4 : public IUnknown {
public:
    // The settings 14 to 17 are spelled out instead of using TARN_DC_SHARED_FLAGS, because on this
    // card 81 and 82 stand between 15 and 16. Replacing the four lines by the shared macro would
    // shift the slots of both settings. IsPresent2 comes last and is part of this table too, not
    // just of ITarnDC8.
    TARN_DC_PURE(GetDCValue70, (ULONG* puValue))
    TARN_DC_PURE(SetSyncInput, (tagTarnInputSignal nSignal))
    TARN_DC_PURE(GetSyncInput, (tagTarnInputSignal* pnSignal))
    TARN_DC_PURE(SetChannelMode, (ULONG uGroup, LONG nMode))
    TARN_DC_PURE(GetChannelMode, (ULONG uGroup, LONG* pnMode))
    TARN_DC_PURE(SetDCFlag14, (LONG bFlag))
    TARN_DC_PURE(GetDCFlag15, (LONG* pbFlag))
    TARN_DC_PURE(SetDCValue81, (LONG nValue))
    TARN_DC_PURE(GetDCValue81, (LONG* pnValue))
    TARN_DC_PURE(SetDCValue82, (LONG nValue))
    TARN_DC_PURE(GetDCValue82, (LONG* pnValue))
    TARN_DC_PURE(SetDCValue16, (ULONG uValue))
    TARN_DC_PURE(GetDCFlag17, (LONG* pbFlag))
    TARN_DC_PURE(IsDCFeature2Present, (LONG* pbPresent))
    TARN_DC_PURE(IsDCFeature3Present, (LONG* pbPresent))
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))
    TARN_DC_PURE(SetDCFlag130, (LONG bFlag))
    TARN_DC_PURE(GetDCFlag130, (LONG* pnFlag))
    TARN_DC_PURE(SetDCFlag131, (LONG bFlag))
    TARN_DC_PURE(GetDCFlag131, (LONG* pnFlag))
    TARN_DC_PURE(IsPresent2, (ULONG uBoard, LONG* pbPresent))

protected:
    ~ITarnDC4() = default;
};

// It adds no method, so what tells the two generations apart is the IID asked for and the presence
// query used: IsPresent for the first, IsPresent2 for the second.
TARN_DECLARE_EMPTY_INTERFACE(ITarnDC8, ITarnDC4)

// SDIF
class ITarnDC5 : public IUnknown {
public:
    // The two reserved entries take no parameters but hold their table positions, and an
    // implementing class must still define them or it stays abstract.
    TARN_DC_PURE(IsPresent, (ULONG uBoard, LONG* pbPresent))
    TARN_DC_PURE(SetDCFlag202, (LONG nValue))
    TARN_DC_PURE(GetDCFlag202, (LONG* pnValue))
    TARN_DC_PURE(ReservedSDIF4, ())
    TARN_DC_PURE(ReservedSDIF5, ())

protected:
    ~ITarnDC5() = default;
};

#undef TARN_DC_SHARED_FLAGS
#undef TARN_DC_PURE

// DUA card levels in dB: inputs and outputs 0 to 3, monitors 0 and 1. The manager implements it
// over the main board's daughter-card commands.
class ITarnDua : public IUnknown {
public:
    // The four input levels travel in the single word of kDCCommandDuaInputs, so changing one
    // input means sending a word that also holds the other three.
    virtual HRESULT SetDuaInputLevel(ULONG uInput, FLOAT fLevel) = 0;
    virtual HRESULT GetDuaInputLevel(ULONG uInput, FLOAT* pfLevel) = 0;
    // Outputs do not map to consecutive commands: the first, second and fourth use 33, 34 and 35,
    // the third uses 38. Adding the index to 33 would therefore address the fourth output for
    // index 2.
    virtual HRESULT SetDuaOutputLevel(ULONG uOutput, FLOAT fLevel) = 0;
    virtual HRESULT GetDuaOutputLevel(ULONG uOutput, FLOAT* pfLevel) = 0;
    virtual HRESULT SetDuaMonitoringLevel(ULONG uMonitor, FLOAT fLevel) = 0;
    virtual HRESULT GetDuaMonitoringLevel(ULONG uMonitor, FLOAT* pfLevel) = 0;

protected:
    ~ITarnDua() = default;
};

// Builds an IID from one 32-bit field, two 16-bit fields and eight single bytes. The fourth group
// of the written form supplies the first two bytes: 8062 in the first identifier below becomes
// 0x80, 0x62. Being inline constexpr, the constants can be defined in this header and still be one
// object across the program.
#define TARN_IID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) \
    inline constexpr IID IID_##name{l, w1, w2, {b0, b1, b2, b3, b4, b5, b6, b7}};

// {0F8DA4DA-C291-4793-8062-1A1619CDE7B9}
TARN_IID(ITarnDCEx, 0x0F8DA4DA, 0xC291, 0x4793, 0x80, 0x62, 0x1A, 0x16, 0x19, 0xCD, 0xE7, 0xB9)
// {74225827-AF8D-400C-86C5-C239E1DAA0E0}
TARN_IID(ITarnDCPrivate, 0x74225827, 0xAF8D, 0x400C, 0x86, 0xC5, 0xC2, 0x39, 0xE1, 0xDA, 0xA0, 0xE0)
// {3FD3340A-A56A-4019-BFA4-1F0A55476566}
TARN_IID(ITarnDC0, 0x3FD3340A, 0xA56A, 0x4019, 0xBF, 0xA4, 0x1F, 0x0A, 0x55, 0x47, 0x65, 0x66)
// {5E382601-1384-11D3-A3A7-080009D7AED1}
TARN_IID(ITarnDC1, 0x5E382601, 0x1384, 0x11D3, 0xA3, 0xA7, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1)
// {79270E6D-7031-11D3-9BB2-00805F0D4179}
TARN_IID(ITarnDC2, 0x79270E6D, 0x7031, 0x11D3, 0x9B, 0xB2, 0x00, 0x80, 0x5F, 0x0D, 0x41, 0x79)
// {EC1702C0-5A9E-4E72-8ECA-F0DF168867A8}
TARN_IID(ITarnDC2Ex, 0xEC1702C0, 0x5A9E, 0x4E72, 0x8E, 0xCA, 0xF0, 0xDF, 0x16, 0x88, 0x67, 0xA8)
// {09574AFC-C0F7-4AD0-B8B0-9B22005E50CA}
TARN_IID(ITarnDC3, 0x09574AFC, 0xC0F7, 0x4AD0, 0xB8, 0xB0, 0x9B, 0x22, 0x00, 0x5E, 0x50, 0xCA)
// {F59E07FB-DF43-4CC9-8C84-293C02272A20}
TARN_IID(ITarnDC4, 0xF59E07FB, 0xDF43, 0x4CC9, 0x8C, 0x84, 0x29, 0x3C, 0x02, 0x27, 0x2A, 0x20)
// {46D5A3E0-0E13-466B-99E9-65CD4414C873}
TARN_IID(ITarnDC5, 0x46D5A3E0, 0x0E13, 0x466B, 0x99, 0xE9, 0x65, 0xCD, 0x44, 0x14, 0xC8, 0x73)
// {4224466D-82EF-4C21-94B2-487F4A7A7A8F}
TARN_IID(ITarnDC8, 0x4224466D, 0x82EF, 0x4C21, 0x94, 0xB2, 0x48, 0x7F, 0x4A, 0x7A, 0x7A, 0x8F)
// {9D6315A1-8864-11D3-A820-00805F0D4179}
TARN_IID(ITarnDua, 0x9D6315A1, 0x8864, 0x11D3, 0xA8, 0x20, 0x00, 0x80, 0x5F, 0x0D, 0x41, 0x79)

TARN_DECLARE_IID(ITarnDCEx, IID_ITarnDCEx);
// Each line must name the constant of its own class: a mismatch would compile, yet queries made by
// type would ask for another card's interface.
TARN_DECLARE_IID(ITarnDCPrivate, IID_ITarnDCPrivate);
TARN_DECLARE_IID(ITarnDC0, IID_ITarnDC0);
TARN_DECLARE_IID(ITarnDC1, IID_ITarnDC1);
TARN_DECLARE_IID(ITarnDC2, IID_ITarnDC2);
TARN_DECLARE_IID(ITarnDC2Ex, IID_ITarnDC2Ex);
TARN_DECLARE_IID(ITarnDC3, IID_ITarnDC3);
TARN_DECLARE_IID(ITarnDC4, IID_ITarnDC4);
TARN_DECLARE_IID(ITarnDC5, IID_ITarnDC5);
// ITarnDC8 needs its own entry although it derives from ITarnDC4, since the two share a table but
// not an identifier.
TARN_DECLARE_IID(ITarnDC8, IID_ITarnDC8);
TARN_DECLARE_IID(ITarnDua, IID_ITarnDua);
