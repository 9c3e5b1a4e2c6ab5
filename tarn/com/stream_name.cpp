/*
 * Cuts a stream name to the limit, then returns capture group 1 of a shared expression, built on
 * first use.
 */
#include "tarn/com/stream_name.h"

#include <log4cxx/logger.h>

#include <boost/regex.hpp>
#include <exception>

#include "tarn/com/state/manager_boundary.h"

namespace tarn::com {
namespace {

const boost::regex& ShortNameExpression() {
    // The optional prefix is greedy, which pushes the captured group as far right as a match
    // allows.
    static const boost::regex expression(
        R"((?:.*[-_. \\/])?(\D\S*(?:[-_. \\/\d]*)?(?:[-_. \\/])\D\S*(?:[-_. \\/\d]*)?))");
    return expression;
}

}  // namespace

std::string ShortenStreamName(std::string_view name) {
    std::string text(name.substr(0, kMaxStreamNameLength));
    try {
        boost::smatch match;
        if (boost::regex_search(text, match, ShortNameExpression()) && match[1].matched)
            return match[1].str();
    } catch (const std::exception& e) {
        // Boost.Regex throws when matching becomes too complex; text is still whole, so it is
        // returned below.
        LOG4CXX_WARN(ManagerLogger(), "stream name kept as it is: " << e.what());
    }
    return text;
}

}  // namespace tarn::com
