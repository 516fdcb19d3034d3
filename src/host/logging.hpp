// The host's loggers (_fastaccess.CLogger): called with a message, or a
// %-format and its arguments, which the logger formats only when it writes.
#pragma once

#include "host/pyref.hpp"

namespace host::logging {

// _fastaccess.CLogger(name)
py::Ref NewLogger(py::Borrowed name);
// Whether the logger writes anywhere (its fOutputFile is set).
bool IsOn(py::Borrowed logger);
// logger(message, args...)
template <typename... A> void write(py::Borrowed logger, py::Borrowed message, A... args) {
  py::call(logger, message, args...);
}

} // namespace host::logging
