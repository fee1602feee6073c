// Numbers in machine descriptions: a JSON number, or a text in C notation ("0x2B1D", "017").
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sim {

inline std::optional<uint64_t> JsonNumber(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  if (*end != 0 || errno == ERANGE) return std::nullopt;
  return n;
}

// A command-line number in the same notation, at most `max`.
inline bool NumberArgument(const char* text, unsigned long max, unsigned long& out) {
  std::optional<uint64_t> n = JsonNumber(text);
  if (!n || *n > max) return false;
  out = static_cast<unsigned long>(*n);
  return true;
}

}  // namespace sim
