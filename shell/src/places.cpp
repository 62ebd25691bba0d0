#include "shell/src/places.hpp"

#include <string>

#include "shell/src/region.hpp"
#include "shell/src/setup.hpp"
#include "shell/src/sign_in.hpp"

namespace shell {

void to_patients(const platform::AppHandle& app) {
    if (auto origin = remembered(app)) return go(app, *origin + "/guide/?patients");
    // Without a region there is nowhere to go yet: sign in first.
    static_cast<void>(start_sign_in(app));
}

void sign_out(const platform::AppHandle& app) {
    // The region stays until the page has signed out at the service and asks
    // for `to_signed_out`.
    if (auto origin = remembered(app)) return go(app, *origin + "/guide/?patients&signout=1");
    forget_region(app);
    to_local(app);
}

void to_signed_out(const platform::AppHandle& app) {
    forget_region(app);
    to_local(app);
}

void to_local(const platform::AppHandle& app) { go(app, std::string(platform::local_origin) + "/"); }

void go(const platform::AppHandle& app, std::string_view address) {
    auto window = app->window(main_window_label);
    if (!window) return;
    auto url = platform::Url::parse(address);
    if (!url) return;
    static_cast<void>(window->navigate(*url));
}

}  // namespace shell
