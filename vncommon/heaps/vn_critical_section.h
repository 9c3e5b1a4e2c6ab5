#pragma once
// A critical section that carries a name, for diagnostics of who holds what.

#include <string>
#include <string_view>

#include "platform/sync/critical_section.h"

class CVNCriticalSection : public platform::CriticalSection {
public:
    explicit CVNCriticalSection(std::u16string_view name = {}) : name_(name) {}
    virtual ~CVNCriticalSection();

    const std::u16string& Name() const { return name_; }

private:
    std::u16string name_;
};
