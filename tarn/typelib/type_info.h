#pragma once
// The type library TarnLib as data: the library's attributes, its interfaces with each method's
// slot, member id and parameters, its coclasses, enumerations and records. This is what reading
// the registered library back gives; built once, on first use, and never changed afterwards.

#include <span>
#include <string_view>
#include <vector>

#include "platform/core/guid.h"
#include "platform/core/types.h"

namespace tarn::typelib {

// Direction attribute of a parameter; Unmarked carries none.
enum class ParamDirection { In, Out, Unmarked };

struct ParamInfo {
    ParamDirection direction = {};
    std::string_view type = {};  // as the library spells it: "LONG*", "BYTE[8]", "ITarnDC***"
    std::string_view name = {};
};

struct InterfaceInfo;

struct MethodInfo {
    std::string_view name = {};
    std::string_view returnType = {};  // "HRESULT"; IUnknown's AddRef and Release give "ULONG"
    ULONG position = {};               // slot in the interface's table; QueryInterface is 0
    LONG memberId = {};
    std::string_view helpString = {};
    std::vector<ParamInfo> params = {};
    const InterfaceInfo* owner = {};  // the interface that declares the method
};

struct InterfaceInfo {
    std::string_view name = {};
    IID iid = GUID_NULL;
    const InterfaceInfo* base = nullptr;  // null only for IUnknown
    std::string_view helpString = {};
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    bool imported = false;                 // IUnknown, which comes from the standard library
    std::vector<MethodInfo> methods = {};  // declared here, in table order

    // Slots of the whole table, the bases' included.
    ULONG SlotCount() const;
    // Own or inherited; null when the interface has no such method.
    const MethodInfo* FindMethod(std::string_view methodName) const;
    const MethodInfo* MethodAt(ULONG position) const;
    // Whether this interface is `other` or extends it.
    bool IsA(const InterfaceInfo& other) const;
};

struct CoclassInfo {
    std::string_view name = {};
    CLSID clsid = {};
    std::string_view helpString = {};
    bool creatable = {};
    // Whether the library's class factory serves it; the others are declared only.
    bool inServerClassTable = {};
    std::vector<const InterfaceInfo*> interfaces = {};  // the first is the default one

    const InterfaceInfo& DefaultInterface() const { return *interfaces.front(); }
};

struct EnumMemberInfo {
    std::string_view name = {};
    LONG value = {};
};

struct EnumInfo {
    std::string_view name = {};
    std::vector<EnumMemberInfo> members = {};

    const EnumMemberInfo* FindMember(std::string_view memberName) const;
};

struct FieldInfo {
    std::string_view name = {};
    std::string_view type = {};
    ULONG offset = {};
};

struct RecordInfo {
    std::string_view name = {};
    ULONG size = {};
    ULONG alignment = {};
    std::vector<FieldInfo> fields = {};

    const FieldInfo* FindField(std::string_view fieldName) const;
};

enum class SysKind { Win16 = 0, Win32 = 1, Mac = 2, Win64 = 3 };

struct LibraryInfo {
    std::string_view name = {};
    GUID libid = GUID_NULL;
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    DWORD lcid = 0;
    SysKind sysKind = SysKind::Win32;
    std::string_view helpString = {};
    std::string_view importedLibrary = {};  // where GUID and IUnknown come from

    const InterfaceInfo* unknown = nullptr;  // IUnknown, the root of every interface below
    std::span<const InterfaceInfo> interfaces = {};
    std::span<const CoclassInfo> coclasses = {};
    std::span<const EnumInfo> enums = {};
    std::span<const RecordInfo> records = {};

    // Null when the library declares no such thing. IUnknown is found too.
    const InterfaceInfo* FindInterface(std::string_view interfaceName) const;
    const InterfaceInfo* FindInterface(REFIID iid) const;
    const CoclassInfo* FindCoclass(std::string_view coclassName) const;
    const CoclassInfo* FindCoclass(REFCLSID clsid) const;
    const EnumInfo* FindEnum(std::string_view enumName) const;
    const RecordInfo* FindRecord(std::string_view recordName) const;
};

// The type library TarnLib.
const LibraryInfo& TarnLib();

// Member id of the method at `index` among those an interface declares itself, `depth` levels
// below IUnknown (1 for an interface derived from IUnknown).
constexpr LONG AutomaticMemberId(ULONG depth, ULONG index) {
    return static_cast<LONG>(0x60000000u + (depth << 16) + index);
}

}  // namespace tarn::typelib
