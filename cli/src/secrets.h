#pragma once

// Passwords: from a file, from the environment or from a prompt without echo on the terminal; never from the
// command line, where every user of the machine could read them in the process list.

#include <optional>
#include <string>

#include "devices.h"

namespace tarnix_cli {

// The longest password a device takes.
inline constexpr size_t kMaxPassword = 15;

// Reads the first line of a password file. Nullopt with *why when it cannot be read or is too long.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* why);

// Takes the login password from --password-file (when given) or TARNIX_PASSWORD, before anything is sent.
// False with *why for an unreadable file or a password too long.
bool LoadLoginPassword(const std::optional<std::string>& file, std::string* why);

// The new password of `passwd`: from the file, or asked twice on the terminal. Nullopt with *why otherwise.
std::optional<std::string> NewPassword(const std::optional<std::string>& file, std::string* why);

// Logs the device in: with the loaded password, with none when the device says it has none, or with one asked
// on the terminal (once for the whole run). False after recording the failure in `out`.
bool Login(Device& device, Outcome& out);

// Asks on the terminal whether to go on. Nullopt when there is no terminal to ask on.
std::optional<bool> Confirm(const std::string& question);

// True when standard input is a terminal that prompts can use.
bool OnTerminal();

}  // namespace tarnix_cli
