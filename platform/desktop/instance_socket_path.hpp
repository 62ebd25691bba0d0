#pragma once
// Where the single-instance socket of an application lives: in
// $XDG_RUNTIME_DIR when that is a private folder of ours, else in a private
// folder of ours under the temporary folder. A folder that others can enter
// or that belongs to someone else is never used: a second launch sends its
// arguments (sign-in links among them) through this socket.
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace platform {

// Creates the private folder under the temporary folder when needed.
Result<std::filesystem::path> instance_socket_path(const std::string& identifier);

// True for a real folder (not a link) owned by this user with no access for
// group or others.
bool is_private_folder(const std::filesystem::path& folder);

}  // namespace platform
