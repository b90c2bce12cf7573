// Parsing of mesh recipes.
#include "Recipe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ToolCli.h"

namespace meshbuild {

// Splits recipe text into commands, then turns their arguments into checked numbers on request.
// LoadRecipe leaves values as text; the typed readers of Arguments all end in Numbers, which does
// the parsing and words the errors. A failure returns false with error set, and the line number
// stored with a command lets a late error still point at its place in the recipe.
bool LoadRecipe(const std::string& path, Recipe& recipe, std::string& error) {
  std::string contents;
  if (!toolcli::ReadFile(path, toolcli::kTextLimit, contents, error)) {
    error = toolcli::FileErrorText(path, error);
    return false;
  }
  std::istringstream file(contents);
  recipe.path = path;
  // When a later line is malformed, the commands before it stay in recipe, so use the result only
  // after true.
  recipe.commands.clear();
  std::string text;
  int lineNumber = 0;
  while (std::getline(file, text)) {
    ++lineNumber;
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    Command command;
    command.line = lineNumber;
    // Blank and comment-only lines make no command but were counted above, so reported line
    // numbers stay right.
    if (!(words >> command.name)) continue;
    std::string word;
    while (words >> word) {
      // The first '=' splits the word: a=b=c gives key a and value b=c.
      const std::size_t equals = word.find('=');
      if (equals == std::string::npos || equals == 0 || equals + 1 == word.size()) {
        error = toolcli::FileErrorText(path, "expected key=value, got '" + word + "'", lineNumber);
        return false;
      }
      const std::string key = word.substr(0, equals);
      if (command.arguments.count(key) != 0) {
        error = toolcli::FileErrorText(path, "'" + key + "' given twice", lineNumber);
        return false;
      }
      command.arguments[key] = word.substr(equals + 1);
    }
    recipe.commands.push_back(std::move(command));
  }
  return true;
}

std::string Arguments::Where() const {
  return toolcli::FileErrorText(recipe_.path, command_.name + ": ", command_.line);
}

static bool ParseFloat(const std::string& text, float& value) {
  if (text.empty()) return false;
  // strtod reports overflow through errno and does not clear it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  // A finite double such as 1e300 does not fit a float, hence the second check after narrowing.
  value = static_cast<float>(parsed);
  return std::isfinite(value);
}

bool Arguments::Numbers(const std::string& key, int count, float* values, std::string& error) const {
  const auto found = command_.arguments.find(key);
  if (found == command_.arguments.end()) {
    error = Where() + "missing " + key + "=";
    return false;
  }
  std::vector<std::string> parts;
  std::string part;
  std::istringstream list(found->second);
  while (std::getline(list, part, ',')) parts.push_back(part);
  // An empty item still counts: 1,,2 makes three parts, and ParseFloat then refuses the middle
  // one.
  if (static_cast<int>(parts.size()) != count) {
    error = Where() + key + " needs " + std::to_string(count) + " number(s), got '" + found->second + "'";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // Values are written as they parse, so a failure can leave the earlier entries of the array
    // overwritten.
    if (!ParseFloat(parts[static_cast<std::size_t>(i)], values[i])) {
      error = Where() + key + ": '" + parts[static_cast<std::size_t>(i)] + "' is not a number";
      return false;
    }
  }
  return true;
}

bool Arguments::NumbersOr(const std::string& key, int count, const float* fallback, float* values,
                          std::string& error) const {
  // The fallback is for an absent key; a malformed value that is present remains an error.
  if (!Has(key)) {
    std::copy(fallback, fallback + count, values);
    return true;
  }
  return Numbers(key, count, values, error);
}

bool Arguments::Number(const std::string& key, float& value, std::string& error) const {
  return Numbers(key, 1, &value, error);
}

bool Arguments::NumberOr(const std::string& key, float fallback, float& value, std::string& error) const {
  return NumbersOr(key, 1, &fallback, &value, error);
}

bool Arguments::Integer(const std::string& key, int& value, std::string& error) const {
  float number = 0.0f;
  if (!Number(key, number, error)) return false;
  // Floats hold whole numbers of this size exactly, so neither the floor test nor the cast loses
  // anything.
  if (number != std::floor(number) || number < 0.0f || number > 100000.0f) {
    error = Where() + key + " must be a whole number from 0 to 100000";
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

bool Arguments::OnlyKeys(const std::vector<std::string>& keys, std::string& error) const {
  for (const auto& [key, value] : command_.arguments) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      error = Where() + "unknown argument '" + key + "'";
      return false;
    }
  }
  return true;
}

}  // namespace meshbuild
