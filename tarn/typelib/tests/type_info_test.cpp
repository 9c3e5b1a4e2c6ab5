/*
 * Compares the tables reached through TarnLib() with literal expectations for the library, its
 * interfaces, coclasses, enumerations and records. Two helpers look up an interface or method by
 * name and throw when it is absent, so that the tests can use the result directly. Some tests walk
 * whole tables and check rules that must hold for each entry, while others pin chosen entries to
 * fixed positions, identifiers, values and offsets. Many comparisons are between addresses,
 * because lookups must return the library's own entries and not copies.
 */
#include "tarn/typelib/type_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tarn/typelib/tarnlib.h"

namespace {

using namespace tarn::typelib;

// Throwing suits a reference result: a misspelled name fails the running test with a message
// instead of dereferencing null.
const InterfaceInfo& Interface(std::string_view name) {
    const InterfaceInfo* i = TarnLib().FindInterface(name);
    if (!i) throw std::runtime_error("no interface " + std::string(name));
    return *i;
}

// Inherited methods are found too, because FindMethod continues into the base interfaces.
const MethodInfo& Method(std::string_view interfaceName, std::string_view methodName) {
    const MethodInfo* m = Interface(interfaceName).FindMethod(methodName);
    if (!m) throw std::runtime_error("no method " + std::string(methodName));
    return *m;
}

TEST(TypeInfoTest, LibraryAttributes) {
    const LibraryInfo& lib = TarnLib();
    EXPECT_EQ(lib.name, "TarnLib");
    EXPECT_EQ(lib.libid, LIBID_TarnLib);
    EXPECT_EQ(platform::FormatGuid(lib.libid), "{2F051492-0047-11D2-9A67-080009EE3694}");
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 0);
    EXPECT_EQ(lib.lcid, 1033u);
    EXPECT_EQ(lib.sysKind, SysKind::Win32);
    EXPECT_EQ(lib.helpString, "Tarn 1.0 Type Library");
    EXPECT_EQ(lib.interfaces.size(), 23u);
    EXPECT_EQ(lib.coclasses.size(), 9u);
    EXPECT_EQ(lib.records.size(), 4u);
}

// The position counts from the first slot of IUnknown, while the low part of the member id counts
// from the first method of the declaring interface.
struct SlotCase {
    std::string_view interfaceName;
    std::string_view method;
    ULONG position;
    LONG memberId;
};

TEST(TypeInfoTest, PositionsAndMemberIds) {
    // For GetLoopPlayNumberOfLoop, 0x6001004B means level 1 and index 0x4B, which is 75; adding
    // the three IUnknown slots gives position 78. SetSAC is index 0 at level 2, behind three
    // IUnknown and four ITarnAudioData methods, hence position 7.
    const SlotCase cases[] = {
        {"ITarnManager", "IsPlateformPresent", 3, 0x60010000},
        {"ITarnManager", "SetInitAdviseSink", 59, 0x60010038},
        {"ITarnSynchro", "Set", 3, 0x60010000},
        {"ITarnSynchro", "GetLoopPlayNumberOfLoop", 78, 0x6001004B},
        {"ITarnAudioData", "GetData", 6, 0x60010003},
        // Inherited: the same method, at the same place, in the extending interface's table.
        {"ITarnAudioData2", "GetData", 6, 0x60010003},
        {"ITarnAudioData2", "SetSAC", 7, 0x60020000},
        {"ITarnAudioData2", "GetUserParam", 12, 0x60020005},
        {"ITarnStudio", "GetCurrentRecordStreamAudioDataFormat", 48, 0x6001002D},
        {"ITarnAudioData2", "QueryInterface", 0, 0x60000000},
        {"ITarnGainSegments", "Release", 2, 0x60000002},
    };
    for (const SlotCase& c : cases) {
        const MethodInfo& m = Method(c.interfaceName, c.method);
        EXPECT_EQ(m.position, c.position) << c.interfaceName << "::" << c.method;
        EXPECT_EQ(m.memberId, c.memberId) << c.interfaceName << "::" << c.method;
    }
    // The owner is the interface that declares the method, even when the lookup began at an
    // extending one.
    EXPECT_EQ(Method("ITarnAudioData2", "GetData").owner, &Interface("ITarnAudioData"));
}

