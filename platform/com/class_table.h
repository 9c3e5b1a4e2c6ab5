#pragma once
// The class table of an in-process server: the classes its DllGetClassObject serves, each with
// one class object made on the first request and kept until the server is unloaded.
//
//   static platform::com::ClassTable g_classes{
//       platform::com::ClassEntry::Of<CWidget>(CLSID_Widget),
//   };
//   TARN_COM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** out) {
//       return g_classes.GetClassObject(c, i, out);
//   }
//
// A class object held outside the table (after DllGetClassObject) holds a module lock, and so
// does every LockServer(TRUE), so that the server is not unloaded under its users.

#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/runtime.h"

namespace platform::com {

// Makes an instance: CreateInstance<T> for a class of object.h, or a function of the same shape.
using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

struct ClassEntry {
    const CLSID* clsid = nullptr;
    Creator create = nullptr;

    template <typename T>
    static ClassEntry Of(const CLSID& clsid) noexcept {
        return {&clsid, &CreateInstance<T>};
    }
};

class ClassTable {
public:
    ClassTable(std::initializer_list<ClassEntry> classes);
    // Releases the class objects it keeps.
    ~ClassTable();
    ClassTable(const ClassTable&) = delete;
    ClassTable& operator=(const ClassTable&) = delete;

    // The class object of clsid, made on the first request, answered through its
    // QueryInterface (IID_IUnknown and IID_IClassFactory). CLASS_E_CLASSNOTAVAILABLE for a class
    // that is not in the table, E_POINTER for a null out.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept;

private:
    struct Slot {
        ClassEntry entry;
        IClassFactory* factory = nullptr;
    };

    std::mutex mutex_;
    std::vector<Slot> slots_;
};

}  // namespace platform::com
