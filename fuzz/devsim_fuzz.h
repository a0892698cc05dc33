// What the emulator's fuzz targets share: the devices an input picks from by its first byte, and a
// quiet stderr for the notes the emulator writes there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device.h"
#include "options.h"

namespace devsim_fuzz {

// The device collect_seeds drives, so that its recorded requests name it; the same with larger tables,
// stated payloads and any identity; with the reply-shaping faults; of the plain-password family, so that an
// input logs in with the password itself ("pw" zero-filled to 16 bytes); and of that family with the
// channel and transfer knobs.
#define DEVSIM_FUZZ_SEED_DEVICE                                                                          \
  "name=seed,ip=127.0.0.2,app=0x80004100,model=0x4512,mac=02:00:5e:00:00:20,pw=pw,interfaces=4,netstat=9," \
  "routes=5,ipfilter=16,ppp_ports=4,ppp_entries=3,ports=4"
inline constexpr std::string_view kDevices[] = {
    DEVSIM_FUZZ_SEED_DEVICE,
    "name=d,ip=127.0.0.2,app=0x80004100,model=0x4512,mac=02:00:5e:00:00:20,any_identity=1,netstat=300,"
    "netstat_page=7,interfaces=64,routes=32,ipfilter=16,ppp_ports=16,ports=16,payload21=414243,payload51=0102",
    "name=d,ip=127.0.0.2,app=0x80004100,model=0x4101,mac=02:00:5e:00:00:20,status=3,word=5,answer_nth=2,"
    "oversize=2000,truncate=30,twice=1,mute=16,any_identity=1",
    "name=d,ip=127.0.0.2,app=0x80004012,model=0x4512,mac=02:00:5e:00:00:21,pw=pw",
    "name=d,ip=127.0.0.2,app=0x80004012,model=0x4512,mac=02:00:5e:00:00:21,pw=pw,ppp_entries=20,"
    "ppp_auth_count=3,cmd_status=20:0:2,cmd_wrongcode=97,cmd_badlen=16,data_cut=5,bank_extra=100,"
    "config_size=300,log_size=70,upload_status=0,restart_ms=1",
};
// Selectors of the plain-password devices, and the segment sizes of devsim_frame's bits 4-5.
inline constexpr unsigned char kPlainDevice = 3, kPlainDeviceWithKnobs = 4;
inline constexpr unsigned char kSingleBytes = 1 << 4;

// Parsed once: the parse is not what the request and frame targets are after.
inline const devsim::DeviceConfig& Device(unsigned char selector) {
  static std::optional<devsim::DeviceConfig> parsed[std::size(kDevices)];
  const size_t i = selector % std::size(kDevices);
  if (!parsed[i]) {
    std::string error;
    parsed[i] = devsim::ParseDevice(kDevices[i], &error);
    if (!parsed[i]) std::abort();  // the table above is wrong
  }
  return *parsed[i];
}

// The emulator notes every channel command on stderr. libFuzzer and the sanitizers keep their own handle
// on the real stderr, so only the emulator's notes go.
inline void Quiet() {
  static bool quiet = false;
  if (quiet) return;
  quiet = true;
  if (FILE* null = std::fopen("/dev/null", "w")) stderr = null;
}

}  // namespace devsim_fuzz
