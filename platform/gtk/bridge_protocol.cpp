#include "platform/gtk/bridge_protocol.hpp"

#include <utility>

#include "platform/standards/url.hpp"

namespace platform::gtk {

namespace {

// The origin as WebKit names it in Origin headers: the tuple origin of the
// web schemes, and "scheme://host[:port]" for our private schemes, whose
// standard origin is opaque.
std::string origin_text(const Url& url) {
    std::string origin = url.origin();
    return origin != "null" ? origin : url.scheme_host_port();
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

SchemeResponse answer(int status, std::string_view content_type, std::string_view allow_origin, Bytes body) {
    SchemeResponse response;
    response.status = status;
    response.headers = {
        {"Content-Type", std::string(content_type)},
        {"Access-Control-Allow-Origin", std::string(allow_origin)},
        {"Cache-Control", "no-store"},
    };
    response.body = std::move(body);
    return response;
}

}  // namespace

Caller classify_caller(std::optional<std::string_view> origin_header, std::string_view main_frame_uri) {
    if (!origin_header || origin_header->empty() || *origin_header == "null") {
        return Caller{false, "null"};
    }
    if (*origin_header == local_origin || *origin_header == command_origin) {
        return Caller{true, ""};
    }
    if (auto main_frame = Url::parse(main_frame_uri)) {
        if (origin_text(*main_frame) == *origin_header) {
            return Caller{false, main_frame->href()};
        }
    }
    return Caller{false, std::string(*origin_header) + "/"};
}

std::string command_name_from_path(std::string_view path) {
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return percent_decode(path);
}

Result<InvokeArgs> decode_arguments(std::string_view command, std::optional<std::string_view> content_type,
                                    Bytes body) {
    if (!content_type || content_type->empty() || starts_with_ignoring_case(*content_type, "application/octet-stream")) {
        return InvokeArgs(std::move(body));
    }
    if (!starts_with_ignoring_case(*content_type, "text/plain")) {
        return make_error("invalid args for command `" + std::string(command) +
                          "`: unsupported payload type " + std::string(*content_type));
    }
    nlohmann::json value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) {
        return make_error("invalid args for command `" + std::string(command) + "`: the arguments are not JSON");
    }
    return InvokeArgs(std::move(value));
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string unanswered_text(std::string_view command) {
    return "Command " + std::string(command) + " gave no answer";
}

SchemeResponse null_answer(std::string_view allow_origin) {
    static constexpr std::string_view null_text = "null";
    return answer(200, "application/json", allow_origin, Bytes(null_text.begin(), null_text.end()));
}

SchemeResponse bytes_answer(std::string_view allow_origin, Bytes body) {
    return answer(200, "application/octet-stream", allow_origin, std::move(body));
}

SchemeResponse error_answer(std::string_view allow_origin, std::string_view error) {
    return answer(400, "text/plain; charset=utf-8", allow_origin, Bytes(error.begin(), error.end()));
}

}  // namespace platform::gtk
