#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::store {

// SQL text fixed at compile time. The constructor only accepts a constant character array, so SQL can never
// be assembled from values at run time: every value goes in as a bound parameter.
class Sql {
 public:
  template <std::size_t N>
  consteval Sql(const char (&text)[N])  // NOLINT(google-explicit-constructor): literals convert on purpose
      : text_(text, std::char_traits<char>::length(text)) {
    // Reading the characters here makes a run-time filled buffer a compile error.
    if (text[N - 1] != '\0') throw "SQL text must be a string literal";
  }

  constexpr std::string_view text() const { return text_; }
  // NUL-terminated: the text always comes from a string literal.
  constexpr const char* c_str() const { return text_.data(); }

 private:
  std::string_view text_;
};

}  // namespace kavro::store
