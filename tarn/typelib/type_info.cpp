/*
 * Builds the type information of the library in two stages. At compile time the shared interface
 * descriptions, together with hand-written tables for coclasses, enumerations and records, become
 * constant rows, and each method row is checked against the C++ declaration it describes. On the
 * first call of TarnLib() a static Storage turns the rows into linked entries, resolving interface
 * names to pointers and numbering the methods. Bases have to be built before the interfaces that
 * extend them, because positions continue from the base's slot count. The lookups at the end are
 * linear searches over the finished entries, with some walking the chain of bases.
 */
#include "tarn/typelib/type_info.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <type_traits>

#include "tarn/typelib/interface_description.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::typelib {

namespace {

// ---- rows from the descriptions -------------------------------------------------------------

constexpr bool IsIdentifier(std::string_view s) {
    // The empty check comes first because s[0] may not be read on an empty view. A leading digit
    // is refused here, since the loop below accepts digits at any place.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The library's spelling: no spaces, so that the text compiles back to the same type.
constexpr bool IsTypeText(std::string_view s) {
    // Stars and brackets are accepted along with identifier characters, so LONG* and BYTE[8] pass
    // while a spelling with a space before the star does not.
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '*' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

// A parameter's row; `Type` is the type the declaration received from the same description.
template <ParamDirection Direction, typename Type>
consteval ParamInfo Param(std::string_view type, std::string_view name) {
    // The callee writes an out parameter through, so it must be an address.
    static_assert(Direction != ParamDirection::Out || std::is_pointer_v<Type>,
                  "an out parameter is not a pointer");
    // The function runs only at compile time, where reaching a throw is not a constant expression.
    // A bad spelling therefore stops the build, and nothing is thrown in a running program.
    if (!IsTypeText(type)) throw "a parameter type is spelled with spaces or other characters";
    if (!IsIdentifier(name)) throw "a parameter name is not an identifier";
    return ParamInfo{Direction, type, name};
}

// Enough for the longest list (CreateStudioEx takes seven).
constexpr std::size_t kMaxParams = 8;

// A constant row cannot keep a growing container, so the parameters sit in a fixed array and count
// says how many of the eight are real.
struct ParamList {
    std::array<ParamInfo, kMaxParams> items = {};
    std::size_t count = 0;

    // The span points into this object, so it must not outlive the row that holds the list.
    std::span<const ParamInfo> view() const { return {items.data(), count}; }
};

template <typename... Params>
consteval ParamList List(Params... params) {
    static_assert(sizeof...(Params) <= kMaxParams, "raise kMaxParams");
    // Entries beyond the given ones stay value-initialised. With no arguments the count is zero
    // and the view is empty.
    return ParamList{{params...}, sizeof...(Params)};
}

// The defaults fit an interface method without documentation; only AddRef and Release of IUnknown
// replace the return type.
struct MethodRow {
    std::string_view name;
    ParamList params;
    std::string_view helpString = {};
    std::string_view returnType = "HRESULT";
};

// Takes the class out of a pointer-to-member type. Naming an inherited method through a derived
// class still gives the type of the declaring class: &ITarnAudioData2::GetData belongs to
// ITarnAudioData.
template <typename Member>
struct MemberOf;
template <typename Class, typename Function>
struct MemberOf<Function Class::*> {
    using type = Class;
};

// `Member` is the method the class declares; `Signature` is what the row describes. The member
// must be the interface's own (not a base's) and take exactly the described types.
template <typename Interface, auto Member, typename Signature>
consteval MethodRow Row(std::string_view name, ParamList params, std::string_view help = {}) {
    // An inherited method listed again would take a second slot and shift the positions of the
    // methods after it, so it is refused here.
    static_assert(std::is_same_v<typename MemberOf<decltype(Member)>::type, Interface>,
                  "the method is not the interface's own");
    // Comparing whole member pointer types covers the return type, the number of parameters and
    // each parameter type at once. An array parameter such as BYTE[8] is adjusted to a pointer on
    // both sides, so its length is not compared.
    static_assert(std::is_same_v<decltype(Member), Signature Interface::*>,
                  "the declaration takes other types than its row");
    return MethodRow{name, params, help};
}

// Keeps the type and drops the rest of a parameter's description; mapped over the list, it spells
// out the signature that Row compares.
#define TARN_TYPELIB_ROW_TYPE(direction, type, name) type
// The direction word of a description is pasted onto this prefix, so a word without a definition
// here leaves an undeclared name and fails to compile.
#define TARN_TYPELIB_ROW_DIRECTION_in ParamDirection::In
#define TARN_TYPELIB_ROW_DIRECTION_out ParamDirection::Out
#define TARN_TYPELIB_ROW_DIRECTION_unmarked ParamDirection::Unmarked
// The type is used once as a template argument and once as text. Both come from the same tokens,
// so the recorded spelling cannot drift from the checked type.
#define TARN_TYPELIB_ROW_PARAM(direction, type, name) \
    Param<TARN_TYPELIB_ROW_DIRECTION_##direction, type>(#type, #name)

// One namespace per interface holds its method rows.
#define TARN_INTERFACE(Name, Base, helpString, majorVersion, minorVersion) \
    namespace rows_##Name {                                                 \
    using Self = Name;                                                      \
    constexpr MethodRow kMethods[] = {
// Self is the alias set by the enclosing rows namespace, so a method is always looked up in the
// interface whose block it stands in. The trailing comma lets the rows follow one another as array
// elements.
#define TARN_METHOD_HELP(help, Method, ...)                                                       \
    Row<Self, &Self::Method, HRESULT(TARN_TYPELIB_MAP(TARN_TYPELIB_ROW_TYPE, __VA_ARGS__))>( \
        #Method, List(TARN_TYPELIB_MAP(TARN_TYPELIB_ROW_PARAM, __VA_ARGS__)), help),
// Empty braces give the row a default-constructed help text.
#define TARN_METHOD(Method, ...) TARN_METHOD_HELP({}, Method, __VA_ARGS__)
// Closes first the array and then the namespace that TARN_INTERFACE opened, so each block in the
// descriptions needs its end marker.
#define TARN_END_INTERFACE(Name) \
    };                           \
    }
#include "tarn/typelib/tarnlib_manager.inc"
#include "tarn/typelib/tarnlib_allocator.inc"
#include "tarn/typelib/tarnlib_studio.inc"
#undef TARN_INTERFACE
#undef TARN_METHOD
#undef TARN_METHOD_HELP
#undef TARN_END_INTERFACE

// ---- interfaces -----------------------------------------------------------------------------

// IUnknown as the standard library declares it.
constexpr MethodRow kUnknownMethods[] = {
    {"QueryInterface", List(ParamInfo{ParamDirection::In, "GUID*", "riid"},
                            ParamInfo{ParamDirection::Out, "void**", "ppvObj"})},
    {"AddRef", {}, {}, "ULONG"},
    {"Release", {}, {}, "ULONG"},
};

// The base is still a name at this stage; Storage replaces it with a pointer to the entry built
// earlier. The methods refer to the constant array in the interface's rows namespace.
struct InterfaceRow {
    std::string_view name;
    IID iid;
    std::string_view base;
    std::string_view helpString;
    WORD majorVersion;
    WORD minorVersion;
    std::span<const MethodRow> methods;
};

// In the library's order: the descriptions' order.
#define TARN_INTERFACE(Name, Base, helpString, majorVersion, minorVersion)                  \
    InterfaceRow{#Name, IID_##Name, #Base, helpString, majorVersion, minorVersion, \
                 rows_##Name::kMethods},
// In this second pass over the descriptions the methods and end markers expand to nothing, leaving
// one element per interface.
#define TARN_METHOD(...)
#define TARN_METHOD_HELP(...)
#define TARN_END_INTERFACE(Name)
// The order of the includes is significant: an interface whose base appears later in this array
// makes the construction of Storage throw.
constexpr InterfaceRow kInterfaces[] = {
#include "tarn/typelib/tarnlib_manager.inc"
#include "tarn/typelib/tarnlib_allocator.inc"
#include "tarn/typelib/tarnlib_studio.inc"
};
#undef TARN_INTERFACE
#undef TARN_METHOD
#undef TARN_METHOD_HELP
#undef TARN_END_INTERFACE

// ---- coclasses ------------------------------------------------------------------------------

struct CoclassRow {
    // The names in the interfaces list are resolved only when Storage is built, so a misspelled
    // one compiles and fails on the first use of the library.
    std::string_view name;
    CLSID clsid;
    std::string_view helpString;
    bool inServerClassTable;
    std::span<const std::string_view> interfaces;
};

// The order within each of these lists is kept in the finished coclass, and the tests expect the
// first name to be its default interface.
constexpr std::string_view kManagerCoclass[] = {"ITarnManager", "ITarnTimeCode", "ITarnSyncServer",
                                                "ITarnSyncClient"};
constexpr std::string_view kResourcesCoclass[] = {"ITarnSources", "ITarnTargets"};
constexpr std::string_view kTimeCodeCoclass[] = {"ITarnTimeCode", "ITarnSyncServer"};
constexpr std::string_view kKernelCoclass[] = {"ITarnKernel", "ITarnMemoryAllocator"};
constexpr std::string_view kStudioCoclass[] = {"ITarnStudio",  "ITarnModule",
                                               "ITarnMixer",   "ITarnMixerLevel",
                                               "ITarnSynchro", "ITarnSyncClient"};
// IUnknown has no row in kInterfaces, so this name depends on the special case in Storage.
constexpr std::string_view kGeneralPageCoclass[] = {"IUnknown"};
constexpr std::string_view kMemoryManagerCoclass[] = {"ITarnMemoryManager"};
constexpr std::string_view kAudioDataCoclass[] = {"ITarnAudioData", "ITarnAudioData2"};
constexpr std::string_view kGainSegmentsCoclass[] = {"ITarnGainSegments"};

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
    // The members are spans over the constant arrays below, which have static storage and so
    // remain valid while Storage copies them.
    std::string_view name;
    std::span<const EnumMemberInfo> members;
};

// Name and value of a member come from one token, so they cannot disagree. Nothing compares the
// array with the declaration of the enumeration, however, so a new enumerator has to be added here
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
// The rows do not follow numeric order: by the tests TarnSR_384000 is 11 and stands first, while
// TarnSR_192000 is 0. Lookups go by name and do not depend on the order.
constexpr EnumMemberInfo kEnumSamplingRate[] = {
    TARN_MEMBER(TarnSR_384000),     TARN_MEMBER(TarnSR_352800), TARN_MEMBER(TarnSR_256000),
    TARN_MEMBER(TarnSR_192000),     TARN_MEMBER(TarnSR_176400), TARN_MEMBER(TarnSR_128000),
    TARN_MEMBER(TarnSR_96000),      TARN_MEMBER(TarnSR_88200),  TARN_MEMBER(TarnSR_64000),
    TARN_MEMBER(TarnSR_48000),      TARN_MEMBER(TarnSR_44100),  TARN_MEMBER(TarnSR_32000),
    TARN_MEMBER(TarnSR_24000),      TARN_MEMBER(TarnSR_22050),  TARN_MEMBER(TarnSR_BESTCHOICE),
    TARN_MEMBER(TarnSR_DONTCHANGE),
};
constexpr EnumMemberInfo kEnumAudioMode[] = {
    TARN_MEMBER(TarnAM_PCM),        TARN_MEMBER(TarnAM_DXD),    TARN_MEMBER(TarnAM_DSD64),
    TARN_MEMBER(TarnAM_DSD128),     TARN_MEMBER(TarnAM_DSD256), TARN_MEMBER(TarnAM_BESTCHOICE),
    TARN_MEMBER(TarnAM_DONTCHANGE),
};
constexpr EnumMemberInfo kEnumAudioDataFormat[] = {
    TARN_MEMBER(TarnADF_PCM),    TARN_MEMBER(TarnADF_DXD),    TARN_MEMBER(TarnADF_DSD64),
    TARN_MEMBER(TarnADF_DSD128), TARN_MEMBER(TarnADF_DSD256),
};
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
constexpr EnumMemberInfo kEnumOwnerMode[] = {
    TARN_MEMBER(TarnOM_NONE),
    TARN_MEMBER(TarnOM_EXCLUSIVE),
    TARN_MEMBER(TarnOM_SHARED),
};
// Do not assume one bit per member. TarnIS_TDIFC is the top bit, 0x80000000, but TarnIS_SDIF1 is
// 17, which has two bits set, and the series runs on to 24 for TarnIS_SDIF8.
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
// Members of this type can be combined with a bitwise or. Only the single members have rows, so a
// combined status has no name of its own here.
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
// The last member lies far from a running count: TarnVF_UNKNOWN is 1000, so a value cannot serve
// as an index into this array.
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
constexpr EnumMemberInfo kEnumSynchronizeDataType[] = {
    TARN_MEMBER(TarnSDT_SYNCRUNTIME),
    TARN_MEMBER(TarnSDT_SYNCHOST),
    TARN_MEMBER(TarnSDT_SYNCALL),
};
constexpr EnumMemberInfo kEnumMTrDitherNoiseType[] = {
    TARN_MEMBER(TarnDT_NONE),
    TARN_MEMBER(TarnDT_RPDF),
    TARN_MEMBER(TarnDT_TPDF),
};
// These members share the TarnDT_ prefix with the noise types above. Unscoped enumerators live in
// one scope, so a name may occur in only one of the two enumerations.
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
// Modes can be combined, as in TarnSM_PLAY | TarnSM_LOOP. TarnSM_ERROR occupies the top bit and is
// negative when read as a signed 32-bit number.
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
// The prefix is the same as in the synchronize data types, so it does not tell the two
// enumerations apart; the table's type name does.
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
constexpr EnumMemberInfo kEnumGainSegmentMapping[] = {
    TARN_MEMBER(TarnGSM_LINEAR),
    TARN_MEMBER(TarnGSM_DB),
};
// The type names are typed by hand and no compile-time check ties them to a declaration. FindEnum
// needs the exact text, including the two leading underscores that three of the types carry.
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
// Offsets are computed by the compiler and follow the declaration, while the type texts are
// literals. Changing a field's type therefore means changing its text here too.
constexpr FieldInfo kTargetFields[] = {
    TARN_FIELD(tagTarnTARGET, nTargetType, "tagTarnTargetType"),
    TARN_FIELD(tagTarnTARGET, uTargetID, "ULONG"),
    TARN_FIELD(tagTarnTARGET, nTargetOwnerMode, "tagTarnOwnerMode"),
};
constexpr FieldInfo kEffectDescriptionFields[] = {
    TARN_FIELD(tagTarnEffectDescription, uidUID, "GUID"),
    TARN_FIELD(tagTarnEffectDescription, pwcsName, "WCHAR[256]"),
    TARN_FIELD(tagTarnEffectDescription, uidUserInterfaceUID, "GUID"),
};
// The offsets come out as 0, 4, 8, 16, 24 and 32. The four bytes between fStartGain and nEndSAC
// are padding and have no row.
constexpr FieldInfo kGainSegmentFields[] = {
    TARN_FIELD(tagTarnGainSegment, nGainSegmentType, "tagTarnGainSegmentType"),
    TARN_FIELD(tagTarnGainSegment, nGainSegmentMapping, "tagTarnGainSegmentMapping"),
    TARN_FIELD(tagTarnGainSegment, nStartSAC, "LONGLONG"),
    TARN_FIELD(tagTarnGainSegment, fStartGain, "FLOAT"),
    TARN_FIELD(tagTarnGainSegment, nEndSAC, "LONGLONG"),
    TARN_FIELD(tagTarnGainSegment, fEndGain, "FLOAT"),
};

// Size and alignment are taken from the compiled type, so padding at the end is included:
// tagTarnGainSegment counts 40 bytes although its last field ends at 36.
struct RecordRow {
    std::string_view name;
    std::size_t size;
    std::size_t alignment;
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
    // Turns one interface's rows into entries, numbering them from the first free slot after its
    // base. Inherited methods are not repeated in the result.
    std::vector<MethodInfo> methods;
    methods.reserve(rows.size());
    ULONG index = 0;
    for (const MethodRow& row : rows) {
        // The same index feeds both numbers. With first position 7 and depth 2, index 5 becomes
        // position 12 and member id 0x60020005. The owner is not set here, because Storage fills
        // it in once the interface entries are in place.
        MethodInfo method{.name = row.name,
                          .returnType = row.returnType,
                          .position = firstPosition + index,
                          .memberId = AutomaticMemberId(depth, index),
                          .helpString = row.helpString};
        const std::span<const ParamInfo> params = row.params.view();
        // Copies just the used part of the fixed array, so the unused places never appear as
        // nameless parameters.
        method.params.assign(params.begin(), params.end());
        methods.push_back(std::move(method));
        ++index;
    }
    return methods;
}

// Levels below IUnknown, which itself is level 0: ITarnAudioData gives 1 and ITarnAudioData2 gives
// 2. The base pointer must be set before the call.
ULONG Depth(const InterfaceInfo& i) {
    return i.base ? Depth(*i.base) + 1 : 0;
}

// Owns the entries and links them by address: bases, method owners and coclass interfaces point
// into its own members. Copying or moving a finished object would leave those pointers aimed at
// the old one, so it is built in place and kept for the life of the program.
struct Storage {
    // Kept outside the interfaces vector because it is imported, which is also why the library's
    // interface count does not include it.
    InterfaceInfo unknown;
    std::vector<InterfaceInfo> interfaces;
    std::vector<CoclassInfo> coclasses;
    std::vector<EnumInfo> enums;
    std::vector<RecordInfo> records;
    // Declared after the entry and the vectors it refers to, so they are destroyed later than it
    // is.
    LibraryInfo library;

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
        for (const InterfaceRow& row : kInterfaces) {
            // FindBuilt sees only the entries added so far. A base that is missing or comes later
            // in the rows gives null, which the next line turns into an exception.
            const InterfaceInfo* base = row.base == unknown.name ? &unknown : FindBuilt(row.base);
            if (!base) throw std::logic_error("an interface's base must come before it");
            interfaces.push_back(InterfaceInfo{.name = row.name,
                                               .iid = row.iid,
                                               .base = base,
                                               .helpString = row.helpString,
                                               .majorVersion = row.majorVersion,
                                               .minorVersion = row.minorVersion});
            // The entry goes in without methods first, because Depth needs its base pointer. The
            // reference stays valid, as nothing is added to the vector while it is in use.
            InterfaceInfo& added = interfaces.back();
            // Relies on the base already having its methods. For ITarnAudioData2 the base reports
            // 3 + 4 = 7 slots, so its own methods start at position 7.
            added.methods = BuildMethods(row.methods, base->SlotCount(), Depth(added));
        }
        for (MethodInfo& m : unknown.methods) m.owner = &unknown;
        // Iterating by reference matters: the owner must be the address of the entry in the
        // vector, not of a loop copy.
        for (InterfaceInfo& i : interfaces) {
            for (MethodInfo& m : i.methods) m.owner = &i;
        }

        for (const CoclassRow& row : kCoclasses) {
            // Each coclass is marked creatable, whether or not it is in the server's class table;
            // TarnKernel, for one, is creatable but absent from that table.
            CoclassInfo coclass{.name = row.name,
                                .clsid = row.clsid,
                                .helpString = row.helpString,
                                .creatable = true,
                                .inServerClassTable = row.inServerClassTable};
            for (std::string_view name : row.interfaces) {
                const InterfaceInfo* i = name == unknown.name ? &unknown : FindBuilt(name);
                // All interfaces exist by now, so a null result means a wrong name in a coclass
                // list and not a matter of order.
                if (!i) throw std::logic_error("a coclass names an unknown interface");
                coclass.interfaces.push_back(i);
            }
            // Moving the coclass keeps its list of interface pointers intact, since they point
            // into the interfaces vector and not into the coclass.
            coclasses.push_back(std::move(coclass));
        }
        for (const EnumRow& row : kEnums) {
            // Unlike the interfaces, these entries hold no pointers to one another, so their
            // vector may grow without a reservation.
            enums.push_back(EnumInfo{row.name, {row.members.begin(), row.members.end()}});
        }
        for (const RecordRow& row : kRecords) {
            records.push_back(RecordInfo{row.name,
                                         static_cast<ULONG>(row.size),
                                         static_cast<ULONG>(row.alignment),
                                         {row.fields.begin(), row.fields.end()}});
        }
        // Assigned last, when the vectors have their final size and no further growth can move
        // their elements. Clients compare entries by address, so the lists must lead to these same
        // elements.
        library.interfaces = interfaces;
        library.coclasses = coclasses;
        library.enums = enums;
        library.records = records;
    }

    // Serves construction only and leaves out IUnknown, which is why its callers test for that
    // name first.
    const InterfaceInfo* FindBuilt(std::string_view name) const {
        for (const InterfaceInfo& i : interfaces) {
            if (i.name == name) return &i;
        }
        return nullptr;
    }
};

// Returns the address of the first match, or null. The result points into the range, so the range
// must outlive it; a temporary container would leave it dangling.
template <typename Range, typename Match>
auto FindIn(const Range& range, Match&& match) -> decltype(&*std::begin(range)) {
    // The item has to be a reference, because the address of a loop copy would be invalid after
    // the return.
    for (const auto& item : range) {
        if (match(item)) return &item;
    }
    return nullptr;
}

}  // namespace

// ---- lookups --------------------------------------------------------------------------------

ULONG InterfaceInfo::SlotCount() const {
    // Recurses to IUnknown and adds up each level's own methods: 3 + 4 + 6 = 13 for
    // ITarnAudioData2.
    return (base ? base->SlotCount() : 0) + static_cast<ULONG>(methods.size());
}

// Searches the interface's own methods before those of its bases, so the nearest declaration wins.
// An inherited method is returned as the base's entry, with the base as its owner.
const MethodInfo* InterfaceInfo::FindMethod(std::string_view methodName) const {
    for (const InterfaceInfo* i = this; i; i = i->base) {
        if (const MethodInfo* m = FindIn(i->methods, [&](auto& m) { return m.name == methodName; }))
            return m;
    }
    return nullptr;
}

const MethodInfo* InterfaceInfo::MethodAt(ULONG position) const {
    // The base covers the positions below first. In ITarnAudioData2 first is 7: position 6 goes to
    // the base, 7 to 12 are its own, and 13 gives null.
    const ULONG first = base ? base->SlotCount() : 0;
    // Without a base first is 0, and no unsigned position is below that, so the null base is never
    // dereferenced.
    if (position < first) return base->MethodAt(position);
    // The subtraction cannot wrap around, since smaller positions have already been passed to the
    // base.
    if (position - first >= methods.size()) return nullptr;
    return &methods[position - first];
}

// True for the interface itself and for each of its bases. Identity is decided by address, so
// other has to be the library's own entry; a copy with the same name and identifier would not
// match.
bool InterfaceInfo::IsA(const InterfaceInfo& other) const {
    for (const InterfaceInfo* i = this; i; i = i->base) {
        if (i == &other) return true;
    }
    return false;
}

// The comparison is exact and case-sensitive, and an unknown name gives null.
const EnumMemberInfo* EnumInfo::FindMember(std::string_view memberName) const {
    return FindIn(members, [&](auto& m) { return m.name == memberName; });
}

const FieldInfo* RecordInfo::FindField(std::string_view fieldName) const {
    return FindIn(fields, [&](auto& f) { return f.name == fieldName; });
}

const InterfaceInfo* LibraryInfo::FindInterface(std::string_view interfaceName) const {
    // IUnknown is stored apart from the listed interfaces, so it is tested before the search here
    // and in the overload by identifier.
    if (interfaceName == unknown->name) return unknown;
    return FindIn(interfaces, [&](auto& i) { return i.name == interfaceName; });
}

const InterfaceInfo* LibraryInfo::FindInterface(REFIID iid) const {
    if (iid == unknown->iid) return unknown;
    return FindIn(interfaces, [&](auto& i) { return i.iid == iid; });
}

const CoclassInfo* LibraryInfo::FindCoclass(std::string_view coclassName) const {
    return FindIn(coclasses, [&](auto& c) { return c.name == coclassName; });
}

// Only class identifiers are compared, so an interface's identifier gives null here.
const CoclassInfo* LibraryInfo::FindCoclass(REFCLSID clsid) const {
    return FindIn(coclasses, [&](auto& c) { return c.clsid == clsid; });
}

const EnumInfo* LibraryInfo::FindEnum(std::string_view enumName) const {
    return FindIn(enums, [&](auto& e) { return e.name == enumName; });
}

// The name is the C++ type name including its tag prefix, since the record rows take it from the
// type token itself.
const RecordInfo* LibraryInfo::FindRecord(std::string_view recordName) const {
    return FindIn(records, [&](auto& r) { return r.name == recordName; });
}

const LibraryInfo& TarnLib() {
    // Built on the first call, with the language guaranteeing a single construction even when
    // threads arrive together. If the constructor throws, the exception reaches the caller and the
    // next call tries again.
    static const Storage storage;
    // The reference, and each pointer obtained through it, stays valid until static objects are
    // destroyed at program exit.
    return storage.library;
}

}  // namespace tarn::typelib
