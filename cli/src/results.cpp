/*
 * Turns library result codes into short texts and records a device's failure in its Outcome.
 * ResultText and BankResultText look a code up in their own table, and the three Fail methods all
 * end in Record. Record marks the outcome failed, builds the standard-error line and sets the
 * "error" member of the JSON object.
 */
#include "results.h"

#include "tarnix.h"

namespace tarnix_cli {
namespace {

struct Row {
  int32_t code;
  const char* text;
};

constexpr Row kResults[] = {
    {DSC_OK, "ok"},
    {DSC_EFAIL, "refused or malformed reply"},
    {DSC_ETIMEOUT, "no reply"},
    {DSC_ESOCKET, "socket error"},
    {DSC_ECANCELLED, "cancelled"},
    {DSC_EINVAL, "invalid argument or refused by the device"},
    {DSC_EFILE, "cannot read the file"},
    {DSC_ESTATUS254, "device status 254"},
    {DSC_ESTATUS252, "device status 252"},
    {DSC_ENOSESSION, "no free session"},
    {DSC_ENOMEM, "out of memory"},
    {DSC_ENOCHANNEL, "not logged in"},
};

// Bank operations return their own set of codes, so they get a separate table; looking a bank code
// up in kResults could give the wrong text.
constexpr Row kBankResults[] = {
    {DSC_BANK_OK, "ok"},
    {DSC_BANK_EREPLY, "refused or malformed reply"},
    {DSC_BANK_EINVAL, "invalid argument"},
    {DSC_BANK_ETIMEOUT, "no reply"},
    {DSC_BANK_ESOCKET, "socket error"},
    {DSC_BANK_ECANCELLED, "cancelled"},
    {DSC_BANK_ELIMIT, "beyond the bank limit"},
};

// Scans the rows in order and returns the text of the first matching code; a code in neither table
// gives "unknown result" instead of failing.
template <size_t N>
const char* Find(const Row (&rows)[N], int32_t code) {
  for (const Row& r : rows) {
    if (r.code == code) return r.text;
  }
  return "unknown result";
}

}  // namespace

const char* ResultText(int32_t code) { return Find(kResults, code); }
const char* BankResultText(int32_t code) { return Find(kBankResults, code); }

namespace {

void Record(Outcome& o, const std::string& step, const std::string& text, const int32_t* code) {
  o.ok = false;
  o.error = o.label + ": " + step + ": " + text;
  Json error = {{"step", step}, {"text", text}};
  if (code) {
    o.error += " (" + std::to_string(*code) + ")";
    error["code"] = *code;
  }
  o.json["ok"] = false;
  o.json["error"] = error;
}

}  // namespace

void Outcome::Fail(const std::string& step, int32_t code) {
  // Only the login step treats DSC_EINVAL as a wrong password; at any other step it keeps its
  // table text.
  const bool wrong_password = step == "login" && code == DSC_EINVAL;
  Record(*this, step, wrong_password ? "wrong password" : ResultText(code), &code);
}

void Outcome::FailBank(const std::string& step, int32_t code) { Record(*this, step, BankResultText(code), &code); }

void Outcome::FailText(const std::string& step, const std::string& text) { Record(*this, step, text, nullptr); }

}  // namespace tarnix_cli
