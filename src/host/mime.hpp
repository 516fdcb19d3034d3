// File types: the host's file attribute manager and MIME type tables.
#pragma once

#include "host/pyref.hpp"

namespace host::mime {

// mime.kAnalyzableMimeTypes: the MIME types of parseable files
py::Ref AnalyzableMimeTypes();
// singletons.fFileAttribMgr.GetMultipleProbableMimeTypes(mimes): fills the
// {loc: None} dictionary with each location's probable MIME type.
void GetMultipleProbableMimeTypes(py::Borrowed singletons, py::Borrowed mimes);

} // namespace host::mime
