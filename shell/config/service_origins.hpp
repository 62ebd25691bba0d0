#pragma once
// The service origins of the build: "https://" and a host, compared byte for
// byte with parsed URLs' origins by the navigation fence and turned into the
// grants' page patterns. They live in a library of their own
// (morvane_service_origins) so that the end-to-end program can link loopback
// origins in their place; the product always links the configured ones.
namespace shell::build_settings {
extern const char* const eu_origin;
extern const char* const us_origin;
extern const char* const stage_origin;
extern const char* const sign_in_origin;
}  // namespace shell::build_settings
