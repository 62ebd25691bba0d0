#pragma once
// The answer of the local page scheme: every page and file of the embedded
// table, served from memory under the local page origin.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/window_shell.hpp"
#include "shell/config/assets.hpp"

namespace shell {

// Answers one request from its address alone. `configured_headers` go on
// every successful answer, in order, before Access-Control-Allow-Origin
// (`webview_origin`) and Content-Type. A request that even the index page
// cannot answer gets status 500 with the text "asset not found: <name>".
// Pure and thread-safe: the table is immutable and nothing is cached.
platform::SchemeResponse answer_local_request(const AssetTable& assets,
                                              std::span<const std::pair<std::string, std::string>> configured_headers,
                                              std::string_view address, std::string_view webview_origin);

}  // namespace shell
