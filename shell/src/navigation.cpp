#include "shell/src/navigation.hpp"

#include <string>

#include "shell/src/policy.hpp"

namespace shell {

bool navigation_allowed(const platform::AppHandle& app, const platform::Url& url) {
    const auto local = platform::Url::parse(platform::local_origin);
    // The fixed text always parses; without it nothing can be allowed safely.
    if (!local) return false;
    switch (policy::fence(url, *local, policy::is_stage(app))) {
        case policy::Fence::Allow:
            return true;
        case policy::Fence::External:
            static_cast<void>(app->open_url(url.href()));
            return false;
        case policy::Fence::Refuse:
            return false;
    }
    return false;
}

platform::NewWindowAnswer deny_new_window(const platform::AppHandle& app, const platform::Url& url,
                                          const platform::NewWindowFeatures&) {
    // No fence here: even a service page asked for in a new window belongs in
    // the browser, and plain http is not worth a browser window.
    if (url.scheme() == "https") static_cast<void>(app->open_url(url.href()));
    return platform::NewWindowAnswer::deny;
}

}  // namespace shell
