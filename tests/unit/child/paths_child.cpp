// A program for the path tests that says where it believes it is installed:
// the install tree, the resource folder and the web-extension folder of the
// running executable, one a line ("-" for none). The test copies it into a
// made-up tree and starts it through links.
#include <cstdio>

#include "platform/desktop/paths.hpp"

namespace {

void say(const platform::Result<std::filesystem::path>& path) {
    std::printf("%s\n", path ? path->c_str() : "-");
}

}  // namespace

int main() {
    say(platform::running_install_tree());
    say(platform::PathResolver("com.morvane.morvane").resource_dir());
    say(platform::web_extensions_dir());
}
