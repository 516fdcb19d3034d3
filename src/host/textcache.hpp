// The host's text cache: the text of files and of the editor's buffers.
#pragma once

#include "host/pyref.hpp"

namespace host::textcache {

// textcache.CTextCache, looked up on the module at each use.
py::Ref TextCacheClass();
// Whether a buffer has changes not yet saved (buf.IsModified()).
bool IsModified(py::Borrowed buf);
// The modification time of the file as the buffer last knew it.
py::Ref LastKnownModTime(py::Borrowed buf);

} // namespace host::textcache
