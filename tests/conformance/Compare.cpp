// Compares two result files of the conformance program case by case and prints one line per case:
//   NAME RESULT maxdiff=D tolerance=T [what differed]
// RESULT: pass (within the tolerance), lod (beyond it where the level of detail is approximated: recorded,
// not a failure), known-wine / known-ours (a difference listed in the known-differences file, with the
// side that is wrong), FAIL. Exit code 1 when a case fails.
// Usage: conformance-compare REFERENCE ACTUAL [KNOWN]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One result line without its name. The values stay as text because the kind decides later how
// they are read.
struct Case {
  std::string kind;
  std::string tolerance;
  std::vector<std::string> values;
};

// Fills the cases by name and the names in order of first appearance. When a name occurs twice,
// the later line replaces the earlier one but keeps its place. Returns false only when the file
// cannot be opened.
bool Read(const char* path, std::vector<std::string>& order, std::map<std::string, Case>& cases) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    Case c;
    size_t count = 0;
    fields >> name >> c.kind >> c.tolerance >> count;
    std::string value;
    while (fields >> value) c.values.push_back(value);
    // This must come before the assignment below, which inserts the name and would make the count
    // 1 for every case.
    if (cases.count(name) == 0) order.push_back(name);
    cases[name] = c;
  }
  return true;
}

struct Known {
  std::string side;
  std::string reason;
};

// A line holds the side, the case name and then free text as the reason. A file that cannot be
// opened gives an empty map, just as if no differences were listed.
std::map<std::string, Known> ReadKnown(const char* path) {
  std::map<std::string, Known> known;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Known k;
    std::string name;
    fields >> k.side >> name;
    std::getline(fields, k.reason);
    // For a reason of nothing but spaces the search gives npos, and the erase then empties the
    // string.
    k.reason.erase(0, k.reason.find_first_not_of(' '));
    known[name] = k;
  }
  return known;
}

// An integer, or f and the hexadecimal bits of a float.
double Number(const std::string& text) {
  // For example, f3fc00000 gives 1.5. The bits are copied, not converted, so the float is exactly
  // the one that was written.
  if (!text.empty() && text[0] == 'f') {
    const uint32_t bits = uint32_t(std::strtoul(text.c_str() + 1, nullptr, 16));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  return std::strtod(text.c_str(), nullptr);
}

// The largest difference, and a note on the first value that differs.
double Difference(const Case& a, const Case& b, std::string& note) {
  // Two error lines have the same kind, so they go on to the text comparison at the end and agree
  // when their result codes agree.
  if (a.kind != b.kind || a.values.size() != b.values.size()) {
    note = "kind or count differs: " + a.kind + " " + std::to_string(a.values.size()) + " / " + b.kind + " " +
           std::to_string(b.values.size()) + (b.kind == "error" && !b.values.empty() ? " (" + b.values[0] + ")" : "") +
           (a.kind == "error" && !a.values.empty() ? " (reference " + a.values[0] + ")" : "");
    return 1e9;
  }
  double worst = 0;
  int differing = 0;
  for (size_t i = 0; i < a.values.size(); ++i) {
    double d = 0;
    if (a.kind == "p") {
      // Channels are compared one by one: 804010 against 7F4012 differs by 1, 0 and 2, so d is 2.
      // Subtracting the whole words would let a red step of 1 count as 65536.
      const unsigned long x = std::strtoul(a.values[i].c_str(), nullptr, 16);
      const unsigned long y = std::strtoul(b.values[i].c_str(), nullptr, 16);
      for (int shift : {0, 8, 16}) {
        d = std::max<double>(d, std::abs(int((x >> shift) & 0xFF) - int((y >> shift) & 0xFF)));
      }
    } else if (a.kind == "n") {
      const double x = Number(a.values[i]), y = Number(b.values[i]);
      d = (std::isnan(x) && std::isnan(y)) ? 0 : std::fabs(x - y);
      // A NaN on one side only makes the difference NaN, which neither d > 0 nor std::max would
      // notice, so it becomes a huge difference instead.
      if (std::isnan(d)) d = 1e9;
    } else {
      d = a.values[i] == b.values[i] ? 0 : 1;
    }
    if (d > 0) {
      if (differing == 0) {
        note = "first at " + std::to_string(i);
        // A cell is 16 pixels wide and stored row by row, so index 35 is x 3, y 2.
        if (a.kind == "p") note += " (x " + std::to_string(i % 16) + ", y " + std::to_string(i / 16) + ")";
        note += ": reference " + a.values[i] + ", ours " + b.values[i];
      }
      ++differing;
    }
    worst = std::max(worst, d);
  }
  if (differing > 0) note += "; " + std::to_string(differing) + " of " + std::to_string(a.values.size()) + " differ";
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: conformance-compare REFERENCE ACTUAL [KNOWN]\n");
    return 2;
  }
  std::vector<std::string> order, ignored;
  std::map<std::string, Case> reference, actual;
  if (!Read(argv[1], order, reference) || !Read(argv[2], ignored, actual)) {
    std::fprintf(stderr, "conformance-compare: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  // Cases found only in the actual results go to the end of the list, where they fail as missing
  // from the reference.
  for (const std::string& name : ignored) {
    if (reference.count(name) == 0) order.push_back(name);
  }
  const std::map<std::string, Known> known = argc > 3 ? ReadKnown(argv[3]) : std::map<std::string, Known>();
  int failures = 0;
  std::map<std::string, int> tally;
  for (const std::string& name : order) {
    auto r = reference.find(name), a = actual.find(name);
    std::string result, note;
    double worst = 0;
    // Each name comes from at least one of the two maps, so when the reference lacks it the other
    // iterator is valid.
    std::string tolerance = r != reference.end() ? r->second.tolerance : a->second.tolerance;
    if (r == reference.end() || a == actual.end()) {
      result = "FAIL";
      note = r == reference.end() ? "not in the reference" : "not in our results";
    } else {
      worst = Difference(r->second, a->second, note);
      // The prefix is four characters long, so "lod:1" allows a difference of 1, read from the
      // fifth character on.
      const bool lod = tolerance.rfind("lod:", 0) == 0;
      const double allowed = std::strtod(tolerance.c_str() + (lod ? 4 : 0), nullptr);
      auto k = known.find(name);
      // The order of the tests decides the result: a listed case that now agrees is a pass, and a
      // listed lod case beyond its tolerance is reported as known.
      if (worst <= allowed) {
        result = "pass";
      } else if (k != known.end()) {
        result = "known-" + k->second.side;
        note += " -- " + k->second.reason;
      } else if (lod) {
        result = "lod";
      } else {
        result = "FAIL";
      }
    }
    if (result == "FAIL") ++failures;
    ++tally[result];
    char difference[32];
    std::snprintf(difference, sizeof difference, "%g", worst);
    std::printf("%s %s maxdiff=%s tolerance=%s%s%s\n", name.c_str(), result.c_str(), difference, tolerance.c_str(),
                note.empty() ? "" : " ", note.c_str());
  }
  // The tally is a sorted map, so the results are printed in the same order on every run, and
  // results that did not occur are left out.
  std::printf("cases=%zu", order.size());
  for (const auto& entry : tally) std::printf(" %s=%d", entry.first.c_str(), entry.second);
  std::printf("\n");
  return failures > 0 ? 1 : 0;
}
