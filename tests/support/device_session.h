#pragma once

// The fixture of the export tests against the emulator on loopback: one device, one attached session,
// optionally logged in, and what the device received.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "support/bytes.h"
#include "support/device.h"
#include "tarnix.h"

namespace test_support {

// A row of a table of query exports: the call and the request it must send.
struct QueryCall {
  const char* what;
  std::function<int32_t(int32_t session)> call;
  uint8_t code;
  Bytes args;  // request bytes from 20
};

class DeviceSession : public ::testing::Test {
 protected:
  // Starts the emulator playing device_ with extra keys (each beginning with a comma) and attaches it with a
  // 300 ms time-out and two attempts; a session left from before is detached and its emulator stopped first.
  void StartAndAttach(const std::string& keys = "") {
    Stop();
    std::string error;
    devsim_ = lab::Devsim::Start({"--device", device_.Keys() + keys}, "", &error);
    ASSERT_NE(devsim_, nullptr) << error;
    const DSINFO d = device_.Record();
    ASSERT_EQ(dsc_Attach(&d, &session_), DSC_OK);
    // A session number keeps the timing values its last user set (attach
    // leaves them), so that an earlier test's progress procedure would run here.
    ASSERT_EQ(dsc_LibSetTimeout(session_, 300, 2), DSC_OK);
    ASSERT_EQ(dsc_LibSetProc(session_, nullptr, 0), DSC_OK);
    ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 60000), DSC_OK);
  }
  // The same, then logs in with the device's password unless told not to.
  void Start(const std::string& keys = "", bool login = true) {
    ASSERT_NO_FATAL_FAILURE(StartAndAttach(keys));
    if (login) {
      ASSERT_EQ(dsc_Login(session_, device_.password.c_str()), DSC_OK);
    }
  }
  void Stop() {
    if (session_ >= 0) dsc_Detach(session_);
    session_ = -1;
    devsim_.reset();
  }
  void TearDown() override { Stop(); }

  // The emulator key that makes the device answer a query code with these bytes from byte 20.
  static std::string Payload(int code, const Bytes& bytes) { return ",payload" + std::to_string(code) + "=" + Hex(bytes); }

  // Channel frames after the login.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> out;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4900 && !e.bytes.empty() && e.bytes[0] > 1) out.push_back(e.bytes);
    return out;
  }
  // Query datagrams.
  std::vector<Bytes> Queries() const {
    std::vector<Bytes> out;
    for (const auto& e : devsim_->Received())
      if (e.local_port == 4800) out.push_back(e.bytes);
    return out;
  }

  LoopbackDevice device_;
  std::unique_ptr<lab::Devsim> devsim_;
  int32_t session_ = -1;
};

}  // namespace test_support
