// Windows and web views as the rest of the shell sees them: the checks and
// bookkeeping every backend would need, in front of the platform's window.
#include "vessa/window.h"

#include "vessa/backend.h"
#include "vessa/utf8.h"

namespace vessa {

namespace {

// Shared error for any operation on a closed window or web view.
Error closed(const std::string& what, const std::string& label) {
  return fail(what + " \"" + label + "\" is closed");
}

}  // namespace

std::string window_title(std::string_view title) {
  // Cuts to kMaxWindowTitleChars characters, counting each invalid byte as one character.
  return std::string(utf8_prefix(title, kMaxWindowTitleChars));
}

std::string WebView::url() const {
  // Empty once the view is closed, without asking the native view.
  return open_ ? native_.url() : std::string();
}

Result<void> WebView::load_url(std::string_view url, Requester by) {
  if (!open_) return closed("web view", label_);
  // permit_load decides whether the load may happen; the URL it returns, not the one given, is
  // what gets loaded.
  auto permitted = permit_load(url, by);
  if (!permitted) return fail(permitted.error());
  // The flag is set only when the requester is local and no remote call is being served.
  native_.load(*permitted, by.local && !CallerScope::serving_remote_call());
  return {};
}

void WebView::evaluate(const std::string& script,
                       std::function<void(Result<nlohmann::json>)> done) {
  if (!open_) {
    // done may be empty; when set it is called right away with the closed error.
    if (done) done(closed("web view", label_));
    return;
  }
  native_.evaluate(script, std::move(done));
}

bool WebView::has_user_activation() const {
  // Both activation calls answer false after close without reaching the native view.
  return open_ && native_.has_user_activation();
}

bool WebView::consume_user_activation() {
  return open_ && native_.consume_user_activation();
}

Window::Window(std::string label, std::unique_ptr<NativeWindow> native, Opener opener)
    : label_(std::move(label)),
      opener_(opener),
      native_(std::move(native)),
      webview_(std::make_unique<WebView>(label_, native_->webview())) {}

Window::~Window() = default;

bool Window::is_open() const {
  // Asks the native window, while a WebView relies on its own open_ flag set by the Destroyed
  // event.
  return native_->is_open();
}

void Window::on_event(std::function<void(const WindowEvent&)> handler) {
  handlers_.push_back(std::move(handler));
}

void Window::emit(const WindowEvent& event) {
  // The web view is marked closed before any handler runs, so handlers already see it closed.
  if (std::holds_alternative<window_event::Destroyed>(event)) webview_->open_ = false;
  // A handler may add handlers; iterate over a stable count.
  const std::size_t count = handlers_.size();
  // Indexing rather than iterators stays valid if push_back reallocates; handlers added here first
  // see the next event.
  for (std::size_t i = 0; i < count; ++i) handlers_[i](event);
}

// Each operation fails the same way once the native window is gone.
#define VESSA_REQUIRE_OPEN() \
  if (!native_->is_open()) return closed("window", label_)

Result<void> Window::show() {
  VESSA_REQUIRE_OPEN();
  native_->show();
  return {};
}

Result<void> Window::hide() {
  VESSA_REQUIRE_OPEN();
  native_->hide();
  return {};
}

Result<void> Window::set_focus() {
  VESSA_REQUIRE_OPEN();
  native_->set_focus();
  return {};
}

Result<void> Window::center() {
  VESSA_REQUIRE_OPEN();
  // center and start_dragging pass on the native result; the other setters succeed whenever the
  // window is open.
  return native_->center();
}

Result<void> Window::close() {
  VESSA_REQUIRE_OPEN();
  native_->close();
  return {};
}

Result<void> Window::set_title(const std::string& title) {
  VESSA_REQUIRE_OPEN();
  // The prefix is joined before truncation, so it counts toward the title limit.
  native_->set_title(window_title(title_prefix_ + title));
  return {};
}

Result<std::string> Window::title() const {
  VESSA_REQUIRE_OPEN();
  return native_->title();
}

Result<void> Window::set_position(PhysicalPosition position) {
  VESSA_REQUIRE_OPEN();
  native_->set_position(position);
  return {};
}

Result<void> Window::set_size(PhysicalSize size) {
  VESSA_REQUIRE_OPEN();
  native_->set_size(size);
  return {};
}

Result<void> Window::set_fullscreen(bool fullscreen) {
  VESSA_REQUIRE_OPEN();
  native_->set_fullscreen(fullscreen);
  return {};
}

Result<void> Window::maximize() {
  VESSA_REQUIRE_OPEN();
  native_->maximize();
  return {};
}

Result<void> Window::unmaximize() {
  VESSA_REQUIRE_OPEN();
  native_->unmaximize();
  return {};
}

Result<void> Window::minimize() {
  VESSA_REQUIRE_OPEN();
  native_->minimize();
  return {};
}

Result<void> Window::unminimize() {
  VESSA_REQUIRE_OPEN();
  native_->unminimize();
  return {};
}

Result<void> Window::start_dragging() {
  VESSA_REQUIRE_OPEN();
  return native_->start_dragging();
}

Result<PhysicalPosition> Window::outer_position() const {
  VESSA_REQUIRE_OPEN();
  return native_->outer_position();
}

Result<PhysicalSize> Window::inner_size() const {
  VESSA_REQUIRE_OPEN();
  return native_->inner_size();
}

Result<PhysicalSize> Window::outer_size() const {
  VESSA_REQUIRE_OPEN();
  return native_->outer_size();
}

Result<double> Window::scale_factor() const {
  VESSA_REQUIRE_OPEN();
  return native_->scale_factor();
}

Result<bool> Window::is_maximized() const {
  VESSA_REQUIRE_OPEN();
  return native_->is_maximized();
}

Result<bool> Window::is_minimized() const {
  VESSA_REQUIRE_OPEN();
  return native_->is_minimized();
}

Result<bool> Window::is_fullscreen() const {
  VESSA_REQUIRE_OPEN();
  return native_->is_fullscreen();
}

Result<bool> Window::is_visible() const {
  VESSA_REQUIRE_OPEN();
  return native_->is_visible();
}

Result<bool> Window::is_focused() const {
  VESSA_REQUIRE_OPEN();
  return native_->is_focused();
}

#undef VESSA_REQUIRE_OPEN

}  // namespace vessa