TEST(TypeInfoTest, SynchroHasSeventySixMethodsOfItsOwn) {
    const InterfaceInfo& synchro = Interface("ITarnSynchro");
    EXPECT_EQ(synchro.methods.size(), 76u);
    EXPECT_EQ(synchro.SlotCount(), 79u);
    EXPECT_EQ(synchro.methods.front().name, "Set");
    EXPECT_EQ(synchro.methods.back().name, "GetLoopPlayNumberOfLoop");
    // With 79 slots the last valid position is 78, so 79 is the first one that must yield null.
    EXPECT_EQ(synchro.MethodAt(79), nullptr);
}

// Every table continues its base's: positions follow on without gap, member ids count from
// 0x60000000 plus the level below IUnknown, and lookups by name and by position agree.
TEST(TypeInfoTest, TablesAreContiguousAndLookupsAgree) {
    for (const InterfaceInfo& i : TarnLib().interfaces) {
        // An assertion is needed here, since the base is dereferenced a few lines below. IUnknown,
        // which has no base, is not in this list.
        ASSERT_NE(i.base, nullptr) << i.name;
        ULONG depth = 0;
        // Counts the steps down to IUnknown: one for an interface directly on it, two for
        // ITarnAudioData2.
        for (const InterfaceInfo* b = &i; b->base; b = b->base) ++depth;
        const ULONG first = i.base->SlotCount();
        ASSERT_EQ(i.SlotCount(), first + i.methods.size()) << i.name;
        for (ULONG index = 0; index < i.methods.size(); ++index) {
            const MethodInfo& m = i.methods[index];
            EXPECT_EQ(m.position, first + index) << i.name << "::" << m.name;
            EXPECT_EQ(m.memberId, AutomaticMemberId(depth, index)) << i.name << "::" << m.name;
            EXPECT_EQ(m.owner, &i);
            // Comparing addresses proves that the lookup returns this very entry and not an equal
            // one elsewhere.
            EXPECT_EQ(i.MethodAt(m.position), &m);
            EXPECT_EQ(i.FindMethod(m.name), &m) << "names are unique within a table";
            EXPECT_EQ(m.returnType, "HRESULT");
        }
        // Slots 0 to 2 must resolve through the chain of bases to the one shared IUnknown entry,
        // whatever the interface.
        for (ULONG slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(i.MethodAt(slot)->owner, TarnLib().unknown) << i.name;
        }
        EXPECT_TRUE(i.IsA(*TarnLib().unknown));
    }
}

TEST(TypeInfoTest, IdentifiersAreUniqueAndFoundBack) {
    // Seeded with the library's own identifier, so an interface or coclass that reuses it is
    // caught as well. The insertion reports false for a duplicate, and the one set spans both
    // kinds.
    std::set<std::string> ids{platform::FormatGuid(TarnLib().libid)};
    for (const InterfaceInfo& i : TarnLib().interfaces) {
        EXPECT_TRUE(ids.insert(platform::FormatGuid(i.iid)).second) << i.name;
        EXPECT_EQ(TarnLib().FindInterface(i.iid), &i);
    }
    for (const CoclassInfo& c : TarnLib().coclasses) {
        EXPECT_TRUE(ids.insert(platform::FormatGuid(c.clsid)).second) << c.name;
        EXPECT_EQ(TarnLib().FindCoclass(c.clsid), &c);
    }
    // IUnknown can be found by its identifier although it is not among the library's listed
    // interfaces.
    EXPECT_EQ(TarnLib().FindInterface(IID_IUnknown), TarnLib().unknown);
    EXPECT_EQ(TarnLib().FindInterface(GUID_NULL), nullptr);
    // Interfaces and coclasses are searched separately, so a valid interface identifier is no
    // match for a coclass.
    EXPECT_EQ(TarnLib().FindCoclass(IID_ITarnManager), nullptr);
    EXPECT_EQ(TarnLib().FindInterface("ITarnManager2"), nullptr);
    EXPECT_EQ(Interface("ITarnManager").FindMethod("NoSuchMethod"), nullptr);
    EXPECT_EQ(TarnLib().FindEnum("tagTarnNoSuchThing"), nullptr);
}

