// Configuration banks: one request reads or writes part of a bank, with its
// own waits; the four bank exports map these results in their own column.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel.h"
#include "frame.h"
#include "result.h"

namespace tarnix::bank {

// The session channel's codes of the bank transfers.
enum Code : uint8_t {
  kWrite = 20,
  kRead = 21,
};
constexpr uint32_t kBankSize = 32768;  // the most one bank transfer carries
constexpr size_t kReadRequestSize = 16;
constexpr size_t kReadReplyMost = 12;
constexpr size_t kWriteRequestSize = 12;
constexpr uint32_t kWriteWaitExtraMs = 1000;

// The bank read request: bank, offset and length fields as the export fills
// them (each 4 bytes as they go on the wire).
void encode_read(uint8_t out[kReadRequestSize], const uint8_t bank[4], const uint8_t offset[4],
                 const uint8_t length[4]);
void encode_write(uint8_t out[kWriteRequestSize], uint32_t length, const uint8_t bank[4]);

// The reply header of a bank read: kOk with *size, or kMalformed.
Result judge_read_reply(const uint8_t* data, size_t len, uint32_t* size);
// The reply of a bank write: kOk or kMalformed.
Result judge_write_reply(const uint8_t* data, size_t len);

struct ReadTarget {
  uint8_t* data;        // where the kept bytes go
  uint32_t capacity;    // the most that is kept; the rest is read and dropped
  uint32_t data_wait_ms;
  uint32_t* size;       // receives the announced size when it is not 0 (may be null)
};

// Sends the request, awaits the reply and reads the data, all within the
// timing's transfer bound. Internal result; the stream stays in step only
// when every announced byte was taken.
Result read(channel::Stream& st, const Timing& timing, const uint8_t request[kReadRequestSize], const ReadTarget& target);
// Sends the request and the data, awaits the reply. Internal result; the
// stream stays in step only when the reply came as one whole frame.
Result write(channel::Stream& st, const Timing& timing, const uint8_t request[kWriteRequestSize], const uint8_t* data,
          uint32_t length);

}  // namespace tarnix::bank
