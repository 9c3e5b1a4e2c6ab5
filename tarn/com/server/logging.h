#pragma once
// The library's component loggers, log4cxx loggers under the system's names. The module
// configures logging once when it loads: the file named by TARN_LOG_CONFIG (XML when its name
// ends in ".xml", properties otherwise), or warnings and errors to standard error. A host that
// configured log4cxx itself keeps its configuration.

namespace tarn::com {

void ConfigureLogging();

}  // namespace tarn::com