TEST(TypeInfoTest, HelpStringsAndVersions) {
    for (const InterfaceInfo& i : TarnLib().interfaces) {
        // These two sinks differ from the other interfaces in both help string and major version,
        // so they are checked apart.
        if (i.name == "ITarnTimeCodeAdviseSink" || i.name == "ITarnSynchroAdviseSink") {
            EXPECT_EQ(i.helpString, "") << i.name;
            EXPECT_EQ(i.majorVersion, 1) << i.name;
        } else {
            const std::string expected = i.name == "ITarnInitAdviseSink"
                                             ? "ITarnInitAdviseSink"
                                             : std::string(i.name) + " Interface";
            EXPECT_EQ(i.helpString, expected);
            EXPECT_EQ(i.majorVersion, 0) << i.name;
        }
        EXPECT_EQ(i.minorVersion, 0) << i.name;
        for (const MethodInfo& m : i.methods) {
            // A single method in the whole library carries a help string; the condition names both
            // interface and method so that a text on any other one fails.
            const bool documented = i.name == "ITarnKernel" && m.name == "ChangeEffectPriority";
            EXPECT_EQ(m.helpString, documented ? "method ChangeEffectPriority" : "") << m.name;
        }
    }
    for (const CoclassInfo& c : TarnLib().coclasses) {
        EXPECT_EQ(c.helpString, std::string(c.name) + " Class");
        EXPECT_TRUE(c.creatable) << c.name;
    }
}

// The interfaces are listed in the order the library must report them, and the first is expected
// to be the default.
struct CoclassCase {
    std::string_view name;
    bool inServerClassTable;
    std::vector<std::string_view> interfaces;
};

TEST(TypeInfoTest, Coclasses) {
    const CoclassCase cases[] = {
        {"TarnManager",
         true,
         {"ITarnManager", "ITarnTimeCode", "ITarnSyncServer", "ITarnSyncClient"}},
        {"TarnResources", true, {"ITarnSources", "ITarnTargets"}},
        {"TarnTimeCode", true, {"ITarnTimeCode", "ITarnSyncServer"}},
        {"TarnKernel", false, {"ITarnKernel", "ITarnMemoryAllocator"}},
        {"TarnStudio",
         true,
         {"ITarnStudio", "ITarnModule", "ITarnMixer", "ITarnMixerLevel", "ITarnSynchro",
          "ITarnSyncClient"}},
        {"TarnGeneralPage", false, {"IUnknown"}},
        {"TarnMemoryManager", true, {"ITarnMemoryManager"}},
        {"TarnAudioData", false, {"ITarnAudioData", "ITarnAudioData2"}},
        {"TarnGainSegments", false, {"ITarnGainSegments"}},
    };
    // Equal counts, together with finding each name below, reveal a coclass that was added to the
    // library but not to this list.
    ASSERT_EQ(std::size(cases), TarnLib().coclasses.size());
    for (const CoclassCase& c : cases) {
        const CoclassInfo* info = TarnLib().FindCoclass(c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->inServerClassTable, c.inServerClassTable) << c.name;
        std::vector<std::string_view> names;
        for (const InterfaceInfo* i : info->interfaces) names.push_back(i->name);
        EXPECT_EQ(names, c.interfaces) << c.name;
        EXPECT_EQ(info->DefaultInterface().name, c.interfaces.front()) << c.name;
    }
    EXPECT_EQ(TarnLib().FindCoclass("TarnManager")->clsid, CLSID_TarnManager);
    // The relation runs from the extending interface to its base and not back.
    EXPECT_TRUE(Interface("ITarnAudioData2").IsA(Interface("ITarnAudioData")));
    EXPECT_FALSE(Interface("ITarnAudioData").IsA(Interface("ITarnAudioData2")));
}

