// Velmora's profile as a file on disk: the remembered address list that Search by IP reads from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fuzz_target.h"
#include "profile.h"

namespace {

// A folder of this process's own for the profiles it writes.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/velmora-profile-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = Folder() + "/Halvesk.conf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  // QSettings keeps what it read of a file for as long as its size and time look unchanged: a new time each run.
  static time_t serial = 1;
  const struct timespec times[2] = {{serial, 0}, {serial, 0}};
  ++serial;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
  QSettings profile(QString::fromStdString(path), QSettings::IniFormat);
  profile.beginGroup(velmora::kProfileSection);
  if (velmora::ReadAddressList(profile).size() > static_cast<size_t>(velmora::kAddressListBound)) __builtin_trap();
  return 0;
}
