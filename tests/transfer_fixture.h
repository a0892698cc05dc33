// Shared by the transfer and bank tests: the emulator on 127.0.0.2 with a
// logged-in session, a progress recorder and files in a temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frame.h"
#include "lab/lab.h"
#include "support/device_session.h"
#include "tarnix.h"

namespace transfer_test {

using test_support::Bytes;

struct Call {
  uint32_t code;
  int32_t stage;
  int32_t percent;
  int32_t upgrade_timeout;  // the session's, at the time of the call
};

// One recorder for the whole process: progress procedures are plain functions.
struct Recorder {
  std::vector<Call> calls;
  int32_t session = -1;
  int32_t cancel_stage = -1;  // the first call of this stage returns 0
  // Percentages of one stage, in order.
  std::vector<int32_t> Percents(int32_t stage) const {
    std::vector<int32_t> out;
    for (const Call& c : calls)
      if (c.stage == stage) out.push_back(c.percent);
    return out;
  }
};
inline Recorder g_recorder;

inline int32_t DSC_CALL RecordProgress(uint32_t code, int32_t stage, int32_t percent, int32_t) {
  const tarnix::SessionUse s = tarnix::checked_session(g_recorder.session);
  g_recorder.calls.push_back({code, stage, percent, s ? s->timing.upgrade_timeout : 0});
  return stage == g_recorder.cancel_stage ? 0 : 1;
}

inline uint32_t Fnv1a(const Bytes& b) {
  uint32_t h = 2166136261u;
  for (uint8_t c : b) h = (h ^ c) * 16777619u;
  return h;
}

inline Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
  return b;
}

class TransferSession : public test_support::DeviceSession {
 protected:
  TransferSession() {
    device_.name = "t";
    device_.mac_last = 0x0e;
  }
  void SetUp() override {
    char tmpl[] = "/tmp/tarnix-transfer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    g_recorder = Recorder{};
  }
  void TearDown() override {
    Stop();
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }

  void Start(const std::string& keys = "", bool login = true) {
    ASSERT_NO_FATAL_FAILURE(StartAndAttach(keys));
    ASSERT_EQ(dsc_LibSetUpgTimeout(session_, 2000), DSC_OK);
    g_recorder = Recorder{};
    g_recorder.session = session_;
    if (login) {
      ASSERT_EQ(dsc_Login(session_, "pw"), DSC_OK);
    }
    ASSERT_EQ(dsc_LibSetProc(session_, RecordProgress, 7), DSC_OK);
  }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }

  std::vector<Bytes> SentFrames() const {
    std::vector<Bytes> out;
    for (const auto& e : devsim_->Log())
      if (!e.rx && e.local_port == 4900 && !e.bytes.empty() && e.bytes[0] > 1) out.push_back(e.bytes);
    return out;
  }
  // Every marker entry named like prefix, in order.
  std::vector<lab::LogEntry> Markers(const std::string& prefix) const {
    std::vector<lab::LogEntry> out;
    for (const auto& e : devsim_->Log())
      if (e.marker.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  size_t UploadBytes() const {
    size_t n = 0;
    for (const auto& e : Markers("upload-data")) n += e.count;
    return n;
  }
  // Waits (bounded) until the device has logged at least n bytes of upload data.
  size_t AwaitUploadBytes(size_t n) const {
    for (int i = 0; i < 100 && UploadBytes() < n; ++i) devsim_->WaitReceived(devsim_->Received().size() + 1, 10);
    return UploadBytes();
  }

  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace transfer_test