// Renders each parameter as direction, type and name, so that a whole list can be compared at
// once. Leading parameters before from are skipped; a from at or past the end gives an empty list.
std::vector<std::string> Describe(const MethodInfo& m, std::size_t from) {
    // Indexed by the enumerator's numeric value, so the order of these words must follow that of
    // ParamDirection.
    static constexpr const char* kDirections[] = {"in", "out", "unmarked"};
    std::vector<std::string> out;
    for (std::size_t n = from; n < m.params.size(); ++n) {
        const ParamInfo& p = m.params[n];
        out.push_back(std::string(kDirections[static_cast<int>(p.direction)]) + " " +
                      std::string(p.type) + " " + std::string(p.name));
    }
    return out;
}

TEST(TypeInfoTest, Parameters) {
    EXPECT_EQ(Describe(Method("ITarnManager", "IsAudioModeSupported"), 0),
              (std::vector<std::string>{"in tagTarnAudioMode nAudioMode", "out LONG* pbSupported",
                                        "unmarked LPWSTR* pwcsReasonWhyNot"}));
    EXPECT_EQ(Describe(Method("ITarnManager", "PreTranslateMessage"), 0),
              (std::vector<std::string>{"unmarked tagMSG* pMsg"}));
    EXPECT_EQ(Describe(Method("ITarnManager", "ListITarnDCs"), 0),
              (std::vector<std::string>{"out ITarnDC*** ppITarnDC", "out ULONG* puNbDC"}));
    EXPECT_TRUE(Method("ITarnManager", "UpdateResourcesName").params.empty());
    EXPECT_EQ(Describe(Method("ITarnSynchro", "GetScrubMaxSimultaneousClips"), 0),
              (std::vector<std::string>{"out UINT* uMaxSimultaneousClip",
                                        "in tagTarnScrubQuality sqScrubQuality"}));

    // The studio's sink takes the transport mode first, then what the time-code sink takes.
    const MethodInfo& synchro = Method("ITarnSynchroAdviseSink", "OnTcInterrupt");
    const MethodInfo& timeCode = Method("ITarnTimeCodeAdviseSink", "OnTcInterrupt");
    ASSERT_EQ(synchro.params.size(), 7u);
    EXPECT_EQ(Describe(synchro, 0).front(), "in tagTarnSyncMode nSyncMode");
    // Skipping the mode leaves six parameters, which must equal the other sink's full list in
    // direction, type and name.
    EXPECT_EQ(Describe(synchro, 1), Describe(timeCode, 0));
    EXPECT_EQ(Describe(timeCode, 0).back(), "unmarked ULONG uTCIntCount");
    EXPECT_EQ(Describe(timeCode, 0)[3], "in BYTE[8] LTCInBuffer");
}

TEST(TypeInfoTest, EnumerationValues) {
    struct Case {
        std::string_view enumName;
        std::string_view member;
        ULONG bits;
    };
    const Case cases[] = {
        {"tagTarnInputSignal", "TarnIS_TDIFC", 0x80000000u},
        {"tagTarnInputSignal", "TarnIS_SDIF1", 17},
        {"tagTarnInputSignal", "TarnIS_SDIF8", 24},
        {"tagTarnPlateformType", "TarnPT_RTXNATIVE", 0x20000},
        {"tagTarnSyncMode", "TarnSM_ERROR", 0x80000000u},
        {"tagTarnSamplingRate", "TarnSR_384000", 11},
        {"tagTarnSamplingRate", "TarnSR_192000", 0},
        {"tagTarnSamplingRate", "TarnSR_DONTCHANGE", 10001},
        {"tagTarnMouseScrubTapeType", "TarnSMSTT_LIMITTOSPEEDCEILLING", 0},
        {"__tagTarnMixingMode", "TarnMM_DSD", 2},
        {"tagTarnVideoFormat", "TarnVF_UNKNOWN", 1000},
    };
    for (const Case& c : cases) {
        const EnumInfo* e = TarnLib().FindEnum(c.enumName);
        ASSERT_NE(e, nullptr) << c.enumName;
        const EnumMemberInfo* m = e->FindMember(c.member);
        ASSERT_NE(m, nullptr) << c.member;
        // The cast compares bit patterns, so a member in the top bit matches 0x80000000 even when
        // it is held as a negative number.
        EXPECT_EQ(static_cast<ULONG>(m->value), c.bits) << c.member;
    }
    EXPECT_EQ(TarnLib().enums.size(), 36u);
    static_assert(static_cast<ULONG>(TarnIS_TDIFC) == 0x80000000u);
    static_assert(TarnPT_RTXNATIVE == 0x20000);
    // Four bytes is the size at which these enumerations cross the interface, so a change of
    // underlying type must stop the build.
    static_assert(sizeof(tagTarnInputSignal) == 4 && sizeof(tagTarnSyncMode) == 4);

    // Combined flags stay values of the type.
    const tagTarnHardwareStatus status = static_cast<tagTarnHardwareStatus>(
        TarnHS_DMA_DROP | TarnHS_HOST_RESET_REQUESTED | TarnHS_LIVEIOCHANGED);
    EXPECT_EQ(status & TarnHS_HOST_RESET_REQUESTED, TarnHS_HOST_RESET_REQUESTED);
}

