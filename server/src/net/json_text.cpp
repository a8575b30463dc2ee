#include "net/json_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace kavro::net {
namespace {

// Counts brackets outside strings; cheaper than a parser callback and stops at the first excess.
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a byte of a string needs: 0 goes out as it is, 1 starts a multi-byte sequence to check,
// anything else is the letter of its two-character escape ('u': \u00XX).
constexpr std::array<char, 256> kByteClass = [] {
  std::array<char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = 'u';
  classes['\b'] = 'b';
  classes['\t'] = 't';
  classes['\n'] = 'n';
  classes['\f'] = 'f';
  classes['\r'] = 'r';
  classes['"'] = '"';
  classes['\\'] = '\\';
  for (int c = 0x80; c < 0x100; ++c) classes[c] = 1;
  return classes;
}();

// As nlohmann's serializer writes a string with ensure_ascii off and invalid UTF-8 replaced:
// control characters, quotes and backslashes escaped, a broken sequence one U+FFFD (its bytes
// that were valid so far go with it, the byte that broke it starts the next one).
void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char kind = kByteClass[static_cast<unsigned char>(s[i])];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 1) {
      std::size_t valid = 0;
      if (const auto length = base::utf8_sequence(s, i, valid)) {
        i += length;
        continue;
      }
      out.append(s.data() + run, i - run);
      out.append(kReplacement);
      i += valid;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (kind == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      const char escape[] = {'\\', kind};
      out.append(escape, sizeof escape);
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <class Number>
void write_integer(std::string& out, Number number) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, number).ptr;
  out.append(text, end);
}

void write_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out.append("null");
      return;
    case Type::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Type::number_integer:
      return write_integer(out, value.get<std::int64_t>());
    case Type::number_unsigned:
      return write_integer(out, value.get<std::uint64_t>());
    case Type::string:
      return write_string(out, value.get_ref<const std::string&>());
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!std::exchange(first, false)) out.push_back(',');
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Type::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!std::exchange(first, false)) out.push_back(',');
        write_string(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case Type::number_float:
    case Type::binary:
    case Type::discarded:
      // Rare on our paths, and nlohmann's own forms (its shortest float digits) are the reference.
      out.append(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
  }
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

void append_json(std::string& out, const nlohmann::json& value) { write_value(out, value); }

std::string dump_json(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace kavro::net
