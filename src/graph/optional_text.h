// An optional text one pointer wide. A reference carries four optional texts
// and most references carry none of them (`foo(x)` has no import path, no
// alias, no qualifier): as std::optional<std::string> they took 160 bytes of
// every reference, as OptionalText 32. Reads, writes and compares like
// std::optional<std::string>, so code written for one works with the other.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace srcmesh {

// Holds the text in a heap string behind a unique_ptr, so a null pointer means absent and a
// present empty string is still a value, distinct from absent.
class OptionalText {
 public:
  OptionalText() noexcept = default;
  OptionalText(std::nullopt_t) noexcept {}
  OptionalText(std::string text) : p_(std::make_unique<std::string>(std::move(text))) {}
  OptionalText(const char* text) : p_(std::make_unique<std::string>(text)) {}
  // Explicit, unlike the std::string and const char* constructors, so a string_view becomes an
  // OptionalText only when named.
  explicit OptionalText(std::string_view text) : p_(std::make_unique<std::string>(text)) {}
  OptionalText(const std::optional<std::string>& o) {
    if (o) p_ = std::make_unique<std::string>(*o);
  }
  OptionalText(std::optional<std::string>&& o) {
    if (o) p_ = std::make_unique<std::string>(std::move(*o));
  }
  // A copy allocates a fresh string, so the two values never share storage; a move only transfers
  // the pointer and leaves the source absent.
  OptionalText(const OptionalText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  OptionalText& operator=(std::string text) { return set(std::move(text)); }
  OptionalText& operator=(const char* text) { return set(text); }
  OptionalText& operator=(std::string_view text) { return set(text); }
  OptionalText& operator=(const std::optional<std::string>& o) {
    if (o) return set(*o);
    p_.reset();
    return *this;
  }
  OptionalText& operator=(std::optional<std::string>&& o) {
    if (o) return set(std::move(*o));
    p_.reset();
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // As with std::optional, dereferencing an absent value is undefined, while value() throws
  // bad_optional_access instead.
  const std::string& operator*() const { return *p_; }
  std::string& operator*() { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  std::string* operator->() { return p_.get(); }
  const std::string& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  std::string& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  std::string value_or(U&& fallback) const {
    // Returns a std::string by value in both cases, built from the fallback when absent.
    return p_ ? *p_ : std::string(std::forward<U>(fallback));
  }
  void reset() noexcept { p_.reset(); }
  template <class... Args>
  std::string& emplace(Args&&... args) {
    p_ = std::make_unique<std::string>(std::forward<Args>(args)...);
    return *p_;
  }

  // Implicit conversions back to std::optional<std::string>; the rvalue form moves the text out
  // instead of copying it.
  operator std::optional<std::string>() const& {
    return p_ ? std::optional<std::string>(*p_) : std::nullopt;
  }
  operator std::optional<std::string>() && {
    return p_ ? std::optional<std::string>(std::move(*p_)) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    // Two absent values are equal, and absent never equals present, whatever the present text is.
    return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.p_; }
  // Comparing with plain text is false whenever the value is absent.
  friend bool operator==(const OptionalText& a, std::string_view b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.p_ ? b && *a.p_ == *b : !b;
  }
  // Absent first, then by text, as std::optional orders.
  friend std::strong_ordering operator<=>(const OptionalText& a, const OptionalText& b) {
    // When either side is absent, comparing the has_value flags puts absent before any text and
    // makes two absent values equal; otherwise the texts decide.
    if (!a.p_ || !b.p_) return a.has_value() <=> b.has_value();
    return *a.p_ <=> *b.p_;
  }

 private:
  // Shared by the text assignments: the argument is forwarded, so an rvalue std::string is moved
  // rather than copied.
  template <class T>
  OptionalText& set(T&& text) {
    if (p_) *p_ = std::forward<T>(text);  // keeps the allocation
    else p_ = std::make_unique<std::string>(std::forward<T>(text));
    return *this;
  }

  // Null exactly when absent; every member above reads a null pointer as no value.
  std::unique_ptr<std::string> p_;
};

}  // namespace srcmesh
