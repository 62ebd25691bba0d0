#pragma once
// The product's updater: the release manifest over https, SemVer ordering,
// minisign-signed packages, installation by swapping the install tree.
#include <cstddef>
#include <memory>

#include "platform/updater.hpp"

namespace platform::updater {

// Bounds on what the feed may send: a manifest is a few lines, a package the
// whole install tree.
inline constexpr std::size_t max_manifest_bytes = 1 << 20;
inline constexpr std::size_t max_package_bytes = std::size_t{1} << 30;

// Installation replaces the install tree of the running program.
std::unique_ptr<UpdaterBuilder> make_updater_builder(UpdaterSettings settings);

// For an application that registered no updater: every build fails.
std::unique_ptr<UpdaterBuilder> make_absent_updater_builder();

}  // namespace platform::updater
