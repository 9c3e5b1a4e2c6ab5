#include "platform/rtx/library.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/core/hresult.h"

namespace platform::rtx {
namespace {

// dlerror's text is shared state: read it under one lock with the call that set it. A static
// object, not a leaked pointer: a library that links this and is unloaded takes it along.
std::mutex& LoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

void Report(std::string* error, const char* text) {
    if (error != nullptr) *error = text != nullptr ? text : "unknown error";
}

}  // namespace

std::unique_ptr<Library> Library::Load(const std::string& path, std::string* error) {
    if (path.find('/') == std::string::npos || path.find('\0') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        Report(error, "not a path to a library");
        return nullptr;
    }
    std::lock_guard lock(LoaderMutex());
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        Report(error, dlerror());
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle, path));
}

Library::~Library() {
    std::lock_guard lock(LoaderMutex());
    dlclose(handle_);
}

void* Library::Symbol(const std::string& name, std::string* error) const {
    std::lock_guard lock(LoaderMutex());
    dlerror();
    void* symbol = dlsym(handle_, name.c_str());
    if (const char* text = dlerror()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        Report(error, text);
        return nullptr;
    }
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        Report(error, (name + ": resolves to null").c_str());
    }
    return symbol;
}

}  // namespace platform::rtx
