/*
 * Pins number text to the C locale, either by swapping the calling thread's locale for a scope or
 * by passing the locale to strtod_l.
 */
#include "platform/core/c_locale.h"

#include <locale.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

CNumericScope::CNumericScope() : previous_(nullptr) {
    if (const locale_t c = CLocale()) previous_ = uselocale(c);
}

CNumericScope::~CNumericScope() {
    // Null means that no switch took place, so nothing is restored.
    if (previous_ != nullptr) uselocale(static_cast<locale_t>(previous_));
}

double ParseDoubleC(std::string_view text, std::size_t* read) {
    // strtod_l needs a terminator, which a string_view need not have.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, CLocale());
    const std::size_t n = static_cast<std::size_t>(end - copy.c_str());
    if (read != nullptr) *read = n;
    return n == 0 ? 0.0 : value;
}

}  // namespace platform
