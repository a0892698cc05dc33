// The commands that the session targets run over the fake device's channel,
// and the rules their results follow whatever the device does.
#pragma once

#include <cstdint>

#include "scripted_peer.h"
#include "tarnix.h"

namespace fuzz {

// Plain and masked commands: one frame each, dsc_SetIPFilter seventeen.
inline int32_t run_command(int32_t session, uint8_t pick) {
  static const IPFILTERINFO kFilters[16] = {};
  char account[16], password[16];
  PPPAUTHTABLEINFO table;
  int32_t count = 0;
  switch (pick % 9) {
    case 0: return dsc_SetName(session, "fuzz");
    case 1: return dsc_SetWatchdog(session, 1);
    case 2: return dsc_Restart(session);
    case 3: return dsc_ClearLog(session);
    case 4: return dsc_SetIPFilter(session, 1, kFilters);
    case 5: return dsc_SetPassword(session, "next");
    case 6: return dsc_RetriveMailAcount(session, account, password);
    case 7: return dsc_GetPPPAuthTable(session, &count, &table);
    default: return dsc_SetTimeZone(session, 3600, 7);
  }
}

// Every result a command may give: the device's refusals, the waits, a
// cancel, and no channel (also once the library has closed it).
inline bool command_result(int32_t r) {
  return one_of(r, {DSC_OK, DSC_EFAIL, DSC_ETIMEOUT, DSC_ESOCKET, DSC_ECANCELLED, DSC_EINVAL, DSC_ESTATUS254,
                    DSC_ESTATUS252, DSC_ENOCHANNEL});
}

// Runs the picked commands in turn. A channel the library has closed stays
// closed: every later command says so and sends nothing.
inline void run_commands(const FuzzSession& session, Reader picks) {
  while (!picks.empty()) {
    const bool had_channel = session.channel() != -1;
    const int32_t r = bounded([&] { return run_command(session.number(), picks.byte()); });
    require(command_result(r));
    if (!had_channel) require(r == DSC_ENOCHANNEL && session.channel() == -1);
  }
}

}  // namespace fuzz
