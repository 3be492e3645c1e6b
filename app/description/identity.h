/*
 * Names and identifiers kept as compile-time constants, shared by the configuration, the package
 * description and the single-instance claim.
 */
#pragma once

#include <string_view>

namespace morvane::description {

inline constexpr std::string_view kProductName = "Morvane";
inline constexpr std::string_view kVersion = "1.0.7";
inline constexpr std::string_view kIdentifier = "com.quorvex.tessel.desktop";
inline constexpr std::string_view kPackageName = "velkandrist";
inline constexpr std::string_view kPublisher = "Quorvex";

}  // namespace morvane::description
