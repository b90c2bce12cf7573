// Mesh recipes: line-based text, one command per line with key=value arguments.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace meshbuild {

struct Command {
  std::string name;
  std::map<std::string, std::string> arguments;
  int line = 0;
};

struct Recipe {
  std::string path;
  std::vector<Command> commands;
};

bool LoadRecipe(const std::string& path, Recipe& recipe, std::string& error);

// Typed argument reads; each reports "file(line): error: ..." on a missing or malformed value.
class Arguments {
 public:
  Arguments(const Recipe& recipe, const Command& command) : recipe_(recipe), command_(command) {}
  bool Has(const std::string& key) const { return command_.arguments.count(key) != 0; }
  bool Number(const std::string& key, float& value, std::string& error) const;
  bool NumberOr(const std::string& key, float fallback, float& value, std::string& error) const;
  bool Integer(const std::string& key, int& value, std::string& error) const;
  // A comma-separated list of exactly count numbers.
  bool Numbers(const std::string& key, int count, float* values, std::string& error) const;
  bool NumbersOr(const std::string& key, int count, const float* fallback, float* values, std::string& error) const;
  // Error for unknown keys, so a typo in a recipe is not silently ignored.
  bool OnlyKeys(const std::vector<std::string>& keys, std::string& error) const;
  std::string Where() const;

 private:
  const Recipe& recipe_;
  const Command& command_;
};

}  // namespace meshbuild
