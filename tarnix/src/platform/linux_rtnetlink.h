// Decoders of the kernel's rtnetlink replies that the Linux neighbour and
// route backend reads, one received datagram at a time. Every length in the
// datagram is checked against the bytes that arrived, so a short, long or
// malformed datagram yields a failure, never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/netroute.h"

namespace tarnix::platform::rtnl {

// What one datagram of an IPv4 address dump held for the request `seq`.
struct DumpPart {
  enum class Status { kMore, kDone, kFailed };
  Status status;
  // The interface of the first row whose local address is the one looked for.
  std::optional<LocalInterface> found;
};

// Reads one datagram of the answer to the address dump request `seq`, looking
// for the local address `addr`. Messages for other requests are skipped; an
// error message or a malformed datagram fails the dump.
DumpPart read_address_dump(const uint8_t* data, size_t len, uint32_t seq, uint32_t addr);

// The acknowledgement of the request `seq` in one datagram: 0 for success, a
// negative errno for failure (-EBADMSG when the datagram is malformed), and
// nothing when the datagram does not answer that request.
std::optional<int> read_ack(const uint8_t* data, size_t len, uint32_t seq);

}  // namespace tarnix::platform::rtnl
