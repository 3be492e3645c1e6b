// Looks through the desktop's accessibility tree, as a screen reader would,
// for an object whose name or text holds argv[1]. Exit status 0 when found,
// 1 when not, 2 on a usage error; what it found goes to stdout.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Deep enough for a window, its web view and a page's few elements.
constexpr int kMaxDepth = 40;

std::string owned(gchar* text) {
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

bool holds(AtspiAccessible* node, const char* wanted, int depth) {
  if (node == nullptr || depth > kMaxDepth) return false;
  const std::string name = owned(atspi_accessible_get_name(node, nullptr));
  const std::string role = owned(atspi_accessible_get_role_name(node, nullptr));
  std::string text;
  if (AtspiText* content = atspi_accessible_get_text_iface(node)) {
    text = owned(atspi_text_get_text(content, 0, -1, nullptr));
    g_object_unref(content);
  }
  if (name.find(wanted) != std::string::npos || text.find(wanted) != std::string::npos) {
    std::printf("found in a %s named \"%s\"\n", role.c_str(), name.c_str());
    return true;
  }
  const int children = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    const bool found = holds(child, wanted, depth + 1);
    if (child != nullptr) g_object_unref(child);
    if (found) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TEXT\n", argv[0]);
    return 2;
  }
  if (atspi_init() < 0) {
    std::fprintf(stderr, "no accessibility bus\n");
    return 1;
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  const bool found = holds(desktop, argv[1], 0);
  if (desktop != nullptr) g_object_unref(desktop);
  if (!found) std::printf("\"%s\" is nowhere in the tree\n", argv[1]);
  return found ? 0 : 1;
}
