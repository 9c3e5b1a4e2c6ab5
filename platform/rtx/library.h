#pragma once
// Loading a library by its path and finding its exported functions.
//
// Only a path is accepted (it must contain a '/'), never a bare name to be looked up in the
// search path, so what gets loaded is exactly the file named.

#include <memory>
#include <string>

namespace platform::rtx {

class Library {
public:
    // Nothing, with ERROR_INVALID_PARAMETER for a bare name or ERROR_MOD_NOT_FOUND when it cannot
    // be loaded; `error` (if given) gets the loader's explanation.
    static std::unique_ptr<Library> Load(const std::string& path, std::string* error = nullptr);
    // Unloads it: nothing found in it may be used afterwards.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Null, with ERROR_PROC_NOT_FOUND, when the library exports no such name.
    void* Symbol(const std::string& name, std::string* error = nullptr) const;
    template <class Function>
    Function* Find(const std::string& name, std::string* error = nullptr) const {
        return reinterpret_cast<Function*>(Symbol(name, error));
    }
    const std::string& Path() const { return path_; }

private:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* const handle_;
    const std::string path_;
};

}  // namespace platform::rtx
