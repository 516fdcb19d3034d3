// The standard library modules the coordinator uses, reached through the
// module objects it imported (so a test can replace their functions).
#pragma once

#include "host/pyref.hpp"

namespace host::stdlib {

double time_time();     // time.time()
bool optimized();       // sys.flags.optimize != 0 (python -O)
py::Ref stdout_write(); // sys.stdout.write
py::Ref defaultdict();  // collections.defaultdict
// collections.namedtuple(name, fields, module=module_name)
py::Ref namedtuple(const char *name, py::Borrowed fields, py::Borrowed module_name);

// Write `text` to sys.stdout as print() would, without a newline; nothing
// when sys.stdout is unset or None.
void write_stdout(py::Borrowed text);

} // namespace host::stdlib
