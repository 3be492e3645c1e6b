#include "vessa/load_rule.h"

#include <algorithm>
#include <array>

#include "vessa/access_policy.h"

namespace vessa {

namespace {

thread_local int remote_calls_served = 0;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scheme in lower case, or empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
  if (url.empty() || !is_ascii_alpha(url.front())) return {};
  std::string scheme;
  for (char c : url) {
    if (c == ':') return scheme;
    const bool allowed =
        is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return {};
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return {};
}

}  // namespace

CallerScope::CallerScope(bool local_caller) : remote_(!local_caller) {
  if (remote_) ++remote_calls_served;
}

CallerScope::~CallerScope() {
  if (remote_) --remote_calls_served;
}

bool CallerScope::serving_remote_call() {
  return remote_calls_served > 0;
}

std::string normalize_address(std::string_view address) {
  std::string text;
  text.reserve(address.size());
  for (char c : address) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  const auto is_trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto first = std::ranges::find_if_not(text, is_trimmed);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_trimmed).base();
  text = first < last ? std::string(first, last) : std::string();
  if (!scheme_of(text).empty()) return text;
  // Like a window's start page, an address without a scheme names a page of
  // the application.
  const std::string_view path = text;
  return std::string(kAppAddress) + (path.starts_with('/') ? "" : "/") + text;
}

bool is_local_address(std::string_view address) {
  return is_local_origin(normalize_address(address));
}

std::string load_refusal(std::string_view scheme) {
  return "remote pages may not open " + std::string(scheme) + ": addresses";
}

Result<std::string> permit_load(std::string_view address, Requester by) {
  std::string url = normalize_address(address);
  if (by.local && !CallerScope::serving_remote_call()) return url;
  const std::string scheme = scheme_of(url);
  // The application address is tested on its own: a build may serve it
  // under a scheme that is not one of the shell's own.
  if (is_local_origin(url)) return fail(load_refusal(scheme));
  constexpr std::array<std::string_view, 2> kWebSchemes = {"http", "https"};
  if (std::ranges::find(kWebSchemes, scheme) != kWebSchemes.end()) return url;
  if (url == "about:blank") return url;
  return fail(load_refusal(scheme));
}

}  // namespace vessa