TEST(TypeInfoTest, RecordLayouts) {
    struct Case {
        std::string_view record;
        std::string_view field;
        ULONG offset;
    };
    // The offsets follow from size and alignment. pwcsName starts after a 16-byte GUID and takes
    // 256 two-byte characters, so the next field is at 16 + 512 = 528. fStartGain ends at 20, but
    // the 64-bit nEndSAC needs a multiple of 8 and moves to 24.
    const Case cases[] = {
        {"tagTarnSOURCE", "nSourceOwnerMode", 8},
        {"tagTarnTARGET", "nTargetOwnerMode", 8},
        {"tagTarnEffectDescription", "pwcsName", 16},
        {"tagTarnEffectDescription", "uidUserInterfaceUID", 528},
        {"tagTarnGainSegment", "nStartSAC", 8},
        {"tagTarnGainSegment", "fStartGain", 16},
        {"tagTarnGainSegment", "nEndSAC", 24},
        {"tagTarnGainSegment", "fEndGain", 32},
    };
    for (const Case& c : cases) {
        const RecordInfo* r = TarnLib().FindRecord(c.record);
        ASSERT_NE(r, nullptr) << c.record;
        const FieldInfo* f = r->FindField(c.field);
        ASSERT_NE(f, nullptr) << c.field;
        EXPECT_EQ(f->offset, c.offset) << c.record << "." << c.field;
    }
    EXPECT_EQ(TarnLib().FindRecord("tagTarnSOURCE")->size, 12u);
    EXPECT_EQ(TarnLib().FindRecord("tagTarnEffectDescription")->size, 544u);
    // The last float ends at 36, and the size is rounded up to 40 so that array elements keep the
    // 8-byte alignment.
    EXPECT_EQ(TarnLib().FindRecord("tagTarnGainSegment")->size, 40u);
    EXPECT_EQ(TarnLib().FindRecord("tagTarnGainSegment")->alignment, 8u);
    EXPECT_EQ(TarnLib().FindRecord("tagTarnGainSegment")->FindField("nStartSAC")->type, "LONGLONG");
}

// Handles and user values are pointer-sized, so an address survives them (the interop test
// passes one with its high bits set).
TEST(TypeInfoTest, HandlesArePointerSized) {
    static_assert(sizeof(ULONG_PTR) == sizeof(void*) && sizeof(LONG_PTR) == sizeof(void*));
    // The operand of sizeof is not evaluated, so the null pointer is never read. The check rules
    // out the four-byte wchar_t of Linux as the character type.
    static_assert(sizeof(*LPWSTR{}) == 2);
    EXPECT_EQ(Describe(Method("ITarnStudio", "Patch"), 0),
              (std::vector<std::string>{"in ULONG_PTR vsshSource", "in ULONG_PTR vsthTarget"}));
    EXPECT_EQ(Describe(Method("ITarnMemoryAllocator", "GetMappingOffset"), 0),
              (std::vector<std::string>{"out LONG_PTR* pnOffset"}));
}

}  // namespace
