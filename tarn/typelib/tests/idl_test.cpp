// The library's type information against what widl, an independent compiler, makes of the
// interface definition tarnlib.idl: the slot of every method in the C tables, the size of each
// table, the identifiers, the enumeration values and the record layouts. Together with the
// vtable test this ties the C++ classes to the C tables that hosts compile against.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "idl_checks.h"
#include "tarn/typelib/type_info.h"

namespace {

using namespace tarn::typelib;

// The loop visits only widl's rows, so the totals are compared first: a method known to the
// library alone would otherwise go unnoticed.
TEST(IdlTest, EveryMethodSitsInTheSameSlotOfTheCTable) {
    std::size_t methods = 0;
    for (const InterfaceInfo& i : TarnLib().interfaces) methods += i.SlotCount();
    ASSERT_EQ(tarn_idl_slot_count, methods);

    for (std::size_t n = 0; n < tarn_idl_slot_count; ++n) {
        const TarnIdlSlot& s = tarn_idl_slots[n];
        const InterfaceInfo* i = TarnLib().FindInterface(s.interfaceName);
        ASSERT_NE(i, nullptr) << s.interfaceName;
        const MethodInfo* m = i->FindMethod(s.methodName);
        ASSERT_NE(m, nullptr) << s.interfaceName << "::" << s.methodName;
        EXPECT_EQ(m->position, s.slot) << s.interfaceName << "::" << s.methodName;
    }
}

TEST(IdlTest, EveryTableHasTheSameNumberOfSlots) {
    // The extra table is IUnknown's, which widl's header also defines and which is not in the
    // library's own list; FindInterface has to resolve it as well.
    ASSERT_EQ(tarn_idl_table_count, TarnLib().interfaces.size() + 1);
    for (std::size_t n = 0; n < tarn_idl_table_count; ++n) {
        const TarnIdlTable& t = tarn_idl_tables[n];
        const InterfaceInfo* i = TarnLib().FindInterface(t.interfaceName);
        ASSERT_NE(i, nullptr) << t.interfaceName;
        EXPECT_EQ(i->SlotCount(), t.slots) << t.interfaceName;
    }
}

TEST(IdlTest, IdentifiersAgree) {
    // The two beyond the interfaces and coclasses are the library's own identifier and IUnknown's.
    ASSERT_EQ(tarn_idl_guid_count, TarnLib().interfaces.size() + TarnLib().coclasses.size() + 2);
    for (std::size_t n = 0; n < tarn_idl_guid_count; ++n) {
        const TarnIdlGuid& g = tarn_idl_guids[n];
        GUID idl;
        // The identifier arrives as an untyped pointer from the C side, so its bytes are copied
        // into a local GUID instead of being read through a cast.
        std::memcpy(&idl, g.guid, sizeof idl);
        const std::string_view name = g.name;
        // Stays null for a name found nowhere, which is reported separately below.
        GUID ours = GUID_NULL;
        if (name == TarnLib().name) {
            ours = TarnLib().libid;
        } else if (const InterfaceInfo* i = TarnLib().FindInterface(name)) {
            ours = i->iid;
        } else if (const CoclassInfo* c = TarnLib().FindCoclass(name)) {
            ours = c->clsid;
        } else {
            ADD_FAILURE() << "unknown " << name;
        }
        // Compared as text so that a failure prints both identifiers in readable form.
        EXPECT_EQ(platform::FormatGuid(idl), platform::FormatGuid(ours)) << name;
    }
}

TEST(IdlTest, EnumerationValuesAgreeAsThirtyTwoBitValues) {
    std::size_t members = 0;
    for (const EnumInfo& e : TarnLib().enums) members += e.members.size();
    ASSERT_EQ(tarn_idl_enum_member_count, members);
    for (std::size_t n = 0; n < tarn_idl_enum_member_count; ++n) {
        const TarnIdlEnumMember& m = tarn_idl_enum_members[n];
        const EnumMemberInfo* ours = TarnLib().FindEnum(m.enumName)->FindMember(m.memberName);
        ASSERT_NE(ours, nullptr) << m.memberName;
        // Both sides are reduced to 32 bits because the top-bit flag may arrive with either sign:
        // 2147483648 and -2147483648 both become 0x80000000, the value of TarnSM_ERROR.
        EXPECT_EQ(static_cast<ULONG>(m.value), static_cast<ULONG>(ours->value)) << m.memberName;
    }
}

// Sizes, alignments and offsets are in bytes. For tagTarnGainSegment the C++ header asserts size
// 40, alignment 8 and nEndSAC at 24, so widl's C layout must show the same padding.
TEST(IdlTest, RecordLayoutsAgree) {
    ASSERT_EQ(tarn_idl_record_count, TarnLib().records.size());
    for (std::size_t n = 0; n < tarn_idl_record_count; ++n) {
        const TarnIdlRecord& r = tarn_idl_records[n];
        const RecordInfo* ours = TarnLib().FindRecord(r.name);
        ASSERT_NE(ours, nullptr) << r.name;
        EXPECT_EQ(ours->size, r.size) << r.name;
        EXPECT_EQ(ours->alignment, r.alignment) << r.name;
    }
    for (std::size_t n = 0; n < tarn_idl_field_count; ++n) {
        const TarnIdlField& f = tarn_idl_fields[n];
        EXPECT_EQ(TarnLib().FindRecord(f.recordName)->FindField(f.fieldName)->offset, f.offset)
            << f.recordName << "." << f.fieldName;
    }
}

// The checks above start from our list; reading widl's header finds what the definition
// declares beyond it.
class IdlHeaderTest : public ::testing::Test {
protected:
    // Loads the generated header once as text; the tests of this suite only search it.
    static void SetUpTestSuite() {
        std::ifstream in(TARN_IDL_HEADER);
        ASSERT_TRUE(in) << TARN_IDL_HEADER;
        std::ostringstream text;
        text << in.rdbuf();
        header_ = new std::string(text.str());
    }
    static void TearDownTestSuite() {
        delete header_;
        header_ = nullptr;
    }

