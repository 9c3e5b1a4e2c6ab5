/*
 * Describes a COM type library in compile-time tables and turns them, on the first call of
 * TarnLib, into linked objects that can be searched by name, GUID or slot position. The compiler
 * parses the parameter text and takes values, offsets and sizes from the real types. Storage
 * resolves the rows in a fixed order: interfaces with bases first, method owners, coclasses,
 * enumerations, records, then the lists in library. The objects point at one another, so Storage
 * stays in place and its interface list must not grow. Name and GUID lookups scan linearly and
 * return a pointer or null.
 */
#include "tarn/com/typelib/type_info.h"

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "tarn/com/typelib/tarnlib.h"

namespace tarn::typelib {

namespace {

// ---- parameter lists ------------------------------------------------------------------------
// A method's parameters are written as the library's tables give them: "none", or entries
// "direction type name" separated by "; ", where direction is "in", "out" or "(unmarked)".

constexpr std::string_view kSeparator = "; ";

// Accepts ASCII letters, digits and underscores with no digit in front: "nSR" passes, "2x" and the
// empty text fail. ParseParam applies it to the parameter name. It is constexpr because the same
// parser runs in CheckedParams at compile time and again in BuildMethods at run time.
constexpr bool IsIdentifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        // The ranges are spelled out because std::isalnum depends on the locale and cannot run in
        // a constant expression.
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Checks which characters occur, not how they are arranged, so "void**" and "BYTE[8]" pass and
// stay plain text; the 8 is not read as a number. A space fails, which keeps a type to one word:
// "in const BYTE* p" would give the type "const BYTE*" and be refused.
constexpr bool IsTypeText(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '*' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// Splits one entry into direction, type and name, or returns nullopt if a piece is missing or
// misspelled. "out LONG* pbPresent" loses its first 4 characters, then the last space divides
// "LONG*" from "pbPresent". The type and name are views into the given text, so that text must
// outlive the ParamInfo; the table literals last for the whole program.
constexpr std::optional<ParamInfo> ParseParam(std::string_view text) {
    ParamDirection direction{};
    // No prefix begins with another one, so the order of these tests does not matter. Each prefix
    // includes its blank, and remove_prefix takes exactly its length: 3, 4 or 11 characters. A
    // direction spelled otherwise, such as "inout", falls through to nullopt.
    if (text.starts_with("in ")) {
        direction = ParamDirection::In;
        text.remove_prefix(3);
    } else if (text.starts_with("out ")) {
        direction = ParamDirection::Out;
        text.remove_prefix(4);
    } else if (text.starts_with("(unmarked) ")) {
        direction = ParamDirection::Unmarked;
        text.remove_prefix(11);
    } else {
        return std::nullopt;
    }
    // Searching from the right makes the last word the name. A trailing space leaves an empty
    // name, and a doubled one before the name leaves a space inside the type; the checks below
    // refuse both.
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view type = text.substr(0, space);
    const std::string_view name = text.substr(space + 1);
    if (!IsTypeText(type) || !IsIdentifier(name)) return std::nullopt;
    return ParamInfo{direction, type, name};
}

// Calls `each` with every entry; false when the list is malformed.
template <typename Each>
constexpr bool ForEachParam(std::string_view list, Each&& each) {
    // "none" is the one way to write a method without parameters, and it succeeds without calling
    // `each`. An empty list is different: it counts as a single empty entry, which ParseParam
    // refuses.
    if (list == "none") return true;
    // With "out ULONG* puFirstID; out ULONG* puLastID" the separator is found at 20, so the first
    // pass parses 20 characters and drops 22; the second finds no separator, parses the rest and
    // returns true. A "; " at the very end leaves an empty last entry and makes the list
    // malformed.
    while (true) {
        const std::size_t end = list.find(kSeparator);
        // For the last entry end is npos, and substr(0, npos) takes whatever remains.
        const auto param = ParseParam(list.substr(0, end));
        if (!param) return false;
        // Entries are handed over as they are parsed, so those ahead of a malformed one have
        // already reached `each` when the result is false.
        each(*param);
        if (end == std::string_view::npos) return true;
        list.remove_prefix(end + kSeparator.size());
    }
}

// A throw cannot be part of a constant expression, and consteval forces one, so a malformed list
// stops the build and no exception is ever raised at run time. The text comes back unchanged for
// the row to keep; it is parsed again in BuildMethods, which can then rely on it.
consteval std::string_view CheckedParams(std::string_view list) {
    if (!ForEachParam(list, [](const ParamInfo&) {})) throw "malformed parameter list";
    return list;
}

// Naming the member makes a method that the interface class lacks a compile error.
template <auto Member>
consteval std::string_view Named(std::string_view name) {
    // Member serves for the check alone; the row keeps just the text. The check also accepts a
    // member that the class inherits, and an overloaded name would not compile because the
    // compiler could not choose one. Row order and parameter text are kept right by hand.
    return name;
}

// One method as the tables hold it, with its parameters still in one string. BuildMethods expands
// that string into a vector later, since a constexpr table cannot keep a vector's heap memory. The
// defaults suit the common row: no help text and an HRESULT result.
struct MethodRow {
    std::string_view name;
    // Must be "none" or a list that ForEachParam accepts. The macros see to that through
    // CheckedParams; a row written without them calls it directly, as QueryInterface does, or uses
    // "none", as AddRef does.
    std::string_view params;
    // Comes before returnType, so a row that sets the return type by position must fill this one
    // too; AddRef and Release pass {} here to get to "ULONG".
    std::string_view helpString = {};
    std::string_view returnType = "HRESULT";
};

// clang-format off
#define TARN_METHOD(Interface, Method, params) \
    MethodRow{Named<&Interface::Method>(#Method), CheckedParams(params)}
// Builds the same row as TARN_METHOD plus a help text, and leaves returnType at "HRESULT". The
// stored name and the checked member come from the same macro argument, so one cannot be renamed
// without the other.
#define TARN_METHOD_HELP(Interface, Method, params, help) \
    MethodRow{Named<&Interface::Method>(#Method), CheckedParams(params), help}
// clang-format on

// ---- interfaces -----------------------------------------------------------------------------

// IUnknown as the standard library declares it.
constexpr MethodRow kUnknownMethods[] = {
    {"QueryInterface", CheckedParams("in GUID* riid; out void** ppvObj")},
    {"AddRef", "none", {}, "ULONG"},
    {"Release", "none", {}, "ULONG"},
};

// Row order is slot order: BuildMethods gives row n, counted from 0, the position 3 + n, after
// IUnknown's three methods, so IsPlateformPresent is at 3 and Init at 4. A row inserted in the
// middle moves the later positions and the indexes that AutomaticMemberId receives. Names keep the
// class's own spelling, or the member address would not compile. Long lists are split into
// adjacent literals, each but the last ending in "; ".
constexpr MethodRow kManagerMethods[] = {
    TARN_METHOD(ITarnManager, IsPlateformPresent,
                "in tagTarnPlateformType nPlateformType; out LONG* pbPresent"),
    TARN_METHOD(ITarnManager, Init,
                "in tagTarnPlateformType nPlateformType; in tagTarnRunningMode nRunningMode; "
                "in void* hHomeRegistryKey"),
    TARN_METHOD(ITarnManager, IsSamplingRateSupported,
                "in tagTarnSamplingRate nSR; out LONG* pbSupported"),
    TARN_METHOD(ITarnManager, SetSamplingRate, "in tagTarnSamplingRate nSR"),
    TARN_METHOD(ITarnManager, GetSamplingRate, "out tagTarnSamplingRate* pnSR"),
    TARN_METHOD(ITarnManager, GetFrameSize, "out ULONG* puFrameSize"),
    TARN_METHOD(ITarnManager, GetSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnManager, GetTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnManager, GetFreeSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnManager, GetFreeTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnManager, GetUsedSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnManager, GetUsedTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnManager, AcquireSource,
                "in tagTarnSOURCE* pSource; out ULONG_PTR* pvsshSource"),
    TARN_METHOD(ITarnManager, AcquireTarget,
                "in tagTarnTARGET* pTarget; out ULONG_PTR* pvsthTarget"),
    TARN_METHOD(ITarnManager, ReleaseSource, "in ULONG_PTR vsshSource"),
    TARN_METHOD(ITarnManager, ReleaseTarget, "in ULONG_PTR vsthTarget"),
    TARN_METHOD(ITarnManager, ListEffects,
                "out tagTarnEffectDescription** ppEffectDescription; out ULONG* puNbEffects"),
    TARN_METHOD(ITarnManager, CreateEffect, "in GUID uidEffectUID; out ITarnEffect** ppEffect"),
    TARN_METHOD(ITarnManager, CreateStudio,
                "in ULONG uInputSize; in ULONG uBusSize; out ITarnStudio** ppStudio"),
    TARN_METHOD(ITarnManager, RunStudio, "in ITarnStudio* pStudios"),
    TARN_METHOD(ITarnManager, StopStudio, "in ITarnStudio* pStudios"),
    TARN_METHOD(ITarnManager, GetPeakLoad,
                "in ULONG uBoardID; in LONG bResetPeak; out FLOAT* pfLoad"),
    TARN_METHOD(ITarnManager, IsInputSignalPresent,
                "in tagTarnInputSignal nInputSignal; out LONG* pbPresent"),
    TARN_METHOD(ITarnManager, SetSyncSource, "in tagTarnSyncSource nSyncSource"),
    TARN_METHOD(ITarnManager, GetSyncSource, "out tagTarnSyncSource* pnSyncSource"),
    TARN_METHOD(ITarnManager, GetSyncStatus,
                "out tagTarnInputSignal* pnInputSignalToLock; out LONG* pbLocked"),
    TARN_METHOD(ITarnManager, IsAudioInterfacePresent,
                "in tagTarnAudioInterface nAudioInterface; out LONG* pbPresent"),
    TARN_METHOD(ITarnManager, GetMonitoringRange, "out ULONG* puFirstID; out ULONG* puLastID"),
    TARN_METHOD(ITarnManager, PreTranslateMessage, "(unmarked) tagMSG* pMsg"),
    TARN_METHOD(ITarnManager, GetRealSamplingRate, "out ULONG* puSamplingRate"),
    TARN_METHOD(ITarnManager, SetVarispeedMode, "in tagTarnVarispeedMode nVarispeedMode"),
    TARN_METHOD(ITarnManager, GetVarispeedMode, "out tagTarnVarispeedMode* pnVarispeedMode"),
    TARN_METHOD(ITarnManager, SetVarispeedRatio, "in FLOAT fRatio"),
    TARN_METHOD(ITarnManager, GetVarispeedRatio, "out FLOAT* pfRatio"),
    TARN_METHOD(ITarnManager, GetNumberOfBoard, "out ULONG* puNumberOfBoard"),
    TARN_METHOD(ITarnManager, GetSerialNumber, "in ULONG dwBoardID; out ULONG* pdwSerialNumber"),
    TARN_METHOD(ITarnManager, InitEx,
                "in tagTarnManagerType nManagerType; in ULONG* pBoardID; in ULONG uNbOfBoard; "
                "in void* hConfigurationRegistryKey; in void* hHomeRegistryKey"),
    TARN_METHOD(ITarnManager, GetTimeCodeEventName, "out LPWSTR* pwcsTimeCodeEventName"),
    TARN_METHOD(ITarnManager, SetAudioMode, "in tagTarnAudioMode nAudioMode"),
    TARN_METHOD(ITarnManager, GetAudioMode, "out tagTarnAudioMode* pnAudioMode"),
    TARN_METHOD(ITarnManager, CreateStudioEx,
                "in ULONG uInputSize; in ULONG uStripsCount; in ULONG* puStripsDescription; "
                "in ULONG uBusSize; in ULONG uBusesCount; in ULONG* puBusesDescription; "
                "out ITarnStudio** ppStudio"),
    TARN_METHOD(ITarnManager, GetRunningMode, "out tagTarnRunningMode* pnRunningMode"),
    TARN_METHOD(ITarnManager, ListITarnDCs, "out ITarnDC*** ppITarnDC; out ULONG* puNbDC"),
    TARN_METHOD(ITarnManager, IsInputSignalPresentEx,
                "in ULONG dwBoardID; in tagTarnInputSignal nInputSignal; out LONG* pbPresent"),
    TARN_METHOD(ITarnManager, IsAudioInterfacePresentEx,
                "in ULONG dwBoardID; in tagTarnAudioInterface nAudioInterface; "
                "out LONG* pbPresent"),
    TARN_METHOD(ITarnManager, GetExternalTransitProcessingDelay,
                "out ULONG* puExternalTransitProcessingDelay"),
    TARN_METHOD(ITarnManager, GetInternalTransitProcessingDelay,
                "out ULONG* puInternalTransitProcessingDelay"),
    TARN_METHOD(ITarnManager, GetSourceName,
                "in tagTarnSOURCE* pSource; out LPWSTR* pwcsSourceName; out LPWSTR* pwcsBankName"),
    TARN_METHOD(ITarnManager, GetTargetName,
                "in tagTarnTARGET* pTarget; out LPWSTR* pwcsTargetName; out LPWSTR* pwcsBankName"),
    TARN_METHOD(ITarnManager, UpdateResourcesName, "none"),
    TARN_METHOD(ITarnManager, EnableWorkClock2FS, "in LONG bEnable"),
    TARN_METHOD(ITarnManager, IsWorkClock2FSEnabled, "out LONG* pbEnable"),
    TARN_METHOD(ITarnManager, GetHardwareStatus, "out tagTarnHardwareStatus* pnHardwareStatus"),
    TARN_METHOD(ITarnManager, GetDCType, "in ULONG dwBoardID; out tagTarnDCType* nDCType"),
    TARN_METHOD(ITarnManager, IsAudioModeSupported,
                "in tagTarnAudioMode nAudioMode; out LONG* pbSupported; "
                "(unmarked) LPWSTR* pwcsReasonWhyNot"),
    TARN_METHOD(ITarnManager, GetMidFrameTimeCodeEventName,
                "out LPWSTR* pwcsMidFrameTimeCodeEventName"),
    TARN_METHOD(ITarnManager, SetInitAdviseSink, "in ITarnInitAdviseSink* pTarnInitAdviseSink"),
};

// ListSources and Conflict get positions 3 and 4, which makes SlotCount 5. Interface types inside
// the parameter text, such as ITarnSources**, stay text; no link to the matching InterfaceInfo is
// made.
constexpr MethodRow kSourcesMethods[] = {
    TARN_METHOD(ITarnSources, ListSources, "out tagTarnSOURCE** ppSources; out ULONG* puNbSources"),
    TARN_METHOD(ITarnSources, Conflict,
                "in ITarnSources* pOtherSources; out ITarnSources** ppConflictingSources"),
};

// Row for row the counterpart of kSourcesMethods, with the same positions. FindMethod is asked of
// one interface at a time, so both tables may have a Conflict.
constexpr MethodRow kTargetsMethods[] = {
    TARN_METHOD(ITarnTargets, ListTargets, "out tagTarnTARGET** ppTargets; out ULONG* puNbTargets"),
    TARN_METHOD(ITarnTargets, Conflict,
                "in ITarnTargets* pOtherTargets; out ITarnTargets** ppConflictingTargets"),
};

// GetInputRange shows how a row is expanded: fourth in the table, it gets position 3 + 3 = 6, and
// its two literals join into one list that yields three entries, one In and two Out.
constexpr MethodRow kDCMethods[] = {
    TARN_METHOD(ITarnDC, SetInputSelection, "in tagTarnDCInputSelection nInputSelection"),
    TARN_METHOD(ITarnDC, GetInputSelection, "out tagTarnDCInputSelection* pnInputSelection"),
    TARN_METHOD(ITarnDC, IsInputSupported,
                "in tagTarnDCInputSelection nInputSelection; out LONG* pbSupported"),
    TARN_METHOD(ITarnDC, GetInputRange,
                "in tagTarnDCInputSelection nInputSelection; out ULONG* puFirstID; "
                "out ULONG* puLastID"),
    TARN_METHOD(ITarnDC, IsSyncSourceSupported,
                "in tagTarnDCInputSelection nInputSelection; in tagTarnSyncSource nSyncSource; "
                "out LONG* pbSupported"),
    TARN_METHOD(ITarnDC, SetOutputSelection, "in tagTarnDCOutputSelection nOutputSelection"),
    TARN_METHOD(ITarnDC, GetOutputSelection, "out tagTarnDCOutputSelection* pnOutputSelection"),
    TARN_METHOD(ITarnDC, IsOutputSupported,
                "in tagTarnDCOutputSelection nOutputSelection; out LONG* pbSupported"),
    TARN_METHOD(ITarnDC, GetOutputRange,
                "in tagTarnDCOutputSelection nOutputSelection; out ULONG* puFirstID; "
                "out ULONG* puLastID"),
    TARN_METHOD(ITarnDC, EnableMasterSync, "in LONG bEnable"),
    TARN_METHOD(ITarnDC, IsMasterSyncEnabled, "out LONG* pbEnable"),
    TARN_METHOD(ITarnDC, ResetInputNames, "in LONG bVerbose"),
    TARN_METHOD(ITarnDC, ResetOutputNames, "in LONG bVerbose"),
    TARN_METHOD(ITarnDC, SetInputName, "in ULONG ulInputID; in LPWSTR wcsName"),
    TARN_METHOD(ITarnDC, GetInputName, "in ULONG ulInputID; out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnDC, SetInputBankName, "in ULONG ulInputBankID; in LPWSTR wcsName"),
    TARN_METHOD(ITarnDC, GetInputBankName, "in ULONG ulInputBankID; out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnDC, SetOutputName, "in ULONG ulOutputID; in LPWSTR wcsName"),
    TARN_METHOD(ITarnDC, GetOutputName, "in ULONG ulOutputID; out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnDC, SetOutputBankName, "in ULONG ulOutputBankID; in LPWSTR wcsName"),
    TARN_METHOD(ITarnDC, GetOutputBankName, "in ULONG ulOutputBankID; out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnDC, SetInputAudioDataFormat,
                "in tagTarnAudioMode nAudioMode; in tagTarnAudioDataFormat nInputAudioDataFormat"),
    TARN_METHOD(ITarnDC, GetInputAudioDataFormat,
                "in tagTarnAudioMode nAudioMode; "
                "out tagTarnAudioDataFormat* pnInputAudioDataFormat"),
    TARN_METHOD(ITarnDC, SetOutputAudioDataFormat,
                "in tagTarnAudioMode nAudioMode; "
                "in tagTarnAudioDataFormat nOutputAudioDataFormat"),
    TARN_METHOD(ITarnDC, GetOutputAudioDataFormat,
                "in tagTarnAudioMode nAudioMode; "
                "out tagTarnAudioDataFormat* pnOutputAudioDataFormat"),
};

// A single row, so ReportStatus is at position 3 and SlotCount is 4. LPWSTR is itself a pointer
// type, though its text has no star.
constexpr MethodRow kInitAdviseSinkMethods[] = {
    TARN_METHOD(ITarnInitAdviseSink, ReportStatus, "in LPWSTR wcsStatus"),
};

// Start and Stop are written "none", so no entry is added to their params. Several rows share
// their parameter text, such as the four with "out LONGLONG* pnFrame". The method names, however,
// must differ within an interface, because FindMethod returns the first match.
constexpr MethodRow kTimeCodeMethods[] = {
    TARN_METHOD(ITarnTimeCode, Start, "none"),
    TARN_METHOD(ITarnTimeCode, Stop, "none"),
    TARN_METHOD(ITarnTimeCode, IsTimeCodePresent, "out LONG* pbPresent"),
    TARN_METHOD(ITarnTimeCode, SetFrameRate, "in tagTarnFrameRate nFrameRate"),
    TARN_METHOD(ITarnTimeCode, GetFrameRate, "out tagTarnFrameRate* pnFrameRate"),
    TARN_METHOD(ITarnTimeCode, SetVideoFormat, "in tagTarnVideoFormat nVideoFormat"),
    TARN_METHOD(ITarnTimeCode, GetVideoFormat, "out tagTarnVideoFormat* pnVideoFormat"),
    TARN_METHOD(ITarnTimeCode, SetReferenceSource, "in tagTarnReferenceSource nReferenceSource"),
    TARN_METHOD(ITarnTimeCode, GetReferenceSource, "out tagTarnReferenceSource* pnReferenceSource"),
    TARN_METHOD(ITarnTimeCode, SetTimeCodeSource, "in tagTarnTimeCodeSource nTimeCodeSource"),
    TARN_METHOD(ITarnTimeCode, GetTimeCodeSource, "out tagTarnTimeCodeSource* pnTimeCodeSource"),
    TARN_METHOD(ITarnTimeCode, GetRealTimeCodeSource,
                "out tagTarnTimeCodeSource* pnTimeCodeSource"),
    TARN_METHOD(ITarnTimeCode, GetCurrentLTC, "out LONGLONG* pnFrame"),
    TARN_METHOD(ITarnTimeCode, GetCurrentVITC, "out LONGLONG* pnFrame"),
    TARN_METHOD(ITarnTimeCode, GetCurrentExternalTC, "out LONGLONG* pnFrame"),
    TARN_METHOD(ITarnTimeCode, GetRealCurrentTC, "out LONGLONG* pnFrame"),
    TARN_METHOD(ITarnTimeCode, SetTimeCodeAdviseSink,
                "in ITarnTimeCodeAdviseSink* pTarnTimeCodeAdviseSink"),
    TARN_METHOD(ITarnTimeCode, GetTimeCodeAdviseSink,
                "out ITarnTimeCodeAdviseSink** ppTarnTimeCodeAdviseSink"),
    TARN_METHOD(ITarnTimeCode, GetCurrentLTCTics, "out LONGLONG* pnTics"),
    TARN_METHOD(ITarnTimeCode, GetCurrentVITCTics, "out LONGLONG* pnTics"),
    TARN_METHOD(ITarnTimeCode, GetCurrentExternalTCTics, "out LONGLONG* pnTics"),
    TARN_METHOD(ITarnTimeCode, GetRealCurrentTCTics, "out LONGLONG* pnTics"),
    TARN_METHOD(ITarnTimeCode, GetCurrentLTCFrameRate, "out tagTarnFrameRate* pnFrameRate"),
    TARN_METHOD(ITarnTimeCode, GetCurrentVITCFrameRate, "out tagTarnFrameRate* pnFrameRate"),
    TARN_METHOD(ITarnTimeCode, GetCurrentExternalTCFrameRate, "out tagTarnFrameRate* pnFrameRate"),
    TARN_METHOD(ITarnTimeCode, GetRealCurrentFrameRate, "out tagTarnFrameRate* pnFrameRate"),
    TARN_METHOD(ITarnTimeCode, GetCurrentLTCDropFrame, "out LONG* pbDropFrame"),
    TARN_METHOD(ITarnTimeCode, GetCurrentVITCDropFrame, "out LONG* pbDropFrame"),
    TARN_METHOD(ITarnTimeCode, GetCurrentExternalTCDropFrame, "out LONG* pbDropFrame"),
    TARN_METHOD(ITarnTimeCode, GetRealCurrentDropFrame, "out LONG* pbDropFrame"),
    TARN_METHOD(ITarnTimeCode, GetRealFrameRate, "out FLOAT* pfRealFrameRate; out LONG* pbDrop"),
};

// OnTcInterrupt yields six entries, five In and one Unmarked for uTCIntCount. Unmarked is a
// direction of its own and is not folded into In, so a reader of the result can tell a missing
// mark from a given one.
constexpr MethodRow kTimeCodeAdviseSinkMethods[] = {
    TARN_METHOD(ITarnTimeCodeAdviseSink, OnTcInterrupt,
                "in LONGLONG nLXIStamp; in LONGLONG nLRIStamp; in LONGLONG nVLIStamp; "
                "in BYTE[8] LTCInBuffer; in BYTE[8] VITCInBuffer; (unmarked) ULONG uTCIntCount"),
    TARN_METHOD(ITarnTimeCodeAdviseSink, GetExternalTimeCode,
                "out LONGLONG* pnExternalTics; out BYTE* pExternalInBuffer; out ULONG* pdwMask"),
};

constexpr MethodRow kSyncServerMethods[] = {
    TARN_METHOD(ITarnSyncServer, RegisterClient, "in ITarnSyncClient* pClient"),
    TARN_METHOD(ITarnSyncServer, RevokeClient, "in ITarnSyncClient* pClient"),
};

// OnSyncInterrupt has the same six types and directions as OnTcInterrupt in
// ITarnTimeCodeAdviseSink, under other parameter names. Parameter names belong to their row;
// nothing compares them across interfaces.
constexpr MethodRow kSyncClientMethods[] = {
    TARN_METHOD(ITarnSyncClient, OnSyncInterrupt,
                "in LONGLONG dwCounterLXI; in LONGLONG dwCounterLRI; in LONGLONG dwCounterVLI; "
                "in BYTE[8] uLTCBuffer; in BYTE[8] uVITCBuffer; (unmarked) ULONG uTCIntCount"),
    TARN_METHOD(ITarnSyncClient, OnIdle, "none"),
};

// GetSamplingRate returns through a ULONG* here, while the row of that name in ITarnManager uses
// tagTarnSamplingRate*. The two are unrelated entries, so a lookup has to start from the right
// InterfaceInfo.
constexpr MethodRow kEffectMethods[] = {
    TARN_METHOD(ITarnEffect, GetUID, "out GUID* puid"),
    TARN_METHOD(ITarnEffect, GetName, "out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnEffect, GetShortName, "out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnEffect, GetInstanceUID, "out LPWSTR* pwcsUID"),
    TARN_METHOD(ITarnEffect, GetInstanceName, "out LPWSTR* pwcsName"),
    TARN_METHOD(ITarnEffect, GetInstancePlace, "out LPWSTR* pwcsPlace"),
    TARN_METHOD(ITarnEffect, GetUserInterfaceUID, "out GUID* puid"),
    TARN_METHOD(ITarnEffect, GetProcessingDelay, "out ULONG* puDelay"),
    TARN_METHOD(ITarnEffect, GetMaxInput, "out ULONG* puNbInputs"),
    TARN_METHOD(ITarnEffect, GetMaxOutput, "out ULONG* puNbOutputs"),
    TARN_METHOD(ITarnEffect, GetMaxControl, "out ULONG* puNbControls"),
    TARN_METHOD(ITarnEffect, SetInput, "in ULONG uFirstInput; in ULONG uLastInput"),
    TARN_METHOD(ITarnEffect, GetInput, "out ULONG* puFirstInput; out ULONG* puLastInput"),
    TARN_METHOD(ITarnEffect, SetOutput, "in ULONG uFirstOutput; in ULONG uLastOutput"),
    TARN_METHOD(ITarnEffect, GetOutput, "out ULONG* puFirstOutput; out ULONG* puLastOutput"),
    TARN_METHOD(ITarnEffect, SetControl,
                "in ULONG uControlID; in ITarnEffect* pEffect; in ULONG uOutputID"),
    TARN_METHOD(ITarnEffect, GetControl,
                "in ULONG uControlID; out ITarnEffect** ppEffect; out ULONG* puOutputID"),
    TARN_METHOD(ITarnEffect, SetPostMix, "in LONG bPostMix"),
    TARN_METHOD(ITarnEffect, IsPostMix, "out LONG* pbPostMix"),
    TARN_METHOD(ITarnEffect, SetPriority, "in ULONG uPriority"),
    TARN_METHOD(ITarnEffect, GetPriority, "out ULONG* puPriority"),
    TARN_METHOD(ITarnEffect, SetProcessingMode, "in tagTarnEffectProcessingMode nMode"),
    TARN_METHOD(ITarnEffect, GetProcessingMode, "out tagTarnEffectProcessingMode* pnMode"),
    TARN_METHOD(ITarnEffect, Bypass, "in LONG bBypass"),
    TARN_METHOD(ITarnEffect, IsBypassed, "out LONG* pbBypass"),
    TARN_METHOD(ITarnEffect, EnableAutoGain, "in LONG bEnable"),
    TARN_METHOD(ITarnEffect, IsAutoGainEnabled, "out LONG* pbEnable"),
    TARN_METHOD(ITarnEffect, GetSamplingRate, "out ULONG* pnSamplingRate"),
    TARN_METHOD(ITarnEffect, ResetParameters, "none"),
};

// The one table whose row carries a help text of its own. Methods elsewhere have an empty
// helpString, which is therefore a normal value and no sign of a failed lookup.
constexpr MethodRow kKernelMethods[] = {
    TARN_METHOD_HELP(ITarnKernel, ChangeEffectPriority,
                     "in ITarnEffect* pTarnEffect; in ULONG pulPriority",
                     "method ChangeEffectPriority"),
};

// An Out type includes the star through which the result comes back: AllocMemory gives ppMemory as
// void**, while FreeMemory takes the plain void*. The three rows fill positions 3 to 5.
constexpr MethodRow kMemoryAllocatorMethods[] = {
    TARN_METHOD(ITarnMemoryAllocator, GetMappingOffset, "out LONG_PTR* pnOffset"),
    TARN_METHOD(ITarnMemoryAllocator, AllocMemory, "in ULONG uSize; out void** ppMemory"),
    TARN_METHOD(ITarnMemoryAllocator, FreeMemory, "in void* pMemory"),
};

// The source and target rows repeat those of ITarnManager because the base of ITarnStudio is
// IUnknown, and a table must list whatever its interface does not inherit. The positions still
// differ: GetSources is at 9 in ITarnManager and at 10 here.
constexpr MethodRow kStudioMethods[] = {
    TARN_METHOD(ITarnStudio, IsRunning, "out LONG* pbRunning"),
    TARN_METHOD(ITarnStudio, SetPriority, "in ULONG uPriority"),
    TARN_METHOD(ITarnStudio, GetPriority, "out ULONG* puPriority"),
    TARN_METHOD(ITarnStudio, LoadRouting, "in IStorage* pStorage"),
    TARN_METHOD(ITarnStudio, SaveRouting, "in IStorage* pStorage"),
    TARN_METHOD(ITarnStudio, LoadState, "in IStorage* pStorage"),
    TARN_METHOD(ITarnStudio, SaveState, "in IStorage* pStorage"),
    TARN_METHOD(ITarnStudio, GetSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnStudio, GetTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnStudio, GetFreeSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnStudio, GetFreeTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnStudio, GetUsedSources, "out ITarnSources** ppSources"),
    TARN_METHOD(ITarnStudio, GetUsedTargets, "out ITarnTargets** ppTargets"),
    TARN_METHOD(ITarnStudio, AcquireSource,
                "in tagTarnSOURCE* pSource; out ULONG_PTR* pvsshSource"),
    TARN_METHOD(ITarnStudio, AcquireTarget,
                "in tagTarnTARGET* pTarget; out ULONG_PTR* pvsthTarget"),
    TARN_METHOD(ITarnStudio, ReleaseSource, "in ULONG_PTR vsshSource"),
    TARN_METHOD(ITarnStudio, ReleaseTarget, "in ULONG_PTR vsthTarget"),
    TARN_METHOD(ITarnStudio, PlaybackRecordPrePatch,
                "in ULONG_PTR vsshSource; in ULONG_PTR vsthTarget; in LONG bPatchNow"),
    TARN_METHOD(ITarnStudio, Patch, "in ULONG_PTR vsshSource; in ULONG_PTR vsthTarget"),
    TARN_METHOD(ITarnStudio, UnPatch, "in ULONG_PTR vsshSource; in ULONG_PTR vsthTarget"),
    TARN_METHOD(ITarnStudio, UnPatchSource, "in ULONG_PTR vsshSource"),
    TARN_METHOD(ITarnStudio, UnPatchTarget, "in ULONG_PTR vsthTarget"),
    TARN_METHOD(ITarnStudio, ResetPatches, "none"),
    TARN_METHOD(ITarnStudio, RegisterPlaybackStream, "in ULONG uStreamID"),
    TARN_METHOD(ITarnStudio, RegisterRecordStream, "in ULONG uStreamID"),
    TARN_METHOD(ITarnStudio, RevokePlaybackStreams, "none"),
    TARN_METHOD(ITarnStudio, RevokeRecordStreams, "none"),
    TARN_METHOD(ITarnStudio, GetNbPlaybackStreams, "out ULONG* puNbPlayStream"),
    TARN_METHOD(ITarnStudio, GetNbRecordStreams, "out ULONG* puNbRecordStream"),
    TARN_METHOD(ITarnStudio, AddEffect, "in ITarnEffect* pEffect"),
    TARN_METHOD(ITarnStudio, RemoveEffect, "in ITarnEffect* pEffect"),
    TARN_METHOD(ITarnStudio, RemoveAllEffects, "none"),
    TARN_METHOD(ITarnStudio, GetEstimatedLoad, "out FLOAT* pfLoad"),
    TARN_METHOD(ITarnStudio, GetPeakLoad, "in LONG bResetPeak; out FLOAT* pfLoad"),
    TARN_METHOD(ITarnStudio, SetData, "in ULONG_PTR dwData"),
    TARN_METHOD(ITarnStudio, GetData, "out ULONG_PTR* pdwData"),
    TARN_METHOD(ITarnStudio, RegisterPlaybackExtraProcess,
                "in ULONG uStreamID; in ITarnExtraProcess* pTarnExtraProcess"),
    TARN_METHOD(ITarnStudio, RegisterPlaybackExtraProcess2,
                "in ULONG uStreamID1; in ULONG uStreamID2; "
                "in ITarnExtraProcess* pTarnExtraProcess"),
    TARN_METHOD(ITarnStudio, RevokePlaybackExtraProcesses, "none"),
    TARN_METHOD(ITarnStudio, SetRecordAlignmentDelay, "in ULONG uStreamID; in ULONG uDelay"),
    TARN_METHOD(ITarnStudio, GetRecordAlignmentDelay, "in ULONG uStreamID; out ULONG* puDelay"),
    TARN_METHOD(ITarnStudio, SetMaxRecordAlignmentDelay, "in ULONG uStreamID; in ULONG ulDelay"),
    TARN_METHOD(ITarnStudio, GetMaxRecordAlignmentDelay, "in ULONG uStreamID; out ULONG* pulDelay"),
    TARN_METHOD(ITarnStudio, EnableLTCLock, "in LONG bEnable"),
    TARN_METHOD(ITarnStudio, IsLTCLockEnabled, "out LONG* pbEnable"),
    TARN_METHOD(ITarnStudio, GetCurrentRecordStreamAudioDataFormat,
                "in ULONG uStreamID; out tagTarnAudioDataFormat* pnAudioDataFormat"),
};

// The stars are kept exactly as written: ExtraProcess takes FLOAT* at position 5, and
// ExtraProcessByBlock takes FLOAT** at position 6. FindMethod compares whole names, so asking for
// "ExtraProcess" cannot land on the longer one.
constexpr MethodRow kExtraProcessMethods[] = {
    TARN_METHOD(ITarnExtraProcess, IsExtraProcessEnabled, "out LONG* pbEnabled"),
    TARN_METHOD(ITarnExtraProcess, IsExtraProcessInterleaved, "out LONG* pbInterleaved"),
    TARN_METHOD(ITarnExtraProcess, ExtraProcess, "in FLOAT* pfData; in ULONG uLength"),
    TARN_METHOD(ITarnExtraProcess, ExtraProcessByBlock, "in FLOAT** ppfData; in ULONG uLength"),
    TARN_METHOD(ITarnExtraProcess, ResetExtraProcess, "none"),
};

// The parameter type is the name of an enumeration; passing the same text to FindEnum leads to the
// members in kEnumSynchronizeDataType.
constexpr MethodRow kModuleMethods[] = {
    TARN_METHOD(ITarnModule, SynchronizeAllData, "in tagTarnSynchronizeDataType nType"),
};

// Enumeration types are written exactly as in kEnums, here with two leading underscores in some
// rows. To look one up from an Out parameter, drop the star first: FindEnum matches
// "__tagTarnMixingMode" but not "__tagTarnMixingMode*".
constexpr MethodRow kMixerMethods[] = {
    TARN_METHOD(ITarnMixer, GetMixerType, "out ULONG* puNbStrips; out ULONG* pnNbBuses"),
    TARN_METHOD(ITarnMixer, SynchronizeData, "none"),
    TARN_METHOD(ITarnMixer, SetGain, "in ULONG uStrip; in ULONG uBus; in FLOAT fGain"),
    TARN_METHOD(ITarnMixer, GetGain, "in ULONG uStrip; in ULONG uBus; out FLOAT* pfGain"),
    TARN_METHOD(ITarnMixer, SetDelay, "in ULONG uStrip; in ULONG uBus; in ULONG uDelay"),
    TARN_METHOD(ITarnMixer, GetDelay, "in ULONG uStrip; in ULONG uBus; out ULONG* puDelay"),
    TARN_METHOD(ITarnMixer, GetMaxDelay, "out ULONG* puMaxDelay"),
    TARN_METHOD(ITarnMixer, SetMasterGain, "in ULONG uBus; in FLOAT fGain"),
    TARN_METHOD(ITarnMixer, GetMasterGain, "in ULONG uBus; out FLOAT* pfGain"),
    TARN_METHOD(ITarnMixer, EnableDither, "in ULONG uBus; in LONG bEnable"),
    TARN_METHOD(ITarnMixer, IsDitherEnabled, "in ULONG uBus; out LONG* pbEnabled"),
    TARN_METHOD(ITarnMixer, SetDither, "in ULONG ulDither"),
    TARN_METHOD(ITarnMixer, GetDither, "out ULONG* pulDither"),
    TARN_METHOD(ITarnMixer, SetNoiseType, "in __tagTarnMTrDitherNoiseType nNoiseType"),
    TARN_METHOD(ITarnMixer, GetNoiseType, "out __tagTarnMTrDitherNoiseType* pnNoiseType"),
    TARN_METHOD(ITarnMixer, SetFilterType, "in __tagTarnMTrDitherFilterType nFilterType"),
    TARN_METHOD(ITarnMixer, GetFilterType, "out __tagTarnMTrDitherFilterType* pnFilterType"),
    TARN_METHOD(ITarnMixer, SetMixingMode, "in __tagTarnMixingMode nMode"),
    TARN_METHOD(ITarnMixer, GetMixingMode, "out __tagTarnMixingMode* pnMode"),
    TARN_METHOD(ITarnMixer, SetRoutingMixing, "in ULONG uStrip; in ULONG uBus"),
    TARN_METHOD(ITarnMixer, GetRoutingMixing, "in ULONG uStrip; out ULONG* puBus"),
    TARN_METHOD(ITarnMixer, SetOutputSlotGain, "in ULONG uBus; in ULONG uSlot; in FLOAT fGain"),
    TARN_METHOD(ITarnMixer, GetOutputSlotGain, "in ULONG uBus; in ULONG uSlot; out FLOAT* pfGain"),
};

// SynchronizeData takes a source type here and no parameters in ITarnMixer. The TarnStudio coclass
// lists both interfaces, so the method name alone does not settle which of the two is meant.
constexpr MethodRow kMixerLevelMethods[] = {
    TARN_METHOD(ITarnMixerLevel, SynchronizeData, "in tagTarnSourceType uSourceType"),
    TARN_METHOD(ITarnMixerLevel, GetLevel,
                "in tagTarnSourceType uSourceType; in ULONG uSourceID; out FLOAT* pfLevel"),
};

// Entries keep the order of the text whatever their directions: GetScrubMaxSimultaneousClips
// yields its Out parameter before its In one. Names as short as "Set" and "Get" cause no mix-up
// with SetMode or GetMode, since lookups compare the full text.
constexpr MethodRow kSynchroMethods[] = {
    TARN_METHOD(ITarnSynchro, Set, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, Get, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, SetMode, "in tagTarnSyncMode Mode"),
    TARN_METHOD(ITarnSynchro, GetMode, "out tagTarnSyncMode* pMode"),
    TARN_METHOD(ITarnSynchro, SetSpeedRatio, "in FLOAT fRatio"),
    TARN_METHOD(ITarnSynchro, GetSpeedRatio, "out FLOAT* pfRatio"),
    TARN_METHOD(ITarnSynchro, EnableVarispeedFilter, "in LONG bEnable"),
    TARN_METHOD(ITarnSynchro, IsVarispeedFilterEnabled, "out LONG* pbEnabled"),
    TARN_METHOD(ITarnSynchro, GetVarispeedLimit, "out ULONG* pulLimit"),
    TARN_METHOD(ITarnSynchro, OutputTimeCode, "in LONG bOutput"),
    TARN_METHOD(ITarnSynchro, SetSynchroAdviseSink,
                "in ITarnSynchroAdviseSink* pSynchroAdviseSink"),
    TARN_METHOD(ITarnSynchro, GetSynchroAdviseSink,
                "out ITarnSynchroAdviseSink** ppSynchroAdviseSink"),
    TARN_METHOD(ITarnSynchro, SetLoop, "in LONG bLoopOn"),
    TARN_METHOD(ITarnSynchro, IsLoopOn, "out LONG* pbLoopOn"),
    TARN_METHOD(ITarnSynchro, SetLoopIn, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, GetLoopIn, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, SetLoopOut, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, GetLoopOut, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, AutoStopAt, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, SetChaseMode, "in tagTarnChaseMode nChaseMode"),
    TARN_METHOD(ITarnSynchro, GetChaseMode, "out tagTarnChaseMode* pnChaseMode"),
    TARN_METHOD(ITarnSynchro, SetChaseOffset, "in LONGLONG nOffset"),
    TARN_METHOD(ITarnSynchro, GetChaseOffset, "out LONGLONG* pnOffset"),
    TARN_METHOD(ITarnSynchro, StoreChaseOffset, "none"),
    TARN_METHOD(ITarnSynchro, GetChaseDelta, "out LONGLONG* pnDelta"),
    TARN_METHOD(ITarnSynchro, IsChaseLocked, "out LONG* pbLocked"),
    TARN_METHOD(ITarnSynchro, SetChaseFineLockCount, "in ULONG uFineLockCount"),
    TARN_METHOD(ITarnSynchro, GetChaseFineLockCount, "out ULONG* puFineLockCount"),
    TARN_METHOD(ITarnSynchro, SetChaseSilentChasing, "in LONG bSilentChasing"),
    TARN_METHOD(ITarnSynchro, GetChaseSilentChasing, "out LONG* pbSilentChasing"),
    TARN_METHOD(ITarnSynchro, SetNanotics, "in LONGLONG nTics"),
    TARN_METHOD(ITarnSynchro, GetNanotics, "out LONGLONG* pnTics"),
    TARN_METHOD(ITarnSynchro, SetTemporaryLoop, "in LONG bLoopOn"),
    TARN_METHOD(ITarnSynchro, IsTemporaryLoopOn, "out LONG* pbLoopOn"),
    TARN_METHOD(ITarnSynchro, SetTemporaryLoopIn, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, GetTemporaryLoopIn, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, SetTemporaryLoopOut, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, GetTemporaryLoopOut, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, SetChaseFreeWheelThreshold, "in ULONG uThreshold"),
    TARN_METHOD(ITarnSynchro, GetChaseFreeWheelThreshold, "out ULONG* puThreshold"),
    TARN_METHOD(ITarnSynchro, EnableChaseSafeRecord, "in LONG bEnable"),
    TARN_METHOD(ITarnSynchro, IsChaseSafeRecordEnabled, "out LONG* pbEnable"),
    TARN_METHOD(ITarnSynchro, SetJogChaseTimeCode, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnSynchro, SetJogChasePosition, "in FLOAT fPosition"),
    TARN_METHOD(ITarnSynchro, SetJogChaseSpeed, "in FLOAT fSpeedRatio"),
    TARN_METHOD(ITarnSynchro, SetJogCeiling, "in FLOAT fCeiling"),
    TARN_METHOD(ITarnSynchro, GetJogCeiling, "out FLOAT* fCeiling"),
    TARN_METHOD(ITarnSynchro, SetJogSensitivity, "in FLOAT fSensitivity"),
    TARN_METHOD(ITarnSynchro, GetJogSensitivity, "out FLOAT* fSensitivity"),
    TARN_METHOD(ITarnSynchro, SetJogSmoothingFilter, "in FLOAT fSmootingFilter"),
    TARN_METHOD(ITarnSynchro, GetJogSmoothingFilter, "out FLOAT* fSmootingFilter"),
    TARN_METHOD(ITarnSynchro, SetJogPIRatio, "in UINT uPIRatio"),
    TARN_METHOD(ITarnSynchro, GetJogPIRatio, "out UINT* uPIRatio"),
    TARN_METHOD(ITarnSynchro, SetJogTransientResponse, "in UINT uTransResponse"),
    TARN_METHOD(ITarnSynchro, GetJogTransientResponse, "out UINT* uTransResponse"),
    TARN_METHOD(ITarnSynchro, SetMouseScrubTapeMode,
                "in tagTarnMouseScrubTapeType msttMouseScrubTapeType"),
    TARN_METHOD(ITarnSynchro, GetMouseScrubTapeMode,
                "out tagTarnMouseScrubTapeType* msttMouseScrubTapeType"),
    TARN_METHOD(ITarnSynchro, SetScrubWishQuality, "in tagTarnScrubQuality sqScrubQuality"),
    TARN_METHOD(ITarnSynchro, GetScrubWishQuality, "out tagTarnScrubQuality* sqScrubQuality"),
    TARN_METHOD(ITarnSynchro, SetScrubMaxSimultaneousClips,
                "in UINT uMaxSimultaneousClip; in tagTarnScrubQuality sqScrubQuality"),
    TARN_METHOD(ITarnSynchro, GetScrubMaxSimultaneousClips,
                "out UINT* uMaxSimultaneousClip; in tagTarnScrubQuality sqScrubQuality"),
    TARN_METHOD(ITarnSynchro, EnableAutoJog, "in LONG bEnabled"),
    TARN_METHOD(ITarnSynchro, IsAutoJogEnabled, "out LONG* pbEnabled"),
    TARN_METHOD(ITarnSynchro, EnableReverseJog, "in LONG bEnabled"),
    TARN_METHOD(ITarnSynchro, IsReverseJogEnabled, "out LONG* pbEnabled"),
    TARN_METHOD(ITarnSynchro, EnableDubbingMode, "in LONG bEnabled"),
    TARN_METHOD(ITarnSynchro, IsDubbingModeEnabled, "out LONG* pbEnabled"),
    TARN_METHOD(ITarnSynchro, GetEx, "in tagTarnGetTimeMode nMode; out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnSynchro, GetNanoticsEx, "in tagTarnGetTimeMode nMode; out LONGLONG* pnTics"),
    TARN_METHOD(ITarnSynchro, GetChaseModeBeforeAutoJog, "out tagTarnChaseMode* pnChaseMode"),
    TARN_METHOD(ITarnSynchro, SetChaseBoundary, "in tagTarnChaseBoundary nChaseBoundary"),
    TARN_METHOD(ITarnSynchro, GetChaseBoundary, "out tagTarnChaseBoundary* pnChaseBoundary"),
    TARN_METHOD(ITarnSynchro, SetLoopPlayLength, "in LONG nLength"),
    TARN_METHOD(ITarnSynchro, GetLoopPlayLength, "out LONG* pnLength"),
    TARN_METHOD(ITarnSynchro, SetLoopPlayNumberOfLoop, "in LONG nNumberOfLoop"),
    TARN_METHOD(ITarnSynchro, GetLoopPlayNumberOfLoop, "out LONG* pnNumberOfLoop"),
};

// OnTcInterrupt has seven entries here, one more in front than the method of that name in
// ITarnTimeCodeAdviseSink. The rows share nothing, so a change to one must be repeated in the
// other if both are to agree.
constexpr MethodRow kSynchroAdviseSinkMethods[] = {
    TARN_METHOD(ITarnSynchroAdviseSink, OnTcInterrupt,
                "in tagTarnSyncMode nSyncMode; in LONGLONG nLXIStamp; in LONGLONG nLRIStamp; "
                "in LONGLONG nVLIStamp; in BYTE[8] LTCInBuffer; in BYTE[8] VITCInBuffer; "
                "(unmarked) ULONG uTCIntCount"),
    TARN_METHOD(ITarnSynchroAdviseSink, AutoSetMode,
                "in tagTarnSyncMode nSyncMode; in FLOAT fSpeedRatio"),
    TARN_METHOD(ITarnSynchroAdviseSink, OnChasing,
                "in tagTarnChasingStatus nChasingStatus; in tagTarnSyncMode nSyncMode; "
                "in FLOAT fSpeedRatio"),
};

// The two literals of GetTarnAudioData2 are joined before CheckedParams sees them, so the list is
// judged as a whole and yields four entries: three In, then one Out.
constexpr MethodRow kMemoryManagerMethods[] = {
    TARN_METHOD(ITarnMemoryManager, GetTarnAudioData2,
                "in tagTarnStreamDataType nDataType; in LONGLONG nSAC; in ULONG uLength; "
                "out ITarnAudioData2** ppITarnAudioData"),
    TARN_METHOD(ITarnMemoryManager, GetTarnGainSegments,
                "in ULONG uNbGainSegments; out ITarnGainSegments** ppITarnGainSegments"),
};

// These four methods take positions 3 to 6 and also form the inherited part of ITarnAudioData2. A
// row added here moves the positions of that interface's own methods as well.
constexpr MethodRow kAudioDataMethods[] = {
    TARN_METHOD(ITarnAudioData, GetDataType, "out tagTarnStreamDataType* pnDataType"),
    TARN_METHOD(ITarnAudioData, GetSAC, "out LONGLONG* pnSAC"),
    TARN_METHOD(ITarnAudioData, GetLength, "out ULONG* puLength"),
    TARN_METHOD(ITarnAudioData, GetData, "out void** ppData"),
};

// Lists own methods only; GetDataType to GetData are inherited and would get a second slot if
// repeated here. Numbering starts from the base's SlotCount of 7, so SetSAC is at 7 and
// GetUserParam at 12, and SlotCount becomes 13.
constexpr MethodRow kAudioData2Methods[] = {
    TARN_METHOD(ITarnAudioData2, SetSAC, "in LONGLONG nSAC"),
    TARN_METHOD(ITarnAudioData2, SetLength, "in ULONG uLength"),
    TARN_METHOD(ITarnAudioData2, SetTicket, "in GUID uidRequestTicket"),
    TARN_METHOD(ITarnAudioData2, GetTicket, "out GUID* puidRequestTicket"),
    TARN_METHOD(ITarnAudioData2, SetUserParam, "in ULONG_PTR dwpUserParam"),
    TARN_METHOD(ITarnAudioData2, GetUserParam, "out ULONG_PTR* pdwpUserParam"),
};

// GetGainSegments hands out tagTarnGainSegment, which kRecords describes. FindRecord takes that
// name without the two stars.
constexpr MethodRow kGainSegmentsMethods[] = {
    TARN_METHOD(ITarnGainSegments, GetNbGainSegments, "out ULONG* puNbGainSegments"),
    TARN_METHOD(ITarnGainSegments, GetGainSegments, "out tagTarnGainSegment** ppGainSegments"),
};

// One interface as the table holds it. Storage turns the base name into a pointer and the method
// rows into MethodInfo objects, and copies the other fields across.
struct InterfaceRow {
    // Base names and coclass lists refer to an interface by this text, so it must be unique among
    // the rows and spelled the same there.
    std::string_view name;
    IID iid;
    // Must be "IUnknown" or the name of an earlier row, because Storage resolves it against the
    // interfaces built so far. ITarnAudioData2 is the one row with a base other than IUnknown, and
    // it comes after ITarnAudioData.
    std::string_view base;
    // Empty for ITarnTimeCodeAdviseSink and ITarnSynchroAdviseSink, which are also the two rows
    // with version 1.0 where the others have 0.0.
    std::string_view helpString;
    WORD majorVersion;
    WORD minorVersion;
    // The methods the interface declares itself, without those of its base. The span refers to a
    // constexpr array that lives as long as the program, so copying the row copies no methods.
    std::span<const MethodRow> methods;
};

// In the library's order.
constexpr InterfaceRow kInterfaces[] = {
    {"ITarnManager", IID_ITarnManager, "IUnknown", "ITarnManager Interface", 0, 0, kManagerMethods},
    {"ITarnSources", IID_ITarnSources, "IUnknown", "ITarnSources Interface", 0, 0, kSourcesMethods},
    {"ITarnTargets", IID_ITarnTargets, "IUnknown", "ITarnTargets Interface", 0, 0, kTargetsMethods},
    {"ITarnDC", IID_ITarnDC, "IUnknown", "ITarnDC Interface", 0, 0, kDCMethods},
    {"ITarnInitAdviseSink", IID_ITarnInitAdviseSink, "IUnknown", "ITarnInitAdviseSink", 0, 0,
     kInitAdviseSinkMethods},
    {"ITarnTimeCode", IID_ITarnTimeCode, "IUnknown", "ITarnTimeCode Interface", 0, 0,
     kTimeCodeMethods},
    {"ITarnTimeCodeAdviseSink", IID_ITarnTimeCodeAdviseSink, "IUnknown", "", 1, 0,
     kTimeCodeAdviseSinkMethods},
    {"ITarnSyncServer", IID_ITarnSyncServer, "IUnknown", "ITarnSyncServer Interface", 0, 0,
     kSyncServerMethods},
    {"ITarnSyncClient", IID_ITarnSyncClient, "IUnknown", "ITarnSyncClient Interface", 0, 0,
     kSyncClientMethods},
    {"ITarnEffect", IID_ITarnEffect, "IUnknown", "ITarnEffect Interface", 0, 0, kEffectMethods},
    {"ITarnKernel", IID_ITarnKernel, "IUnknown", "ITarnKernel Interface", 0, 0, kKernelMethods},
    {"ITarnMemoryAllocator", IID_ITarnMemoryAllocator, "IUnknown", "ITarnMemoryAllocator Interface",
     0, 0, kMemoryAllocatorMethods},
    {"ITarnStudio", IID_ITarnStudio, "IUnknown", "ITarnStudio Interface", 0, 0, kStudioMethods},
    {"ITarnExtraProcess", IID_ITarnExtraProcess, "IUnknown", "ITarnExtraProcess Interface", 0, 0,
     kExtraProcessMethods},
    {"ITarnModule", IID_ITarnModule, "IUnknown", "ITarnModule Interface", 0, 0, kModuleMethods},
    {"ITarnMixer", IID_ITarnMixer, "IUnknown", "ITarnMixer Interface", 0, 0, kMixerMethods},
    {"ITarnMixerLevel", IID_ITarnMixerLevel, "IUnknown", "ITarnMixerLevel Interface", 0, 0,
     kMixerLevelMethods},
    {"ITarnSynchro", IID_ITarnSynchro, "IUnknown", "ITarnSynchro Interface", 0, 0, kSynchroMethods},
    {"ITarnSynchroAdviseSink", IID_ITarnSynchroAdviseSink, "IUnknown", "", 1, 0,
     kSynchroAdviseSinkMethods},
    {"ITarnMemoryManager", IID_ITarnMemoryManager, "IUnknown", "ITarnMemoryManager Interface", 0, 0,
     kMemoryManagerMethods},
    {"ITarnAudioData", IID_ITarnAudioData, "IUnknown", "ITarnAudioData Interface", 0, 0,
     kAudioDataMethods},
    {"ITarnAudioData2", IID_ITarnAudioData2, "ITarnAudioData", "ITarnAudioData2 Interface", 0, 0,
     kAudioData2Methods},
    {"ITarnGainSegments", IID_ITarnGainSegments, "IUnknown", "ITarnGainSegments Interface", 0, 0,
     kGainSegmentsMethods},
};

// ---- coclasses ------------------------------------------------------------------------------

struct CoclassRow {
    // The text FindCoclass compares. It is the bare name, without the word "Class" that ends the
    // help string.
    std::string_view name;
    CLSID clsid;
    std::string_view helpString;
    // Copied into CoclassInfo as information and used for no filtering here: FindCoclass finds
    // TarnKernel, which has false, just as it finds TarnManager, which has true.
    bool inServerClassTable;
    // Holds names and not pointers, because the InterfaceInfo objects exist only once Storage has
    // built them. A name that matches no interface makes the constructor throw.
    std::span<const std::string_view> interfaces;
};

// The order of the names is kept in CoclassInfo. An interface may belong to several coclasses:
// ITarnTimeCode is listed here and for TarnTimeCode, and both end up pointing at the same
// InterfaceInfo.
constexpr std::string_view kManagerCoclass[] = {"ITarnManager", "ITarnTimeCode", "ITarnSyncServer",
                                                "ITarnSyncClient"};
constexpr std::string_view kResourcesCoclass[] = {"ITarnSources", "ITarnTargets"};
constexpr std::string_view kTimeCodeCoclass[] = {"ITarnTimeCode", "ITarnSyncServer"};
constexpr std::string_view kKernelCoclass[] = {"ITarnKernel", "ITarnMemoryAllocator"};
constexpr std::string_view kStudioCoclass[] = {"ITarnStudio",  "ITarnModule",
                                               "ITarnMixer",   "ITarnMixerLevel",
                                               "ITarnSynchro", "ITarnSyncClient"};
// IUnknown has no row in kInterfaces, so Storage tests for its name before it calls FindBuilt;
// without that test this list would make it throw.
constexpr std::string_view kGeneralPageCoclass[] = {"IUnknown"};
constexpr std::string_view kMemoryManagerCoclass[] = {"ITarnMemoryManager"};
// Both interfaces are named although one derives from the other, because Storage adds exactly what
// is listed and does not follow base pointers.
constexpr std::string_view kAudioDataCoclass[] = {"ITarnAudioData", "ITarnAudioData2"};
constexpr std::string_view kGainSegmentsCoclass[] = {"ITarnGainSegments"};

// Each row ties a name to a CLSID, so both FindCoclass overloads reach the same CoclassInfo. An
// interface list above takes effect only through a row here, and the row order becomes the order
// of library.coclasses.
constexpr CoclassRow kCoclasses[] = {
    {"TarnManager", CLSID_TarnManager, "TarnManager Class", true, kManagerCoclass},
    {"TarnResources", CLSID_TarnResources, "TarnResources Class", true, kResourcesCoclass},
    {"TarnTimeCode", CLSID_TarnTimeCode, "TarnTimeCode Class", true, kTimeCodeCoclass},
    {"TarnKernel", CLSID_TarnKernel, "TarnKernel Class", false, kKernelCoclass},
    {"TarnStudio", CLSID_TarnStudio, "TarnStudio Class", true, kStudioCoclass},
    {"TarnGeneralPage", CLSID_TarnGeneralPage, "TarnGeneralPage Class", false, kGeneralPageCoclass},
    {"TarnMemoryManager", CLSID_TarnMemoryManager, "TarnMemoryManager Class", true,
     kMemoryManagerCoclass},
    {"TarnAudioData", CLSID_TarnAudioData, "TarnAudioData Class", false, kAudioDataCoclass},
    {"TarnGainSegments", CLSID_TarnGainSegments, "TarnGainSegments Class", false,
     kGainSegmentsCoclass},
};

// ---- enumerations ---------------------------------------------------------------------------

// clang-format off
#define TARN_MEMBER(m) EnumMemberInfo{#m, m}
// clang-format on

struct EnumRow {
    // The tag name as parameter and field types spell it, which is the text FindEnum compares.
    std::string_view name;
    // Views one of the static arrays below; Storage passes its whole range on, so the members keep
    // the order of the array.
    std::span<const EnumMemberInfo> members;
};

// TARN_MEMBER takes each enumerator once and yields both its spelling and its value. The text
// cannot drift from the header, a misspelled enumerator does not compile, and no value is written
// by hand.
constexpr EnumMemberInfo kEnumPlateformType[] = {
    TARN_MEMBER(TarnPT_HOST),      TARN_MEMBER(TarnPT_KERNEL),  TARN_MEMBER(TarnPT_ONDREL),
    TARN_MEMBER(TarnPT_IODEVICES), TARN_MEMBER(TarnPT_RAVENNA), TARN_MEMBER(TarnPT_NATIVE),
    TARN_MEMBER(TarnPT_RTXNATIVE),
};
constexpr EnumMemberInfo kEnumRunningMode[] = {
    TARN_MEMBER(TarnRM_REALTIME),
    TARN_MEMBER(TarnRM_RENDER),
};
constexpr EnumMemberInfo kEnumManagerType[] = {
    TARN_MEMBER(TarnMT_CONFIGURATION),
    TARN_MEMBER(TarnMT_STANDARD),
};
// TarnSR_BESTCHOICE and TarnSR_DONTCHANGE stand beside the rates as ordinary members, so code that
// walks this list to offer rates has to tell them apart itself.
constexpr EnumMemberInfo kEnumSamplingRate[] = {
    TARN_MEMBER(TarnSR_384000),     TARN_MEMBER(TarnSR_352800), TARN_MEMBER(TarnSR_256000),
    TARN_MEMBER(TarnSR_192000),     TARN_MEMBER(TarnSR_176400), TARN_MEMBER(TarnSR_128000),
    TARN_MEMBER(TarnSR_96000),      TARN_MEMBER(TarnSR_88200),  TARN_MEMBER(TarnSR_64000),
    TARN_MEMBER(TarnSR_48000),      TARN_MEMBER(TarnSR_44100),  TARN_MEMBER(TarnSR_32000),
    TARN_MEMBER(TarnSR_24000),      TARN_MEMBER(TarnSR_22050),  TARN_MEMBER(TarnSR_BESTCHOICE),
    TARN_MEMBER(TarnSR_DONTCHANGE),
};
// The macro uses an enumerator without naming its enumeration, so the names share one scope. The
// TarnAM_ prefix is what keeps TarnAM_BESTCHOICE apart from TarnSR_BESTCHOICE.
constexpr EnumMemberInfo kEnumAudioMode[] = {
    TARN_MEMBER(TarnAM_PCM),        TARN_MEMBER(TarnAM_DXD),    TARN_MEMBER(TarnAM_DSD64),
    TARN_MEMBER(TarnAM_DSD128),     TARN_MEMBER(TarnAM_DSD256), TARN_MEMBER(TarnAM_BESTCHOICE),
    TARN_MEMBER(TarnAM_DONTCHANGE),
};
// Has PCM to DSD256 like kEnumAudioMode but neither BESTCHOICE nor DONTCHANGE.
// SetInputAudioDataFormat takes one value of each enumeration, so the two lists must not be used
// for one another.
constexpr EnumMemberInfo kEnumAudioDataFormat[] = {
    TARN_MEMBER(TarnADF_PCM),    TARN_MEMBER(TarnADF_DXD),    TARN_MEMBER(TarnADF_DSD64),
    TARN_MEMBER(TarnADF_DSD128), TARN_MEMBER(TarnADF_DSD256),
};
// Type of the nSourceType field in tagTarnSOURCE and of the uSourceType parameters in
// ITarnMixerLevel; both refer to this list by the text "tagTarnSourceType".
constexpr EnumMemberInfo kEnumSourceType[] = {
    TARN_MEMBER(TarnST_NONE),
    TARN_MEMBER(TarnST_LIVEIN),
    TARN_MEMBER(TarnST_PLAYSTREAM),
    TARN_MEMBER(TarnST_PREMIX_PREFX),
    TARN_MEMBER(TarnST_PREMIX_POSTFX),
    TARN_MEMBER(TarnST_POSTMIX_PREFX),
    TARN_MEMBER(TarnST_POSTMIX_POSTFX),
    TARN_MEMBER(TarnST_MASTER),
    TARN_MEMBER(TarnST_RETURN),
    TARN_MEMBER(TarnST_DIRECTRECORD),
    TARN_MEMBER(TarnST_INTERSTUDIO_MASTER),
    TARN_MEMBER(TarnST_PLAYSTREAM_POSTMIX),
    TARN_MEMBER(TarnST_PREMIX_INSERT_SEND),
    TARN_MEMBER(TarnST_POSTMIX_INSERT_SEND),
    TARN_MEMBER(TarnST_DIRECTIO_FROMHOST),
    TARN_MEMBER(TarnST_VIRTUAL_ASIO_LIVEIN),
};
constexpr EnumMemberInfo kEnumTargetType[] = {
    TARN_MEMBER(TarnTT_NONE),
    TARN_MEMBER(TarnTT_MIXER),
    TARN_MEMBER(TarnTT_MIXERBUS),
    TARN_MEMBER(TarnTT_LIVEOUT),
    TARN_MEMBER(TarnTT_RECORDSTREAM),
    TARN_MEMBER(TarnTT_SEND),
    TARN_MEMBER(TarnTT_DIRECTRECORD),
    TARN_MEMBER(TarnTT_PREMIX_INSERT_RETURN),
    TARN_MEMBER(TarnTT_POSTMIX_INSERT_RETURN),
    TARN_MEMBER(TarnTT_DIRECTIO_TOHOST),
    TARN_MEMBER(TarnTT_VIRTUAL_ASIO_LIVEOUT),
};
// Serves two records: nSourceOwnerMode in tagTarnSOURCE and nTargetOwnerMode in tagTarnTARGET have
// this type, so a member added here applies to both.
constexpr EnumMemberInfo kEnumOwnerMode[] = {
    TARN_MEMBER(TarnOM_NONE),
    TARN_MEMBER(TarnOM_EXCLUSIVE),
    TARN_MEMBER(TarnOM_SHARED),
};
// Where members are set in columns, the list runs left to right and then down. Moving an entry
// while realigning the columns changes the order in which EnumInfo gives the members.
constexpr EnumMemberInfo kEnumInputSignal[] = {
    TARN_MEMBER(TarnIS_NONE),          TARN_MEMBER(TarnIS_VIDEOSYNC),
    TARN_MEMBER(TarnIS_WORDCLOCK),     TARN_MEMBER(TarnIS_OPTICALA),
    TARN_MEMBER(TarnIS_OPTICALB),      TARN_MEMBER(TarnIS_TDIFEXA),
    TARN_MEMBER(TarnIS_TDIFEXB),       TARN_MEMBER(TarnIS_TDIFEX_WORDCLOCK),
    TARN_MEMBER(TarnIS_VELMAR_AES12),  TARN_MEMBER(TarnIS_VELMAR_AES34),
    TARN_MEMBER(TarnIS_VELMAR_AESREF), TARN_MEMBER(TarnIS_VELMAR_WORDCLOCK),
    TARN_MEMBER(TarnIS_MADI),          TARN_MEMBER(TarnIS_MADI_WORDCLOCK),
    TARN_MEMBER(TarnIS_AESEBU1),       TARN_MEMBER(TarnIS_AESEBU2),
    TARN_MEMBER(TarnIS_AESEBU3),       TARN_MEMBER(TarnIS_AESEBU4),
    TARN_MEMBER(TarnIS_AESEBU5),       TARN_MEMBER(TarnIS_AESEBU6),
    TARN_MEMBER(TarnIS_AESEBU7),       TARN_MEMBER(TarnIS_AESEBU8),
    TARN_MEMBER(TarnIS_AESEBU9),       TARN_MEMBER(TarnIS_AESEBU10),
    TARN_MEMBER(TarnIS_AESEBU11),      TARN_MEMBER(TarnIS_AESEBU12),
    TARN_MEMBER(TarnIS_ZORMA),         TARN_MEMBER(TarnIS_TDIFA),
    TARN_MEMBER(TarnIS_TDIFB),         TARN_MEMBER(TarnIS_TDIFC),
    TARN_MEMBER(TarnIS_SDIF1),         TARN_MEMBER(TarnIS_SDIF2),
    TARN_MEMBER(TarnIS_SDIF3),         TARN_MEMBER(TarnIS_SDIF4),
    TARN_MEMBER(TarnIS_SDIF5),         TARN_MEMBER(TarnIS_SDIF6),
    TARN_MEMBER(TarnIS_SDIF7),         TARN_MEMBER(TarnIS_SDIF8),
};
// Nine of the eleven members share their ending with an input signal; INTERNAL and AUDIO do not.
// The enumerations are separate, and equal endings say nothing about equal values.
constexpr EnumMemberInfo kEnumSyncSource[] = {
    TARN_MEMBER(TarnSS_INTERNAL),
    TARN_MEMBER(TarnSS_VIDEOSYNC),
    TARN_MEMBER(TarnSS_WORDCLOCK),
    TARN_MEMBER(TarnSS_AUDIO),
    TARN_MEMBER(TarnSS_TDIFEX_WORDCLOCK),
    TARN_MEMBER(TarnSS_VELMAR_AES12),
    TARN_MEMBER(TarnSS_VELMAR_AES34),
    TARN_MEMBER(TarnSS_VELMAR_AESREF),
    TARN_MEMBER(TarnSS_VELMAR_WORDCLOCK),
    TARN_MEMBER(TarnSS_MADI_WORDCLOCK),
    TARN_MEMBER(TarnSS_ZORMA),
};
constexpr EnumMemberInfo kEnumAudioInterface[] = {
    TARN_MEMBER(TarnAI_ADAT),   TARN_MEMBER(TarnAI_SPDIF), TARN_MEMBER(TarnAI_TDIFEX),
    TARN_MEMBER(TarnAI_VELMAR), TARN_MEMBER(TarnAI_GRIFF), TARN_MEMBER(TarnAI_MADI),
    TARN_MEMBER(TarnAI_AESEBU), TARN_MEMBER(TarnAI_DUAL),  TARN_MEMBER(TarnAI_SDIF),
    TARN_MEMBER(TarnAI_TDIF),
};
constexpr EnumMemberInfo kEnumVarispeedMode[] = {
    TARN_MEMBER(TarnVM_PULLUP),
    TARN_MEMBER(TarnVM_PULLDOWN),
    TARN_MEMBER(TarnVM_VARISPEED),
    TARN_MEMBER(TarnVM_NOMINALSPEED),
};
constexpr EnumMemberInfo kEnumHardwareStatus[] = {
    TARN_MEMBER(TarnHS_NOERROR),
    TARN_MEMBER(TarnHS_PCILATENCYSLOW),
    TARN_MEMBER(TarnHS_PCILATENCYTOOSLOW),
    TARN_MEMBER(TarnHS_AUDIO_FRAME_DROP),
    TARN_MEMBER(TarnHS_DMA_DROP),
    TARN_MEMBER(TarnHS_HOST_DROP_AUDIO_FRAME),
    TARN_MEMBER(TarnHS_HOST_RESET_REQUESTED),
    TARN_MEMBER(TarnHS_HOST_RESYNC_REQUESTED),
    TARN_MEMBER(TarnHS_HOST_SAMPLINGRATE_CHANGED),
    TARN_MEMBER(TarnHS_HOST_LATENCIES_CHANGED),
    TARN_MEMBER(TarnHS_MSC_AUDIO_ENGINE_DROP),
    TARN_MEMBER(TarnHS_MSC_HOST_INSERT_DROP),
    TARN_MEMBER(TarnHS_MSC_VIRTUAL_ASIO_DROP),
    TARN_MEMBER(TarnHS_LIVEIOCHANGED),
};
constexpr EnumMemberInfo kEnumDCType[] = {
    TARN_MEMBER(TarnDCT_UNKNOWN), TARN_MEMBER(TarnDCT_ADAT),   TARN_MEMBER(TarnDCT_MADI),
    TARN_MEMBER(TarnDCT_DUAL),    TARN_MEMBER(TarnDCT_AESEBU), TARN_MEMBER(TarnDCT_SDIF),
    TARN_MEMBER(TarnDCT_TDIF),    TARN_MEMBER(TarnDCT_MADI2),  TARN_MEMBER(TarnDCT_AESEBU_II),
};
constexpr EnumMemberInfo kEnumDCInputSelection[] = {
    TARN_MEMBER(TarnDCIS_WAVE),    TARN_MEMBER(TarnDCIS_ADAT),        TARN_MEMBER(TarnDCIS_SPDIF),
    TARN_MEMBER(TarnDCIS_TDIFEXA), TARN_MEMBER(TarnDCIS_TDIFEXB),     TARN_MEMBER(TarnDCIS_VELMAR),
    TARN_MEMBER(TarnDCIS_MADI),    TARN_MEMBER(TarnDCIS_FIREWIRE),    TARN_MEMBER(TarnDCIS_USB),
    TARN_MEMBER(TarnDCIS_AESEBU),  TARN_MEMBER(TarnDCIS_DUAL),        TARN_MEMBER(TarnDCIS_SDIF),
    TARN_MEMBER(TarnDCIS_TDIF),    TARN_MEMBER(TarnDCIS_ONDREL_ONLY),
};
// Not parallel to kEnumDCInputSelection: this list has pairs such as TarnDCOS_SPDIF_ADAT2, and the
// inputs have entries such as TarnDCIS_USB with no partner here. An index into one list means
// nothing in the other.
constexpr EnumMemberInfo kEnumDCOutputSelection[] = {
    TARN_MEMBER(TarnDCOS_WAVE),        TARN_MEMBER(TarnDCOS_ADAT1_ADAT2),
    TARN_MEMBER(TarnDCOS_ADAT1_ADAT1), TARN_MEMBER(TarnDCOS_SPDIF_ADAT2),
    TARN_MEMBER(TarnDCOS_SPDIF_ADAT1), TARN_MEMBER(TarnDCOS_MADI),
    TARN_MEMBER(TarnDCOS_AESEBU),      TARN_MEMBER(TarnDCOS_DUAL),
    TARN_MEMBER(TarnDCOS_SDIF),        TARN_MEMBER(TarnDCOS_TDIF),
    TARN_MEMBER(TarnDCOS_ONDREL_ONLY),
};
constexpr EnumMemberInfo kEnumEffectProcessingMode[] = {
    TARN_MEMBER(TarnEM_MONO),
    TARN_MEMBER(TarnEM_MULTI),
};
constexpr EnumMemberInfo kEnumFrameRate[] = {
    TARN_MEMBER(TarnFR_FILM_2398),   TARN_MEMBER(TarnFR_FILM_2398DROP),
    TARN_MEMBER(TarnFR_FILM),        TARN_MEMBER(TarnFR_PAL),
    TARN_MEMBER(TarnFR_NTSCNODROP),  TARN_MEMBER(TarnFR_NTSCDROP),
    TARN_MEMBER(TarnFR_SMPTENODROP), TARN_MEMBER(TarnFR_SMPTEDROP),
};
// TarnVF_UNKNOWN is a member like the others, so FindMember returns an entry for it, while a name
// that is not listed gives null. Callers should not treat the two alike.
constexpr EnumMemberInfo kEnumVideoFormat[] = {
    TARN_MEMBER(TarnVF_PAL),
    TARN_MEMBER(TarnVF_NTSC),
    TARN_MEMBER(TarnVF_TRILEVEL_750_50p),
    TARN_MEMBER(TarnVF_TRILEVEL_750_5994p),
    TARN_MEMBER(TarnVF_TRILEVEL_750_60p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_2398sf),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_24sf),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_25sf),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_2997sf),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_30sf),
    TARN_MEMBER(TarnVF_TRILEVEL_1250_25),
    TARN_MEMBER(TarnVF_TRILEVEL_750_24p),
    TARN_MEMBER(TarnVF_TRILEVEL_750_25p),
    TARN_MEMBER(TarnVF_TRILEVEL_750_2997p),
    TARN_MEMBER(TarnVF_TRILEVEL_750_30p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_2398p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_24p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_25p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_2997p),
    TARN_MEMBER(TarnVF_TRILEVEL_1125_30p),
    TARN_MEMBER(TarnVF_UNKNOWN),
};
constexpr EnumMemberInfo kEnumReferenceSource[] = {
    TARN_MEMBER(TarnRS_INTERNAL),
    TARN_MEMBER(TarnRS_VIDEO),
    TARN_MEMBER(TarnRS_EXTERNAL),
};
constexpr EnumMemberInfo kEnumTimeCodeSource[] = {
    TARN_MEMBER(TarnTCS_VITC),
    TARN_MEMBER(TarnTCS_LTC),
    TARN_MEMBER(TarnTCS_AUTO),
    TARN_MEMBER(TarnTCS_EXTERNAL),
};
// The TarnSDT_ prefix does not show which enumeration a name belongs to, because
// kEnumStreamDataType uses it too. TARN_MEMBER accepts an enumerator of any enumeration, so
// choosing the right array is up to whoever adds one.
constexpr EnumMemberInfo kEnumSynchronizeDataType[] = {
    TARN_MEMBER(TarnSDT_SYNCRUNTIME),
    TARN_MEMBER(TarnSDT_SYNCHOST),
    TARN_MEMBER(TarnSDT_SYNCALL),
};
// Shares the TarnDT_ prefix with the filter types in the next array: TarnDT_NONE belongs here and
// TarnDT_NOFILTER there.
constexpr EnumMemberInfo kEnumMTrDitherNoiseType[] = {
    TARN_MEMBER(TarnDT_NONE),
    TARN_MEMBER(TarnDT_RPDF),
    TARN_MEMBER(TarnDT_TPDF),
};
constexpr EnumMemberInfo kEnumMTrDitherFilterType[] = {
    TARN_MEMBER(TarnDT_NOFILTER),
    TARN_MEMBER(TarnDT_HIGHPASS),
    TARN_MEMBER(TarnDT_NOISESHAPING),
};
constexpr EnumMemberInfo kEnumMixingMode[] = {
    TARN_MEMBER(TarnMM_MATRIX),
    TARN_MEMBER(TarnMM_ROUTING),
    TARN_MEMBER(TarnMM_DSD),
};
// Both sides of the synchro callbacks use this list: SetMode in ITarnSynchro takes one of its
// values, and OnChasing in ITarnSynchroAdviseSink is given one.
constexpr EnumMemberInfo kEnumSyncMode[] = {
    TARN_MEMBER(TarnSM_STOP),      TARN_MEMBER(TarnSM_PLAY),    TARN_MEMBER(TarnSM_RECORD),
    TARN_MEMBER(TarnSM_PAUSE),     TARN_MEMBER(TarnSM_REWIND),  TARN_MEMBER(TarnSM_FORWARD),
    TARN_MEMBER(TarnSM_VARISPEED), TARN_MEMBER(TarnSM_REVERSE), TARN_MEMBER(TarnSM_SCAN),
    TARN_MEMBER(TarnSM_LOOP),      TARN_MEMBER(TarnSM_JOG),     TARN_MEMBER(TarnSM_ERROR),
};
constexpr EnumMemberInfo kEnumChasingStatus[] = {
    TARN_MEMBER(TarnCS_CHASING),
    TARN_MEMBER(TarnCS_LOCKED),
    TARN_MEMBER(TarnCS_CANCELED),
};
constexpr EnumMemberInfo kEnumChaseMode[] = {
    TARN_MEMBER(TarnCM_OFF),       TARN_MEMBER(TarnCM_HARD),   TARN_MEMBER(TarnCM_SOFT),
    TARN_MEMBER(TarnCM_VARI),      TARN_MEMBER(TarnCM_JOG_TC), TARN_MEMBER(TarnCM_JOG_POS),
    TARN_MEMBER(TarnCM_JOG_SPEED),
};
constexpr EnumMemberInfo kEnumMouseScrubTapeType[] = {
    TARN_MEMBER(TarnSMSTT_LIMITTOSPEEDCEILLING),
    TARN_MEMBER(TarnSMSTT_SILENTLOCATE),
};
constexpr EnumMemberInfo kEnumScrubQuality[] = {
    TARN_MEMBER(TarnSQ_STANDARD),
    TARN_MEMBER(TarnSQ_IMPROVED),
    TARN_MEMBER(TarnSQ_BEST),
};
// The three output times each have a partner ending in NOROUND; TarnGTM_INTERNALTIME has none, so
// the list cannot be walked in steps of two from its start.
constexpr EnumMemberInfo kEnumGetTimeMode[] = {
    TARN_MEMBER(TarnGTM_INTERNALTIME),
    TARN_MEMBER(TarnGTM_OUTPUTTIME),
    TARN_MEMBER(TarnGTM_OUTPUTTIME_NOROUND),
    TARN_MEMBER(TarnGTM_PREVIOUS_OUTPUTTIME),
    TARN_MEMBER(TarnGTM_PREVIOUS_OUTPUTTIME_NOROUND),
    TARN_MEMBER(TarnGTM_NEXT_OUTPUTTIME),
    TARN_MEMBER(TarnGTM_NEXT_OUTPUTTIME_NOROUND),
};
constexpr EnumMemberInfo kEnumChaseBoundary[] = {
    TARN_MEMBER(TarnCB_FORCE_0_24),
    TARN_MEMBER(TarnCB_LOCKTONEAREST),
};
// A member's place in an array is not its value. The value comes from the enumerator itself, so
// rows may be reordered without changing what a name stands for.
constexpr EnumMemberInfo kEnumStreamDataType[] = {
    TARN_MEMBER(TarnSDT_32BIT),
    TARN_MEMBER(TarnSDT_24BIT),
    TARN_MEMBER(TarnSDT_16BIT),
    TARN_MEMBER(TarnSDT_8BIT),
};
constexpr EnumMemberInfo kEnumGainSegmentType[] = {
    TARN_MEMBER(TarnGST_SEGMENT),
    TARN_MEMBER(TarnGST_CONSTANT),
};
// Together with kEnumGainSegmentType this describes the first two fields that kGainSegmentFields
// lists.
constexpr EnumMemberInfo kEnumGainSegmentMapping[] = {
    TARN_MEMBER(TarnGSM_LINEAR),
    TARN_MEMBER(TarnGSM_DB),
};
// Ties each name to its member array. An array above reaches the library only through a row here,
// and the row order becomes the order of library.enums. The names are typed by hand and must equal
// the type text in the parameter and field tables, leading underscores included, for FindEnum to
// lead there from a method or a record.
constexpr EnumRow kEnums[] = {
    {"tagTarnPlateformType", kEnumPlateformType},
    {"tagTarnRunningMode", kEnumRunningMode},
    {"tagTarnManagerType", kEnumManagerType},
    {"tagTarnSamplingRate", kEnumSamplingRate},
    {"tagTarnAudioMode", kEnumAudioMode},
    {"tagTarnAudioDataFormat", kEnumAudioDataFormat},
    {"tagTarnSourceType", kEnumSourceType},
    {"tagTarnTargetType", kEnumTargetType},
    {"tagTarnOwnerMode", kEnumOwnerMode},
    {"tagTarnInputSignal", kEnumInputSignal},
    {"tagTarnSyncSource", kEnumSyncSource},
    {"tagTarnAudioInterface", kEnumAudioInterface},
    {"tagTarnVarispeedMode", kEnumVarispeedMode},
    {"tagTarnHardwareStatus", kEnumHardwareStatus},
    {"tagTarnDCType", kEnumDCType},
    {"tagTarnDCInputSelection", kEnumDCInputSelection},
    {"tagTarnDCOutputSelection", kEnumDCOutputSelection},
    {"tagTarnEffectProcessingMode", kEnumEffectProcessingMode},
    {"tagTarnFrameRate", kEnumFrameRate},
    {"tagTarnVideoFormat", kEnumVideoFormat},
    {"tagTarnReferenceSource", kEnumReferenceSource},
    {"tagTarnTimeCodeSource", kEnumTimeCodeSource},
    {"tagTarnSynchronizeDataType", kEnumSynchronizeDataType},
    {"__tagTarnMTrDitherNoiseType", kEnumMTrDitherNoiseType},
    {"__tagTarnMTrDitherFilterType", kEnumMTrDitherFilterType},
    {"__tagTarnMixingMode", kEnumMixingMode},
    {"tagTarnSyncMode", kEnumSyncMode},
    {"tagTarnChasingStatus", kEnumChasingStatus},
    {"tagTarnChaseMode", kEnumChaseMode},
    {"tagTarnMouseScrubTapeType", kEnumMouseScrubTapeType},
    {"tagTarnScrubQuality", kEnumScrubQuality},
    {"tagTarnGetTimeMode", kEnumGetTimeMode},
    {"tagTarnChaseBoundary", kEnumChaseBoundary},
    {"tagTarnStreamDataType", kEnumStreamDataType},
    {"tagTarnGainSegmentType", kEnumGainSegmentType},
    {"tagTarnGainSegmentMapping", kEnumGainSegmentMapping},
};

// ---- records --------------------------------------------------------------------------------

// clang-format off
#define TARN_FIELD(Record, field, type) \
    FieldInfo{#field, type, static_cast<ULONG>(offsetof(Record, field))}
// clang-format on

constexpr FieldInfo kSourceFields[] = {
    TARN_FIELD(tagTarnSOURCE, nSourceType, "tagTarnSourceType"),
    TARN_FIELD(tagTarnSOURCE, uSourceID, "ULONG"),
    TARN_FIELD(tagTarnSOURCE, nSourceOwnerMode, "tagTarnOwnerMode"),
};
// TARN_FIELD asks the compiler for each offset, so the table follows the struct's real layout and
// packing. If the struct holds just these fields at 4 bytes each, the offsets are 0, 4 and 8. The
// type text is not derived from the struct and has to be changed along with it.
constexpr FieldInfo kTargetFields[] = {
    TARN_FIELD(tagTarnTARGET, nTargetType, "tagTarnTargetType"),
    TARN_FIELD(tagTarnTARGET, uTargetID, "ULONG"),
    TARN_FIELD(tagTarnTARGET, nTargetOwnerMode, "tagTarnOwnerMode"),
};
// "WCHAR[256]" is text, and its length is not used to work out the next offset. With a 16-byte
// GUID and 2-byte characters, pwcsName would start at 16 and uidUserInterfaceUID at 16 + 512 =
// 528; offsetof gives the number that holds for the build.
constexpr FieldInfo kEffectDescriptionFields[] = {
    TARN_FIELD(tagTarnEffectDescription, uidUID, "GUID"),
    TARN_FIELD(tagTarnEffectDescription, pwcsName, "WCHAR[256]"),
    TARN_FIELD(tagTarnEffectDescription, uidUserInterfaceUID, "GUID"),
};
// The FLOAT between two LONGLONG fields shows why offsets are not added up by hand. Under natural
// alignment with 4-byte enumerations, fStartGain is at 16 and nEndSAC at 24, not 20; another
// packing would give another result, and offsetof follows it.
constexpr FieldInfo kGainSegmentFields[] = {
    TARN_FIELD(tagTarnGainSegment, nGainSegmentType, "tagTarnGainSegmentType"),
    TARN_FIELD(tagTarnGainSegment, nGainSegmentMapping, "tagTarnGainSegmentMapping"),
    TARN_FIELD(tagTarnGainSegment, nStartSAC, "LONGLONG"),
    TARN_FIELD(tagTarnGainSegment, fStartGain, "FLOAT"),
    TARN_FIELD(tagTarnGainSegment, nEndSAC, "LONGLONG"),
    TARN_FIELD(tagTarnGainSegment, fEndGain, "FLOAT"),
};

// One struct's name, layout and fields. TARN_RECORD derives the first three values from the type
// itself, so they cannot disagree with each other.
struct RecordRow {
    std::string_view name;
    // Comes from sizeof and so includes padding after the last field; it may be larger than that
    // field's offset plus its size. Storage narrows it to ULONG.
    std::size_t size;
    std::size_t alignment;
    // Offsets inside are relative to the start of the struct, in the order in which the table
    // lists the fields.
    std::span<const FieldInfo> fields;
};

// clang-format off
#define TARN_RECORD(Record, fields) RecordRow{#Record, sizeof(Record), alignof(Record), fields}
// clang-format on

constexpr RecordRow kRecords[] = {
    TARN_RECORD(tagTarnSOURCE, kSourceFields),
    TARN_RECORD(tagTarnTARGET, kTargetFields),
    TARN_RECORD(tagTarnEffectDescription, kEffectDescriptionFields),
    TARN_RECORD(tagTarnGainSegment, kGainSegmentFields),
};

// ---- building -------------------------------------------------------------------------------

std::vector<MethodInfo> BuildMethods(std::span<const MethodRow> rows, ULONG firstPosition,
                                     ULONG depth) {
    // Expands the rows of one interface. The rows do not know where they belong, so the caller
    // supplies firstPosition, the number of slots the bases fill, and depth, the number of bases:
    // 7 and 2 for ITarnAudioData2. The owner of each method is left unset, because the interface
    // may not yet be in its final place.
    std::vector<MethodInfo> methods;
    methods.reserve(rows.size());
    // Counts from 0 within this interface. The position adds the slots of the bases, while
    // AutomaticMemberId receives the bare index and the depth: Conflict of ITarnSources has index
    // 1, position 3 + 1 = 4 and the id made from (1, 1).
    ULONG index = 0;
    for (const MethodRow& row : rows) {
        MethodInfo method{.name = row.name,
                          .returnType = row.returnType,
                          .position = firstPosition + index,
                          .memberId = AutomaticMemberId(depth, index),
                          .helpString = row.helpString};
        // The result needs no test, since each list in the tables is "none" or has passed
        // CheckedParams. Each ParamInfo copied here still views the table's literal.
        ForEachParam(row.params, [&](const ParamInfo& p) { method.params.push_back(p); });
        // Moving hands over the params vector instead of copying it; method is not used again in
        // this pass.
        methods.push_back(std::move(method));
        ++index;
    }
    return methods;
}

// Counts the bases above an interface: 0 for IUnknown, 1 for ITarnManager, 2 for ITarnAudioData2.
// The base pointer must be set before the call. The recursion ends because a base is built before
// anything derived from it, which rules out a cycle.
ULONG Depth(const InterfaceInfo& i) {
    return i.base ? Depth(*i.base) + 1 : 0;
}

// Owns what TarnLib gives out. Base pointers, method owners, coclass lists and library.unknown are
// plain pointers into this object or its vectors, so in a copied or moved Storage the pointers to
// `unknown` would still aim at the old one. TarnLib builds it in place and does not move it.
struct Storage {
    // Marked as imported and kept out of `interfaces`, so the list in library holds just the
    // library's own interfaces. The price is that base resolution, coclass lists and both
    // FindInterface overloads have to test for it separately.
    InterfaceInfo unknown;
    // The addresses of these elements are stored as bases, owners and coclass entries. Adding an
    // element beyond the reserved capacity would move them all and leave those pointers dangling.
    std::vector<InterfaceInfo> interfaces;
    std::vector<CoclassInfo> coclasses;
    std::vector<EnumInfo> enums;
    std::vector<RecordInfo> records;
    // Declared after `unknown`, whose address it takes, and so initialized after it. Its four
    // lists are filled by the last statements of the constructor.
    LibraryInfo library;

    // The methods of `unknown` are built in the initializer, from position 0 at depth 0, so its
    // SlotCount is already 3 when the first interface asks for it. The body then follows the order
    // that the pointers need, and throws logic_error if a table names an interface that cannot be
    // found.
    Storage()
        : unknown{.name = "IUnknown",
                  .iid = IID_IUnknown,
                  .imported = true,
                  .methods = BuildMethods(kUnknownMethods, 0, 0)},
          library{.name = "TarnLib",
                  .libid = LIBID_TarnLib,
                  .majorVersion = 1,
                  .minorVersion = 0,
                  .lcid = 1033,
                  .sysKind = SysKind::Win32,
                  .helpString = "Tarn 1.0 Type Library",
                  .importedLibrary = "stdole2.tlb",
                  .unknown = &unknown} {
        // Reserved up front: the entries point at one another.
        interfaces.reserve(std::size(kInterfaces));
        // Goes by table order. When ITarnAudioData2 comes up, ITarnAudioData is complete with its
        // methods, so its SlotCount can be relied on.
        for (const InterfaceRow& row : kInterfaces) {
            const InterfaceInfo* base = row.base == unknown.name ? &unknown : FindBuilt(row.base);
            // Also catches a row that names itself as base, since it is not in the list yet. The
            // exception leaves TarnLib's static unset, and C++ runs the constructor again on the
            // next call.
            if (!base) throw std::logic_error("an interface's base must come before it");
            // Stored without methods at first: their member ids need the depth, which Depth reads
            // from the stored entry through its base pointer.
            interfaces.push_back(InterfaceInfo{.name = row.name,
                                               .iid = row.iid,
                                               .base = base,
                                               .helpString = row.helpString,
                                               .majorVersion = row.majorVersion,
                                               .minorVersion = row.minorVersion});
            // Within the reserved capacity push_back does not move elements, so this reference and
            // the pointers taken to earlier entries stay valid.
            InterfaceInfo& added = interfaces.back();
            // ITarnManager passes 3 and 1 here, ITarnAudioData2 passes 7 and 2. The base's count
            // is used because the interface's own methods are still empty.
            added.methods = BuildMethods(row.methods, base->SlotCount(), Depth(added));
        }
        // Owners are set once the interfaces are in their final places. When FindMethod returns an
        // inherited method, the owner shows which interface declares it: AddRef found through
        // ITarnManager still belongs to IUnknown.
        for (MethodInfo& m : unknown.methods) m.owner = &unknown;
        for (InterfaceInfo& i : interfaces) {
            for (MethodInfo& m : i.methods) m.owner = &i;
        }

        for (const CoclassRow& row : kCoclasses) {
            // `creatable` is true for each coclass and has no column in the table;
            // inServerClassTable is what varies.
            CoclassInfo coclass{.name = row.name,
                                .clsid = row.clsid,
                                .helpString = row.helpString,
                                .creatable = true,
                                .inServerClassTable = row.inServerClassTable};
            for (std::string_view name : row.interfaces) {
                // Gives the address of the shared entry and not a copy, which is what lets IsA
                // compare interfaces by address.
                const InterfaceInfo* i = name == unknown.name ? &unknown : FindBuilt(name);
                // A misspelled name in a coclass list gets through the compiler and shows up here,
                // on the first call of TarnLib.
                if (!i) throw std::logic_error("a coclass names an unknown interface");
                coclass.interfaces.push_back(i);
            }
            // This vector may reallocate as it grows, because nothing keeps the address of a
            // CoclassInfo while the constructor runs.
            coclasses.push_back(std::move(coclass));
        }
        for (const EnumRow& row : kEnums) {
            // Filled by position, name first and then the range of members, so a change to the
            // field order of EnumInfo must be followed here.
            enums.push_back(EnumInfo{row.name, {row.members.begin(), row.members.end()}});
        }
        for (const RecordRow& row : kRecords) {
            // Also filled by position. Size and alignment have the same type, so swapping them
            // would compile without complaint; size comes first.
            records.push_back(RecordInfo{row.name,
                                         static_cast<ULONG>(row.size),
                                         static_cast<ULONG>(row.alignment),
                                         {row.fields.begin(), row.fields.end()}});
        }
        // Assigned last, when the vectors have their final contents. Taken earlier, library would
        // show lists that are empty or too short.
        library.interfaces = interfaces;
        library.coclasses = coclasses;
        library.enums = enums;
        library.records = records;
    }

    // Looks through the interfaces added so far, which is why a base must come earlier in the
    // table. The constructor uses it in place of LibraryInfo::FindInterface because the lists in
    // library are still empty then. `unknown` is not covered, so callers test for it first.
    const InterfaceInfo* FindBuilt(std::string_view name) const {
        for (const InterfaceInfo& i : interfaces) {
            if (i.name == name) return &i;
        }
        return nullptr;
    }
};

// Returns the address of the first element that `match` accepts, or null, also for an empty range.
// The return type is worked out from the range without evaluating it, so dereferencing begin there
// is harmless. The pointer leads into the range itself, so the argument must be something that
// lives on, not a temporary.
template <typename Range, typename Match>
auto FindIn(const Range& range, Match&& match) -> decltype(&*std::begin(range)) {
    for (const auto& item : range) {
        if (match(item)) return &item;
    }
    return nullptr;
}

}  // namespace

// ---- lookups --------------------------------------------------------------------------------

ULONG InterfaceInfo::SlotCount() const {
    // Counts the bases' slots as well as the own ones: 3 for IUnknown, 3 + 4 = 7 for
    // ITarnAudioData and 7 + 6 = 13 for ITarnAudioData2. The sum is also the position that the
    // first method of a derived interface gets, so the methods must be in place before it is used.
    return (base ? base->SlotCount() : 0) + static_cast<ULONG>(methods.size());
}

// Searches the interface's own methods first and then each base in turn, so an own method hides an
// inherited one of the same name. On ITarnAudioData2, "GetData" is not among the own six and is
// found in the base at position 6. The comparison is exact and case-sensitive.
const MethodInfo* InterfaceInfo::FindMethod(std::string_view methodName) const {
    for (const InterfaceInfo* i = this; i; i = i->base) {
        if (const MethodInfo* m = FindIn(i->methods, [&](auto& m) { return m.name == methodName; }))
            return m;
    }
    return nullptr;
}

// Takes a position counted over the whole inheritance chain and hands the lower ones to the base.
// On ITarnAudioData2, position 5 is below 7 and goes to ITarnAudioData, where 5 - 3 = 2 selects
// GetLength; 7 selects SetSAC, and 13 gives null.
const MethodInfo* InterfaceInfo::MethodAt(ULONG position) const {
    const ULONG first = base ? base->SlotCount() : 0;
    // Without a base `first` is 0 and an unsigned position cannot be below it, so a null base is
    // not followed here. Past this line the subtraction cannot wrap around.
    if (position < first) return base->MethodAt(position);
    if (position - first >= methods.size()) return nullptr;
    return &methods[position - first];
}

// Compares addresses, not names or IIDs, so `other` must be the entry from the same library; a
// copy of an InterfaceInfo would not match. An interface counts as itself, and each one here leads
// up to IUnknown.
bool InterfaceInfo::IsA(const InterfaceInfo& other) const {
    for (const InterfaceInfo* i = this; i; i = i->base) {
        if (i == &other) return true;
    }
    return false;
}

// Wants the full enumerator spelling, prefix included, such as "TarnRM_RENDER". Returns null if
// the enumeration has no such member.
const EnumMemberInfo* EnumInfo::FindMember(std::string_view memberName) const {
    return FindIn(members, [&](auto& m) { return m.name == memberName; });
}

// Matches the field name exactly as the struct spells it; null means that the record has no such
// field.
const FieldInfo* RecordInfo::FindField(std::string_view fieldName) const {
    return FindIn(fields, [&](auto& f) { return f.name == fieldName; });
}

// `unknown` is tested first because it is not in `interfaces`; without the test, asking for
// "IUnknown" would give null although entries use it as their base.
const InterfaceInfo* LibraryInfo::FindInterface(std::string_view interfaceName) const {
    if (interfaceName == unknown->name) return unknown;
    return FindIn(interfaces, [&](auto& i) { return i.name == interfaceName; });
}

// The same search by IID, with the same separate test for IUnknown. Null is the normal answer for
// an interface that the library does not describe.
const InterfaceInfo* LibraryInfo::FindInterface(REFIID iid) const {
    if (iid == unknown->iid) return unknown;
    return FindIn(interfaces, [&](auto& i) { return i.iid == iid; });
}

// Finds a coclass by its bare name, whatever its inServerClassTable says, so a caller who cares
// about that flag has to read it from the result.
const CoclassInfo* LibraryInfo::FindCoclass(std::string_view coclassName) const {
    return FindIn(coclasses, [&](auto& c) { return c.name == coclassName; });
}

// Compares the whole CLSID; should two rows carry the same one, the first in table order would be
// returned.
const CoclassInfo* LibraryInfo::FindCoclass(REFCLSID clsid) const {
    return FindIn(coclasses, [&](auto& c) { return c.clsid == clsid; });
}

// Takes the bare tag name. A type text from a parameter may end in a star, which must be removed
// before the call.
const EnumInfo* LibraryInfo::FindEnum(std::string_view enumName) const {
    return FindIn(enums, [&](auto& e) { return e.name == enumName; });
}

// Takes the bare struct name, such as "tagTarnSOURCE", without the stars it has in parameter
// types.
const RecordInfo* LibraryInfo::FindRecord(std::string_view recordName) const {
    return FindIn(records, [&](auto& r) { return r.name == recordName; });
}

// The function-local static is built on the first call, and the language makes other threads wait
// until that is done. Later calls return the same object, so pointers from the lookups can be kept
// and compared until static objects are destroyed at program exit.
const LibraryInfo& TarnLib() {
    static const Storage storage;
    return storage.library;
}

}  // namespace tarn::typelib
