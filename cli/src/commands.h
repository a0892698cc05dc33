#pragma once

// The operations of the subcommands, each run on one device of a run (see RunOnDevices).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "devices.h"

namespace tarnix_cli {

// search: the record alone (--brief), or with the queries of Velmora's list.
void SearchRow(Device& device, Outcome& out, bool brief);
std::string SearchHeader(bool brief);

// info: everything that can be read without a login.
void Info(Device& device, Outcome& out);

void GetKeys(Device& device, Outcome& out, const std::vector<KeyRef>& keys);
void SetKeys(Device& device, Outcome& out, const std::vector<Setting>& settings, bool restart);
void ChangePassword(Device& device, Outcome& out, const std::string& password, bool restart);

enum class Action { kRestart, kFactoryReset, kErase };
void RunAction(Device& device, Outcome& out, Action action);

enum class Image { kApplication, kKernel, kFirmware };
// bar: a progress bar when standard error is a terminal (one device only); else a line per tenth.
void Upgrade(Device& device, Outcome& out, Image image, const std::string& path, std::optional<int32_t> upg_timeout,
             bool bar);

void Backup(Device& device, Outcome& out, const std::string& path);
void Restore(Device& device, Outcome& out, const std::vector<uint8_t>& data);
// path empty: the log goes to standard output.
void Log(Device& device, Outcome& out, const std::string& path);

enum class BankOp { kRead, kWrite, kErase };
void Bank(Device& device, Outcome& out, BankOp op, int32_t bank, const std::string& path,
          const std::vector<uint8_t>& data);

// listen: prints reports until interrupted or `count` (> 0) have come. Returns the exit status.
int Listen(bool json, uint32_t address, int32_t port, int64_t count);

}  // namespace tarnix_cli
