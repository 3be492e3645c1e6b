/*
 * Builds the shell's access policy from fixed per-plug-in command lists. For every plug-in and
 * command pair, it compiles a list of grants and files it under the key
 * "plugin:<plugin>|<command>". The remote patterns come from the build's site host, whose domain
 * is approximated by site_domain, which also feeds own_site_hosts. make_grant is the only place
 * patterns are compiled, so one bad pattern aborts building the whole policy.
 */
#include "description/policy.h"

#include <span>
#include <stdexcept>
#include <utility>

#include "description/site.h"

namespace morvane::description {

namespace {

// Command names per plug-in. Each array becomes one span in kAllowed, and every name in it turns
// into one policy key, so adding a name here grants that command.
constexpr std::string_view kAppCommands[] = {"app_hide",          "app_show",
                                             "bundle_type",       "default_window_icon",
                                             "identifier",        "name",
                                             "register_listener", "remove_listener",
                                             "set_app_theme",     "supports_multiple_windows",
                                             "vessa_version",     "version"};
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuCommands[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};
constexpr std::string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "get_all_webviews",
                                                 "internal_toggle_devtools",
                                                 "print",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_position",
                                                 "webview_size"};
constexpr std::string_view kWindowCommands[] = {"activity_name",
                                                "available_monitors",
                                                "center",
                                                "close",
                                                "create",
                                                "current_monitor",
                                                "cursor_position",
                                                "destroy",
                                                "get_all_windows",
                                                "hide",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "maximize",
                                                "minimize",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "scale_factor",
                                                "scene_identifier",
                                                "set_always_on_top",
                                                "set_closable",
                                                "set_focus",
                                                "set_icon",
                                                "set_maximizable",
                                                "set_minimizable",
                                                "set_resizable",
                                                "set_size",
                                                "set_title",
                                                "show",
                                                "start_dragging",
                                                "theme",
                                                "title",
                                                "toggle_maximize",
                                                "unmaximize",
                                                "unminimize"};

// Pairs a plug-in name with a non-owning view of its command array. The arrays are static, so the
// views stay valid for the program's life.
struct PluginCommands {
  std::string_view plugin;
  std::span<const std::string_view> commands;
};

// Commands of these plug-ins that are not listed here, and every command of
// any other plug-in (the store's among them), are refused.
constexpr PluginCommands kAllowed[] = {
    {"app", kAppCommands},   {"event", kEventCommands},     {"image", kImageCommands},
    {"menu", kMenuCommands}, {"path", kPathCommands},       {"resources", kResourcesCommands},
    {"tray", kTrayCommands}, {"webview", kWebviewCommands}, {"window", kWindowCommands},
};

// The site's registrable part, approximated by dropping the leftmost label
// of a host that has more than two ("app.example.com" -> "example.com").
std::string_view site_domain(std::string_view host) {
  // Examples: "localhost" has no dot and comes back whole, and "example.com" has one dot and also
  // comes back whole. "app.example.com" loses "app.", while "a.b.example.com" keeps
  // "b.example.com", because only the leftmost label is ever dropped.
  const auto first_dot = host.find('.');
  if (first_dot == std::string_view::npos) return host;
  // Searching from just past the first dot decides whether a second dot exists.
  if (host.find('.', first_dot + 1) == std::string_view::npos) return host;
  return host.substr(first_dot + 1);
}

// A null pattern yields a local-only grant with no remote part. Otherwise the pattern is compiled
// on the spot, and a compile failure throws with the compiler's message prefixed by "access
// policy: ".
vessa::AccessPolicy::Grant make_grant(bool local, const std::string* pattern) {
  vessa::AccessPolicy::Grant grant;
  grant.local = local;
  if (pattern != nullptr) {
    auto compiled = vessa::UrlPattern::compile(*pattern);
    if (!compiled) throw std::runtime_error("access policy: " + compiled.error());
    grant.remote = std::move(*compiled);
  }
  // Every grant is tied to the window labelled "main", the label main_window_config gives the
  // single window.
  grant.windows = {"main"};
  return grant;
}

}  // namespace

std::vector<std::string> remote_page_patterns(std::string_view site_host) {
  const std::string domain(site_domain(site_host));
  return {
      "https://*",
      "file://*",
      "http://*",
      "asset://localhost/*",
      "https://www." + domain + "/*",
      "https://static." + domain + "/*",
      "https://api." + domain + "/*",
  };
}

std::vector<std::string> own_site_hosts(std::string_view site_host) {
  std::vector<std::string> hosts{std::string(site_host)};
  const std::string www = "www." + std::string(site_domain(site_host));
  if (www != site_host) hosts.push_back(www);
  return hosts;
}

vessa::AccessPolicy build_access_policy() {
  // Patterns are computed once and shared by every command's grant list.
  const std::vector<std::string> patterns = remote_page_patterns(MORVANE_SITE_HOST);
  vessa::AccessPolicy policy;
  // Command names repeat across plug-ins ("new", "set_icon", "close"), but the plug-in prefix in
  // each key keeps them distinct.
  for (const PluginCommands& group : kAllowed) {
    for (std::string_view command : group.commands) {
      // Each grant owns its compiled pattern; they are compiled here once
      // and never again while the program runs.
      std::vector<vessa::AccessPolicy::Grant> grants;
      // One local grant plus one per pattern, so each command gets eight grants, with the local
      // one first.
      grants.reserve(patterns.size() + 1);
      grants.push_back(make_grant(true, nullptr));
      for (const std::string& pattern : patterns) grants.push_back(make_grant(false, &pattern));
      std::string identifier = "plugin:";
      // Keys take the form "plugin:window|set_title", built from the group's plug-in name and the
      // command name.
      identifier.append(group.plugin).append("|").append(command);
      // The key and its grant list are moved into the policy and not used again in this iteration.
      policy.allowed.emplace(std::move(identifier), std::move(grants));
    }
  }
  // Set to false because the loop above lists only plug-in commands, none of the application's
  // own.
  policy.app_commands_listed = false;
  return policy;
}

}  // namespace morvane::description
