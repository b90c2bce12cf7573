// A parameterised case's name made from its text: letters and digits kept, every other run one '_'.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

inline std::string TestName(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "empty" : name;
}
