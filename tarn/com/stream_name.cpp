#include "tarn/com/stream_name.h"

#include <log4cxx/logger.h>

#include <boost/regex.hpp>
#include <exception>

namespace tarn::com {
namespace {

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}

const boost::regex& ShortNameExpression() {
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
        LOG4CXX_WARN(Logger(), "stream name kept as it is: " << e.what());
    }
    return text;
}

}  // namespace tarn::com
