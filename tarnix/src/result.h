// Internal results passed between the library's layers, and the one table
// that maps them to the exported results. Only the export guard (guard.h)
// turns them into exported codes.
#pragma once

#include <cstdint>

#include "tarnix.h"

namespace tarnix {

// name, internal value, exported value, exported value of the bank exports.
// The internal values are the library's own; nothing outside reads them, but
// every failure stays below kOk so that "worse than success" reads naturally.
#define TARNIX_RESULTS(X)                                            \
  X(kOk, 1, DSC_OK, DSC_BANK_OK)                                     \
  X(kMalformed, 0, DSC_EFAIL, DSC_BANK_EREPLY)                       \
  X(kIdentityMismatch, -1, DSC_EFAIL, DSC_BANK_EREPLY)               \
  X(kBadArgument, -5, DSC_EINVAL, DSC_BANK_EINVAL)                   \
  X(kTimeout, -11, DSC_ETIMEOUT, DSC_BANK_ETIMEOUT)                  \
  X(kSocketError, -12, DSC_ESOCKET, DSC_BANK_ESOCKET)                \
  X(kCancelled, -13, DSC_ECANCELLED, DSC_BANK_ECANCELLED)            \
  X(kStatus251, -14, DSC_EINVAL, DSC_BANK_EREPLY)                    \
  X(kStatus254, -15, DSC_ESTATUS254, DSC_BANK_EREPLY)                \
  X(kStatus252, -17, DSC_ESTATUS252, DSC_BANK_EREPLY)                \
  X(kNoMemory, -19, DSC_EFAIL, DSC_BANK_EREPLY)                      \
  X(kFileError, -20, DSC_EFILE, DSC_BANK_EREPLY)                     \
  X(kNoDigest, -21, DSC_EFAIL, DSC_BANK_EREPLY)                      \
  X(kNoChannel, -22, DSC_ENOCHANNEL, DSC_BANK_ESOCKET)               \
  X(kBeyondBankLimit, -23, DSC_EFAIL, DSC_BANK_ELIMIT)               \
  X(kBusy, -24, DSC_EFAIL, DSC_BANK_EREPLY)                          \
  X(kNothingWaiting, -29, DSC_EFAIL, DSC_BANK_EREPLY)                \
  X(kNoFreeSession, -26, DSC_ENOSESSION, DSC_BANK_EREPLY)            \
  X(kNoRecordMemory, -27, DSC_ENOMEM, DSC_BANK_EREPLY)               \
  X(kInternalError, -25, DSC_EFAIL, DSC_BANK_EREPLY)

enum class Result : int {
#define TARNIX_RESULT_ENUM(name, internal, exported, bank) name = internal,
  TARNIX_RESULTS(TARNIX_RESULT_ENUM)
#undef TARNIX_RESULT_ENUM
};
using enum Result;

// Which column of the table an export reports in.
enum class Column { kStandard, kBank };

constexpr int32_t export_result(Result internal, Column column = Column::kStandard) {
  switch (internal) {
#define TARNIX_RESULT_CASE(name, value, exported, bank) \
  case name:                                            \
    return column == Column::kBank ? (bank) : (exported);
    TARNIX_RESULTS(TARNIX_RESULT_CASE)
#undef TARNIX_RESULT_CASE
  }
  return column == Column::kBank ? DSC_BANK_EREPLY : DSC_EFAIL;
}

}  // namespace tarnix
