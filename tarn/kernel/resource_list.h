#pragma once
// The sources and targets of one board (filled by its control's Attach) or of one studio
// (offered by its modules), in the order they were offered. A handle is a record's position;
// handles of a studio's list carry kStudioResourceBit outside the kernel handler.
//
// Owner modes inside a list swap the type library's 1 and 2: 1 shared, 2 exclusive, 0 none.

#include <cstdint>
#include <mutex>
#include <vector>

#include "kivo/tmcontrol/host_kernel.h"
#include "platform/core/types.h"
#include "tarn/typelib/tarnlib.h"
#include "tarn/kernel/manager_operations.h"

namespace tarn::kernel {

// Resource kinds (0 to 25); -1 matches nothing.
inline constexpr LONG kNoKind = -1;
inline constexpr LONG kKindMixer = 2;
inline constexpr LONG kKindMixerBus = 5;
inline constexpr LONG kKindMixerStripInput = 11;
inline constexpr LONG kKindPostMixPlayStream = 17;
inline constexpr LONG kFirstPostMixPlayStream = 152;

LONG KindOfSourceType(LONG type);
LONG KindOfTargetType(LONG type);
bool IsSourceKind(LONG kind);
bool IsTargetKind(LONG kind);
// The listing's reverse tables: 0 for a kind they do not name.
LONG SourceTypeOfKind(LONG kind);
LONG TargetTypeOfKind(LONG kind);

inline constexpr LONG kOwnerNone = 0;
inline constexpr LONG kOwnerShared = 1;
inline constexpr LONG kOwnerExclusive = 2;
// -1 for anything but shared or exclusive: a request must say which.
LONG InternalOwnerMode(tagTarnOwnerMode mode);
tagTarnOwnerMode TypeLibraryOwnerMode(LONG internal);

// Link roles: a role-2 resource provides an engine word; 0 and 1 are connected by calling
// their connect function with the other end's word (0 disconnects).
inline constexpr LONG kRoleProvides = 2;

struct ResourceRecord {
    LONG kind = kNoKind;
    LONG role = 0;
    LONG number = 0;  // -1: not available at the current rate
    LONG offeredNumber = 0;
    LONG maxRateHz = -1;  // -1: any rate
    // Role 2: the engine address handed to connect functions.
    ULONG engineWord = 0;
    // Roles 0 and 1: writes the other end's engine word where the engine reads it.
    kivo::HostValueWriter connect = nullptr;
    std::uint32_t* context = nullptr;
    LONG ownerMode = kOwnerNone;
    LONG useCount = 0;
};

class CResourceList {
public:
    CResourceList() = default;
    CResourceList(const CResourceList&) = delete;
    CResourceList& operator=(const CResourceList&) = delete;

    HRESULT Append(const ResourceRecord& record);
    // What a control's Attach hands out (context: the list; the allocator maps writer targets;
    // see AttachContext).
    struct AttachContext {
        CResourceList* list;
        kivo::CHostBaseMemoryAllocator* allocator;
    };
    static LONG AppendFromAttach(void* context, ULONG kind, ULONG direction, ULONG number,
                                 ULONG item, ULONG writer, LONG rate);
    // What a module's EnumParameters hands out (user: AttachContext).
    static std::int32_t AppendFromModule(void* user, std::uint32_t kind, std::uint32_t direction,
                                         std::uint32_t index, dsp::LiveEntry* entry,
                                         kivo::HostValueWriter writer, std::uint32_t* address,
                                         std::int32_t maxRate);

    void Renumber(LONG rateHz);
    HRESULT Find(LONG kind, LONG number, LONG* position) const;
    // `ownerMode` is internal; E_INVALIDARG for none; E_ACCESSDENIED when nothing is free.
    HRESULT Acquire(LONG kind, LONG number, LONG ownerMode, LONG* handle);
    // E_INVALIDARG outside the list or for a record not in use.
    HRESULT Release(LONG handle);
    // A copy of the record; false outside the list.
    bool Get(LONG position, ResourceRecord* record) const;
    // E_INVALIDARG outside the list; E_FAIL without a connect function or when it refuses.
    HRESULT Connect(LONG position, ULONG value);
    // Lists the usable records as sources and targets; a failure stops the listing.
    HRESULT Enumerate(void* resources, SourceAdder onSource, TargetAdder onTarget, LONG listFree,
                      LONG listUsed, bool filterOn, LONG kind) const;

    ULONG Count() const;
    LONG RateHz() const;
    // Forgets every record unless one is acquired (false then, the list as it was): a handle
    // given out must keep naming its record.
    bool Clear();

private:
    bool InList(LONG position) const {
        return position >= 0 && static_cast<size_t>(position) < records_.size();
    }

    mutable std::recursive_mutex lock_;
    std::vector<ResourceRecord> records_;
    LONG rateHz_ = 0;
};

}  // namespace tarn::kernel
