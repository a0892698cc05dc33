// tarnix-hostile as a child process of a test, stopped by PID when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lab/process.h"

class Hostile {
 public:
  // Listens on ip, in the given namespace (-1: ours); extra are further options such as --modes.
  Hostile(const std::string& ip, uint64_t seed, int netns_fd = -1, const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string error;
    lab::internal::SpawnOptions options;
    options.stdout_fd = out[1];
    options.netns_fd = netns_fd;
    std::vector<std::string> argv = {TARNIX_HOSTILE_PATH, "--ip", ip, "--seed", std::to_string(seed)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = lab::internal::Spawn(argv, options, &error);
    close(out[1]);
    char ready[6] = {};
    pollfd p{out[0], POLLIN, 0};
    if (pid_ > 0 && poll(&p, 1, 5000) == 1) ready_ = read(out[0], ready, 5) == 5 && std::strcmp(ready, "READY") == 0;
    close(out[0]);
  }
  ~Hostile() {
    if (pid_ > 0) lab::internal::Terminate(pid_, 2000);
  }
  Hostile(const Hostile&) = delete;
  Hostile& operator=(const Hostile&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};