    static bool IsIdentifierChar(char c) {
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    // Every identifier that directly follows `prefix` in `text` and is directly followed by
    // `suffix`.
    static std::set<std::string> Between(std::string_view text, std::string_view prefix,
                                         std::string_view suffix) {
        std::set<std::string> found;
        // Takes the longest run of identifier characters after each prefix and keeps it only if
        // the suffix comes next. With "typedef struct " and " {", the text "typedef struct FooVtbl
        // {" yields "FooVtbl", while a forward typedef, where another name follows instead of the
        // brace, yields nothing. Duplicates collapse in the set.
        for (std::size_t at = text.find(prefix); at != std::string_view::npos;
             at = text.find(prefix, at + 1)) {
            std::size_t end = at + prefix.size();
            while (end < text.size() && IsIdentifierChar(text[end])) ++end;
            const std::string_view name = text.substr(at + prefix.size(), end - at - prefix.size());
            if (!name.empty() && text.substr(end).starts_with(suffix)) found.emplace(name);
        }
        return found;
    }

    static std::string* header_;
};
std::string* IdlHeaderTest::header_ = nullptr;

TEST_F(IdlHeaderTest, DeclaresTheSameInterfacesAndCoclasses) {
    std::set<std::string> interfaces;
    for (const std::string& table : Between(*header_, "typedef struct ", " {")) {
        // widl names an interface's C table after it with "Vtbl" added; cutting those four
        // characters gives back the interface's name. Records share the typedef form and are
        // passed over here.
        if (table.ends_with("Vtbl")) interfaces.insert(table.substr(0, table.size() - 4));
    }
    std::set<std::string> ours{"IUnknown"};
    for (const InterfaceInfo& i : TarnLib().interfaces) ours.emplace(i.name);
    // Comparing whole sets catches both directions: a name only in the header and a name only in
    // the library.
    EXPECT_EQ(interfaces, ours);

    std::set<std::string> coclasses;
    for (const CoclassInfo& c : TarnLib().coclasses) coclasses.emplace(c.name);
    EXPECT_EQ(Between(*header_, "DEFINE_GUID(CLSID_", ","), coclasses);
}

TEST_F(IdlHeaderTest, DeclaresTheSameEnumerationsAndMembers) {
    std::map<std::string, std::set<std::string>> idl;
    const std::string_view text = *header_;
    for (const std::string& name : Between(text, "typedef enum ", " {")) {
        // Rebuilds the exact text that Between matched, so this search finds the same enumeration
        // again.
        const std::size_t open = text.find("typedef enum " + name + " {");
        const std::size_t close = text.find('}', open);
        const std::string_view body = text.substr(open, close - open);
        // Members are recognised by their four-space indent and the " =" after the name, so this
        // depends on widl writing each on its own line with an explicit value. Only names are
        // compared here; the values are checked in EnumerationValuesAgreeAsThirtyTwoBitValues.
        idl[name] = Between(body, "\n    ", " =");
    }
    std::map<std::string, std::set<std::string>> ours;
    for (const EnumInfo& e : TarnLib().enums) {
        auto& members = ours[std::string(e.name)];
        for (const EnumMemberInfo& m : e.members) members.emplace(m.name);
    }
    EXPECT_EQ(idl, ours);
}

TEST_F(IdlHeaderTest, DeclaresTheSameRecords) {
    std::set<std::string> ours;
    for (const RecordInfo& r : TarnLib().records) ours.emplace(r.name);
    std::set<std::string> records;
    for (const std::string& name : Between(*header_, "typedef struct ", " {")) {
        // The C tables are declared with the same typedef form, so the "tag" prefix separates the
        // records from them. A record without that prefix would not be picked up.
        if (name.starts_with("tag")) records.insert(name);
    }
    EXPECT_EQ(records, ours);
}

}  // namespace
