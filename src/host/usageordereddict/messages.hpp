// Every message text the usage-ordered mapping raises, in one place.  Tests
// assert these verbatim, so change them here and in the tests together.
#pragma once

namespace uod::msg {

inline constexpr const char kMutatedDuringIteration[] =
    "CUsageOrderedDict mutated during iteration";
inline constexpr const char kMutatedDuringLookup[] =
    "CUsageOrderedDict kept changing while a key was being compared";
inline constexpr const char kTakesNoArguments[] = "CUsageOrderedDict() takes no arguments";
inline constexpr const char kNoItemAssignment[] =
    "CUsageOrderedDict does not support item assignment; use Set(key, value, first)";
inline constexpr const char kFull[] = "CUsageOrderedDict cannot hold more entries";
// %s: the type name of the object that was passed instead.
inline constexpr const char kExpectedMapping[] = "expected a CUsageOrderedDict, got %s";
// Argument errors of the methods are worded by the shared parser
// (host/args.hpp, Wording::kCApi, as CPython's own C functions word them).

} // namespace uod::msg
