// The export guard: the one place where an export's common checks are made,
// in their fixed order, where internal results become exported ones, and
// where any exception is stopped before it could cross the C interface.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "frame.h"
#include "md5.h"
#include "result.h"

namespace tarnix {

// Runs an export's body (returning a Result) and maps its result; an
// allocation failure or any other exception becomes a failure result.
template <typename Body>
int32_t guarded(Column column, Body&& body) noexcept {
  try {
    return export_result(std::forward<Body>(body)(), column);
  } catch (const std::bad_alloc&) {
    return export_result(kNoMemory, column);
  } catch (...) {
    return export_result(kInternalError, column);
  }
}

// What an export needs of its session, and in which order it is judged
// against the export's own arguments.
enum class Needs {
  kSession,                // an attached session
  kChannel,                // and an open session channel (-12 before the arguments)
  kChannelAndDigest,       // and working digests, which mask the secrets
  kChannelAfterArguments,  // an open channel, judged after the arguments
};

// The checks every session export makes, in its order, with nothing sent
// when one fails: the session (-5), what `needs` names, the export's own
// arguments (-5). Then body(SessionUse&) runs and its result is mapped in
// the given column.
template <typename Body>
int32_t with_session(int32_t session, Needs needs, bool args_ok, Body&& body,
                     Column column = Column::kStandard) noexcept {
  return guarded(column, [&]() -> Result {
    SessionUse s = checked_session(session);
    if (!s) return kBadArgument;
    const bool no_channel = s->socket == -1;
    if (needs == Needs::kChannelAfterArguments) {
      if (!args_ok) return kBadArgument;
      if (no_channel) return kNoChannel;
    } else {
      if (needs != Needs::kSession && no_channel) return kNoChannel;
      // Without digests no secret can be masked or unmasked: found out before
      // anything is sent or asked for.
      if (needs == Needs::kChannelAndDigest && !md5_works()) return kNoDigest;
      if (!args_ok) return kBadArgument;
    }
    return body(s);
  });
}

}  // namespace tarnix
