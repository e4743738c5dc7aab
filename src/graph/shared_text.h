// An immutable text whose copies share one allocation. Every occurrence names
// its file, and a file has thousands of occurrences: as std::string each one
// allocated and copied the path, as SharedText a copy is a reference count.
// Reads and compares like the text it holds.
#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace srcmesh {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text)
      : p_(text.empty() ? nullptr : std::make_shared<const std::string>(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  std::string_view view() const noexcept { return p_ ? std::string_view(*p_) : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return view().data(); }
  size_t size() const noexcept { return p_ ? p_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // True when both hold the very same allocation (equal texts, cheaply).
  bool same_as(const SharedText& o) const noexcept { return p_ == o.p_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.p_ == b.p_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  std::shared_ptr<const std::string> p_;
};

}  // namespace srcmesh
