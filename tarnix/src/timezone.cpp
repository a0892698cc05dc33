// Time zone by index and the device clock as a SYSTEMTIME, on top of the
// time zone and time queries and commands.
#include <cstdint>

#include "command.h"
#include "frame.h"
#include "guard.h"
#include "query.h"
#include "result.h"
#include "tarnix.h"

namespace tarnix::timezone {
namespace {

constexpr int32_t kHour = 3600;

// The offset from UTC in seconds of every zone index; several indexes share
// an offset, so the index travels with it.
constexpr int32_t kZoneOffsets[DSC_TIMEZONE_COUNT] = {
    0,                                                                      // 0
    -12 * kHour, -11 * kHour, -10 * kHour, -9 * kHour, -8 * kHour,          // 1-5
    -7 * kHour, -7 * kHour,                                                 // 6-7
    -6 * kHour, -6 * kHour, -6 * kHour,                                     // 8-10
    -5 * kHour, -5 * kHour, -5 * kHour,                                     // 11-13
    -4 * kHour, -4 * kHour, -4 * kHour,                                     // 14-16
    -12600,                                                                 // 17
    -3 * kHour, -3 * kHour, -2 * kHour, -1 * kHour,                         // 18-21
    0, 0,                                                                   // 22-23
    kHour, kHour, kHour, kHour,                                             // 24-27
    2 * kHour, 2 * kHour, 2 * kHour, 2 * kHour, 2 * kHour, 2 * kHour,       // 28-33
    3 * kHour, 3 * kHour, 3 * kHour,                                        // 34-36
    12600, 4 * kHour, 4 * kHour, 16200,                                     // 37-40
    5 * kHour, 5 * kHour, 19800,                                            // 41-43
    6 * kHour, 6 * kHour, 7 * kHour,                                        // 44-46
    8 * kHour, 8 * kHour, 8 * kHour, 8 * kHour,                             // 47-50
    9 * kHour, 9 * kHour, 9 * kHour, 34200, 34200,                          // 51-55
    10 * kHour, 10 * kHour, 10 * kHour, 10 * kHour, 10 * kHour,             // 56-60
    11 * kHour, 12 * kHour, 12 * kHour,                                     // 61-63
    0, 0, 0, 0, 0, 0,                                                       // 64-69
};
static_assert(kZoneOffsets[17] == -12600 && kZoneOffsets[43] == 19800 && kZoneOffsets[63] == 43200 &&
              kZoneOffsets[69] == 0);

constexpr uint16_t kYearBase = 1900;

}  // namespace
}  // namespace tarnix::timezone

namespace tz = tarnix::timezone;

extern "C" {

DSC_EXPORT int32_t DSC_CALL dsc_Get_TimeZone_Index(int32_t session, int32_t* index) {
  using namespace tarnix;
  if (index == nullptr) return DSC_EINVAL;
  *index = 0;
  return with_session(session, Needs::kSession, true, [&](SessionUse& s) {
    int32_t offset = 0;
    query::Args a;
    a.out = &offset;
    a.out2 = index;
    const Result r = query::run(query::row<query::Key::kTimeZone>(), *s->record, a, s->timing);
    if (r != kOk) *index = 0;
    return r;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_Set_TimeZone_Index(int32_t session, int32_t index) {
  using namespace tarnix;
  // The table has no offset for other indexes; the usual check order first,
  // so that the index is judged only where a command could be sent.
  const bool known = index >= 0 && index < DSC_TIMEZONE_COUNT;
  return with_session(session, Needs::kChannel, known, [&](SessionUse& s) {
    command::Args a;
    a.v[0] = tz::kZoneOffsets[index];
    a.v[1] = index;
    return command::run(command::row<command::Code::kTimeZone>(), *s, a);
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_GetWinTime(int32_t session, SYSTEMTIME* time) {
  using namespace tarnix;
  return with_session(session, Needs::kSession, time != nullptr, [&](SessionUse& s) {
    // The device record has the field order of SYSTEMTIME: it lands in place.
    query::Args a;
    a.out = time;
    const Result r = query::run(query::row<query::Key::kTime>(), *s->record, a, s->timing);
    if (r == kOk) {
      time->wYear = static_cast<uint16_t>(time->wYear + tz::kYearBase);
      time->wMonth = static_cast<uint16_t>(time->wMonth + 1);
    }
    return r;
  });
}

DSC_EXPORT int32_t DSC_CALL dsc_SetWinTime(int32_t session, SYSTEMTIME* time) {
  using namespace tarnix;
  // The pointer is judged before the channel here.
  return with_session(session, Needs::kChannelAfterArguments, time != nullptr, [&](SessionUse& s) {
    // In the caller's structure itself, which keeps the device's counting.
    time->wYear = time->wYear > tz::kYearBase ? static_cast<uint16_t>(time->wYear - tz::kYearBase) : 0;
    if (time->wMonth > 0) time->wMonth = static_cast<uint16_t>(time->wMonth - 1);
    command::Args a;
    a.p = time;
    return command::run(command::row<command::Code::kTime>(), *s, a);
  });
}

}  // extern "C"
