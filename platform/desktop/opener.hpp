#pragma once
// Hands addresses and files to the desktop: the default handler of a URL's
// scheme, and the file manager to show a file in its folder. Both return as
// soon as the request is on its way; they never wait for the desktop, so any
// thread may call them, the main thread included. A launch that fails later
// is dropped: callers ignore these results.
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace platform {

class Opener {
public:
    // Opens `url` with the default handler for its scheme, in a process of
    // its own. An error only for a text that is not an absolute URI.
    Status open_url(const std::string& url) const;

    // Asks the file manager (org.freedesktop.FileManager1.ShowItems on the
    // session bus) to show `file` selected; when that fails, opens the
    // folder that holds it. An error only for a path that is not absolute.
    Status reveal(const std::filesystem::path& file) const;
};

}  // namespace platform
