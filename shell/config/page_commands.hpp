#pragma once
// The page's commands: the one list that the grants, the command handler and
// the page's bridge list are all made from. A command is granted to the
// locally served page always and to the service pages when `remote` is set.
#include <array>
#include <string_view>

namespace shell {

struct PageCommand {
    std::string_view name;
    bool remote = false;  // granted to the service pages under /guide/ too
};

inline constexpr std::array<PageCommand, 4> page_commands{{
    {"leave", true},
    {"leave_answer", true},
    {"model", false},
    {"sign_in", true},
}};

}  // namespace shell
