#include "tarn/com/server/logging.h"

#include <log4cxx/logger.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/xml/domconfigurator.h>

#include <cstdlib>
#include <string>

namespace tarn::com {

void ConfigureLogging() {
    try {
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        const char* file = std::getenv("TARN_LOG_CONFIG");
        if (file != nullptr && *file != 0) {
            const std::string path(file);
            if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".xml") == 0)
                log4cxx::xml::DOMConfigurator::configure(path);
            else
                log4cxx::PropertyConfigurator::configure(path);
            return;
        }
        if (!root->getAllAppenders().empty()) return;
        // Described as properties so that log4cxx makes the appender itself: an object made
        // here would be released by log4cxx at process exit, after this library is unloaded.
        log4cxx::helpers::Properties properties;
        properties.setProperty(LOG4CXX_STR("log4j.rootLogger"), LOG4CXX_STR("WARN, stderr"));
        properties.setProperty(LOG4CXX_STR("log4j.appender.stderr"),
                               LOG4CXX_STR("org.apache.log4j.ConsoleAppender"));
        properties.setProperty(LOG4CXX_STR("log4j.appender.stderr.Target"),
                               LOG4CXX_STR("System.err"));
        properties.setProperty(LOG4CXX_STR("log4j.appender.stderr.layout"),
                               LOG4CXX_STR("org.apache.log4j.PatternLayout"));
        properties.setProperty(LOG4CXX_STR("log4j.appender.stderr.layout.ConversionPattern"),
                               LOG4CXX_STR("%d{ISO8601} %-5p %c - %m (%F:%L)%n"));
        log4cxx::PropertyConfigurator::configure(properties);
    } catch (...) {
        // Logging must never keep the library from loading.
    }
}

}  // namespace tarn::com
