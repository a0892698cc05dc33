// Velmora's profile as a file on disk: the remembered address list that Search by IP reads from it.
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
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
  // A new name each time: QSettings keeps what it read of a file for as long as the file looks unchanged.
  static unsigned long serial = 0;
  const std::string path = Folder() + "/Halvesk-" + std::to_string(serial++) + ".conf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  {
    QSettings profile(QString::fromStdString(path), QSettings::IniFormat);
    profile.beginGroup(velmora::kProfileSection);
    if (velmora::ReadAddressList(profile).size() > static_cast<size_t>(velmora::kAddressListBound)) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
