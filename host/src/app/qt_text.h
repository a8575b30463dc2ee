#pragma once

#include <QString>

#include <string_view>

namespace kavro {

// The context's UTF-8 texts as Qt strings.
inline QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kavro
