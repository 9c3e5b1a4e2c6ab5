/*
 * Loads effect modules by absolute path and keeps each one with a copy of its parameter table. The
 * first UsingRtdll for a path loads the library, runs its main on the caller's table and saves the
 * result; later calls for that path get the saved copy and main does not run again. Modules stay
 * in the list until UnloadAll, which the destructor also calls.
 */
#include "vorak/effect_loader.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "dsp/kernel/ordered_list.h"
#include "platform/core/wstring.h"
#include "platform/rtx/library.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

// Every module goes in with the same key, so the list keeps loading order.
constexpr std::uint32_t kModuleKey = 1;

// Owns its library through a plain pointer, so deleting a record alone would leave the module
// loaded; Unload deletes both.
struct ModuleRecord {
    platform::rtx::Library* library;
    char16_t path[kModulePathUnits];
    DWORD table[kModuleTableWords];
};

struct PathMatch {
    std::u16string_view path;
};

// Nonzero means a match. Paths are compared unit by unit, so two spellings of one file count as
// two modules.
int SamePath(void* item, void* context) {
    const auto* record = static_cast<const ModuleRecord*>(item);
    return std::u16string_view(record->path) == static_cast<const PathMatch*>(context)->path;
}

// The record goes last because the message still prints its path.
void Unload(ModuleRecord* record) {
    delete record->library;
    VorakPrintW(u"Effect %s unloaded\n", record->path);
    delete record;
}

}  // namespace

CEffectModules::CEffectModules() : list_(dsp::ListCreate("saved Module", 0)) {}

CEffectModules::~CEffectModules() {
    UnloadAll();
    dsp::ListDestroy(list_, nullptr, nullptr);
}

HRESULT CEffectModules::UsingRtdll(DWORD* table, const char16_t* path) {
    if (table == nullptr) {
        VorakPrint("[Plugin] pPluginParam == NULL\n");
        return ERROR_BAD_ARGUMENTS;
    }
    // The record keeps the path whole: a longer one would compare equal to another once cut.
    const std::size_t length = path != nullptr ? platform::WcsNLen(path, kModulePathUnits) : 0;
    // A length equal to kModulePathUnits means no terminator was found within the limit. The
    // longest accepted path is one unit shorter, which leaves room for the record's closing zero.
    // A null path counts as empty.
    if (length == 0 || length >= kModulePathUnits) {
        VorakPrint("[Plugin] the module path is empty or longer than %d characters\n",
                   static_cast<int>(kModulePathUnits - 1));
        return E_INVALIDARG;
    }
    const std::u16string_view wanted(path, length);
    // What gets loaded must not depend on the working directory.
    if (wanted.front() != u'/') {
        VorakPrintW(u"[Plugin] %s is not an absolute path\n", path);
        return E_INVALIDARG;
    }
    if (list_ == nullptr) return E_OUTOFMEMORY;

    PathMatch match{wanted};
    if (dsp::ListNode* node = dsp::ListFind(list_, &SamePath, &match)) {
        const auto* record = static_cast<const ModuleRecord*>(node->item);
        VorakPrintW(u"[Plugin] module already exist: %s\n", record->path);
        std::memcpy(table, record->table, kModuleTableSize);
        return S_OK;
    }

    std::string error;
    std::unique_ptr<platform::rtx::Library> library =
        platform::rtx::Library::Load(platform::Utf16ToUtf8(wanted), &error);
    if (!library) {
        VorakPrint("UsingRtdll: ERROR: LoadLibrary() failed.  Get last Error = 0x%x\n",
                   GetLastError());
        VorakPrintW(u"%s maybe corrupt or not registered with RTSS\n", path);
        VorakPrint("%s\n", error.c_str());
        return E_FAIL;
    }
    auto* entry = library->Find<ModuleMain>("main");
    // Returning here also releases the library, which `library` still owns.
    if (entry == nullptr) {
        VorakPrint("UsingRtdll: Error: GetProcAddress() failed.  Get Last Error = 0x%x\n",
                   GetLastError());
        VorakPrint("The Function %s does not exist\n", "main");
        return E_FAIL;
    }
    // This runs before the table is copied into the record, so later callers receive what main
    // left there.
    entry(table);

    auto record = std::unique_ptr<ModuleRecord>(new (std::nothrow) ModuleRecord{});
    if (!record) return E_OUTOFMEMORY;
    // The record was created zeroed and length is below the array's size, so the path stays
    // terminated for SamePath and the messages.
    std::memcpy(record->path, wanted.data(), length * sizeof(char16_t));
    std::memcpy(record->table, table, kModuleTableSize);
    // The name is the module's text: print no further than the table reaches.
    char name[kModuleTableSize - kModuleNameOffset + 1] = {};
    // One byte less than the buffer is copied, so the text ends in a zero even when the name fills
    // the table to its end.
    std::memcpy(name, reinterpret_cast<const BYTE*>(table) + kModuleNameOffset, sizeof name - 1);
    VorakPrint("%s - ", name);
    VorakPrintW(u"%s Loaded\n", record->path);
    // Until the insert succeeds, the two unique_ptrs still own record and library and free them on
    // failure. Only then does the list take the record, and the record the library.
    if (dsp::ListInsertSorted(list_, record.get(), kModuleKey) == nullptr) return E_OUTOFMEMORY;
    record.release()->library = library.release();
    return S_OK;
}

// Each record leaves the list before it is freed, and the emptied list can take modules again.
void CEffectModules::UnloadAll() {
    if (list_ == nullptr) return;
    while (void* item = dsp::ListPopFront(list_)) Unload(static_cast<ModuleRecord*>(item));
}

std::size_t CEffectModules::Count() const {
    std::size_t count = 0;
    if (list_ == nullptr) return 0;
    for (const dsp::ListNode* node = list_->head; node != nullptr; node = node->next) ++count;
    return count;
}

}  // namespace vorak
