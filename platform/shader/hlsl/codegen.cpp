#include "shader/hlsl/codegen.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "shader/hlsl/optimize.h"

namespace platform::shader::hlsl {
namespace {

constexpr const char kComponents[] = "xyzw";

bool IsInstruction(Op op) { return op != Op::Input && op != Op::Uniform && op != Op::Literal; }
// Values with a register of their own (a Var's is written by Assigns).
bool HasHome(Op op) { return IsInstruction(op) && op != Op::TexKill && op != Op::Assign && !IsFlowControl(op); }
bool IsComponentwise(Op op) {
  switch (op) {
    case Op::Mov: case Op::Add: case Op::Mul: case Op::Mad: case Op::Min: case Op::Max: case Op::Frc:
    case Op::Abs: case Op::Lrp: case Op::Cmp: case Op::Slt: case Op::Sge: case Op::Construct: case Op::Dsx: case Op::Dsy:
      return true;
    default:
      return false;
  }
}

const char* Mnemonic(Op op) {
  switch (op) {
    case Op::Mov: case Op::Construct: return "mov";
    case Op::Add: return "add";
    case Op::Mul: return "mul";
    case Op::Mad: return "mad";
    case Op::Dp2Add: return "dp2add";
    case Op::Dp3: return "dp3";
    case Op::Dp4: return "dp4";
    case Op::Min: return "min";
    case Op::Max: return "max";
    case Op::Rcp: return "rcp";
    case Op::Rsq: return "rsq";
    case Op::Exp: return "exp";
    case Op::Log: return "log";
    case Op::Pow: return "pow";
    case Op::Frc: return "frc";
    case Op::Abs: return "abs";
    case Op::Nrm: return "nrm";
    case Op::Lrp: return "lrp";
    case Op::Cmp: return "cmp";
    case Op::Slt: return "slt";
    case Op::Sge: return "sge";
    case Op::Tex: return "texld";
    case Op::SinCos: return "sincos";
    case Op::Dsx: return "dsx";
    case Op::Dsy: return "dsy";
    default: return "?";
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string FloatText(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

// A register that a value or a group of values lives in.
struct Home {
  int slot = -1;        // index into slots
  uint8_t map[4] = {0, 1, 2, 3};  // value component -> register component
};

struct Slot {
  std::string output;  // an output register's name; empty: a temporary
  int start = 1 << 30, end = -1;
  int physical = -1;
};

class Generator {
 public:
  Generator(const LoweredShader& shader, const Target& target)
      : shader_(shader), target_(target), program_(shader.program) {}

  Generated Run() {
    live_ = Live(program_);
    if (target_.pixel && target_.major < 3) DependentReads();
    Regions();
    CountUses();
    PlaceHomes();
    Allocate();
    PlaceLiterals();
    Emit();
    return generated_;
  }

 private:
  const Value& V(int i) const { return program_.values[static_cast<size_t>(i)]; }

  // ps_2_0 samples with coordinates that depend on earlier samples up to third order: a read from a t# register
  // is of order 0, one from a computed register of order 1 at least, and one whose coordinates depend on a read of
  // order n is of order n + 1.
  void DependentReads() {
    std::vector<int> depends(program_.values.size(), -1);  // the highest order of a read a value depends on
    for (size_t i = 0; i < program_.values.size(); ++i) {
      const Value& v = program_.values[i];
      if (!live_[i]) continue;
      int highest = -1;
      for (const Operand& o : v.sources) highest = std::max(highest, depends[static_cast<size_t>(o.value)]);
      if (v.op != Op::Tex) {
        depends[i] = highest;
        continue;
      }
      const int order = V(v.sources[0].value).op == Op::Input ? 0 : std::max(1, highest + 1);
      if (order > 3) {
        Fail(v.where, "this texture read is a dependent read of order " + std::to_string(order) +
                          "; ps_2_0 allows 4 levels of reads (up to third order)");
      }
      depends[i] = order;
    }
  }

  // The block of flow control each value sits in (0: none), and the loops' extents.
  void Regions() {
    region_.assign(program_.values.size(), 0);
    std::vector<int> open{0}, loopStarts;
    int next = 0;
    for (size_t i = 0; i < program_.values.size(); ++i) {
      const Op op = program_.values[i].op;
      if (op == Op::Else || op == Op::EndIf || op == Op::EndRep) open.pop_back();
      if (op == Op::EndRep) {
        loops_.push_back({loopStarts.back(), static_cast<int>(i)});
        loopStarts.pop_back();
      }
      region_[i] = open.back();
      if (op == Op::If || op == Op::Else || op == Op::Rep) open.push_back(++next);
      if (op == Op::Rep) loopStarts.push_back(static_cast<int>(i));
    }
  }

  void CountUses() {
    uses_.assign(program_.values.size(), 0);
    readers_.assign(program_.values.size(), {});
    for (size_t i = 0; i < program_.values.size(); ++i) {
      if (!live_[i]) continue;
      for (const Operand& o : program_.values[i].sources) {
        ++uses_[static_cast<size_t>(o.value)];
        readers_[static_cast<size_t>(o.value)].push_back(static_cast<int>(i));
      }
    }
    for (size_t k = 0; k < program_.outputs.size(); ++k) {
      const int value = program_.outputs[k].operand.value;
      ++uses_[static_cast<size_t>(value)];
      readers_[static_cast<size_t>(value)].push_back(static_cast<int>(program_.values.size() + k));
    }
  }

  std::string OutputRegister(const OutputStore& o, size_t index) const {
    const Semantic& s = o.semantic;
    if (target_.pixel) return s.name == "DEPTH" ? "oDepth" : "oC" + std::to_string(s.index);
    if (target_.major >= 3) return "o" + std::to_string(index);
    if (s.name == "POSITION") return "oPos";
    if (s.name == "COLOR") return "oD" + std::to_string(s.index);
    if (s.name == "TEXCOORD") return "oT" + std::to_string(s.index);
    if (s.name == "FOG") return "oFog";
    return "oPts";
  }

  int NewSlot(const std::string& output = {}) {
    Slot slot;
    slot.output = output;
    slots_.push_back(slot);
    return static_cast<int>(slots_.size()) - 1;
  }

  // Whether a value may be made straight into a register with its components at `map`.
  bool CanRemap(const Value& v, const uint8_t* map, bool output) const {
    if (!HasHome(v.op) || v.op == Op::Var) return false;
    if (v.op == Op::Tex) {
      if (output) return false;
      for (int j = 0; j < 4; ++j) if (map[j] != j) return false;
      return true;
    }
    if (v.op == Op::UniformAt) {
      for (int j = 0; j < 4; ++j) if (map[j] != j) return false;
      return true;
    }
    if (v.op == Op::Nrm || v.op == Op::SinCos) {
      for (int j = 0; j < v.width; ++j) if (map[j] != j) return false;
      return true;
    }
    return IsComponentwise(v.op) || v.width == 1;
  }

  void PlaceHomes() {
    homes_.assign(program_.values.size(), Home());
    // ps_2_0 writes its outputs with mov only.
    const bool direct = !(target_.pixel && target_.major < 3);
    outputHomed_.assign(program_.outputs.size(), false);
    for (size_t k = 0; k < program_.outputs.size(); ++k) {
      const OutputStore& o = program_.outputs[k];
      const Value& v = V(o.operand.value);
      bool identity = !o.operand.negate && v.width == o.width;
      for (int j = 0; j < o.width; ++j) identity = identity && o.operand.swizzle[j] == j;
      const uint8_t map[4] = {0, 1, 2, 3};
      if (direct && identity && uses_[static_cast<size_t>(o.operand.value)] == 1 && homes_[static_cast<size_t>(o.operand.value)].slot < 0 &&
          CanRemap(v, map, true)) {
        homes_[static_cast<size_t>(o.operand.value)].slot = NewSlot(OutputRegister(o, k));
        outputHomed_[k] = true;
      }
    }
    IntoVars();
    for (size_t i = program_.values.size(); i-- > 0;) {
      if (!live_[i] || !HasHome(program_.values[i].op)) continue;
      Home& home = homes_[i];
      if (home.slot < 0) home.slot = NewSlot();
      const Value& v = program_.values[i];
      if (v.op != Op::Construct) continue;
      // Parts read only by this Construct are made in its register.
      std::map<std::pair<int, bool>, std::vector<int>> groups;
      for (int j = 0; j < v.width; ++j) {
        const Operand& part = v.sources[static_cast<size_t>(j)];
        groups[{part.value, part.negate}].push_back(j);
      }
      const bool output = !slots_[static_cast<size_t>(home.slot)].output.empty();
      for (const auto& [key, positions] : groups) {
        const int u = key.first;
        const Value& inner = V(u);
        if (key.second || uses_[static_cast<size_t>(u)] != static_cast<int>(positions.size()) || region_[static_cast<size_t>(u)] != region_[i] ||
            static_cast<int>(positions.size()) != inner.width || homes_[static_cast<size_t>(u)].slot >= 0) {
          continue;
        }
        uint8_t map[4] = {0, 1, 2, 3};
        bool complete = true;
        std::vector<bool> seen(4, false);
        for (int p : positions) {
          const int component = v.sources[static_cast<size_t>(p)].swizzle[0];
          if (component >= inner.width || seen[static_cast<size_t>(component)]) complete = false;
          else seen[static_cast<size_t>(component)] = true, map[component] = home.map[p];
        }
        if (!complete || !CanRemap(inner, map, output)) continue;
        Home& innerHome = homes_[static_cast<size_t>(u)];
        innerHome.slot = home.slot;
        std::memcpy(innerHome.map, map, 4);
        for (int p : positions) coalescedPart_[{static_cast<int>(i), p}] = true;
      }
      UpdateInPlace(static_cast<int>(i), groups);
    }
  }

  // A value that a Var takes is made in the Var's register, so that the write takes no instruction:
  // when both are in one block, and between them nothing reads the Var, writes its components or leaves a loop.
  void IntoVars() {
    std::map<int, std::vector<int>> writes;  // Var: its Assigns
    for (size_t i = 0; i < program_.values.size(); ++i) {
      const Value& v = program_.values[i];
      if (!live_[i]) continue;
      if (v.op == Op::Var) homes_[i].slot = NewSlot();
      if (v.op == Op::Assign) writes[v.target].push_back(static_cast<int>(i));
    }
    std::map<int, int> madeAt;  // Assign: where its coalesced source is made
    for (const auto& [var, assigns] : writes) {
      for (int a : assigns) {
        const Value& w = V(a);
        const Operand& o = w.sources[0];
        const int s = o.value;
        const Value& source = V(s);
        if (!HasHome(source.op) || source.op == Op::Var || source.op == Op::Construct || homes_[static_cast<size_t>(s)].slot >= 0 ||
            region_[static_cast<size_t>(s)] != region_[static_cast<size_t>(a)] || o.negate || o.absolute) {
          continue;
        }
        // Every component of the source lands in exactly one written component of the Var.
        uint8_t map[4] = {0, 1, 2, 3};
        int seen = 0, count = 0;
        bool bijective = true;
        for (int j = 0; j < 4; ++j) {
          if (!(w.writeMask & (1 << j))) continue;
          const int c = o.swizzle[j];
          if (c >= source.width || (seen & (1 << c))) bijective = false;
          else seen |= 1 << c, map[c] = homes_[static_cast<size_t>(var)].map[j], ++count;
        }
        if (!bijective || count != source.width || !CanRemap(source, map, false)) continue;
        bool safe = true;
        for (int reader : readers_[static_cast<size_t>(var)]) {
          if (reader > s && reader < a) safe = false;
          if (reader == s && InstructionCount(s) != 1) safe = false;
        }
        for (int other : assigns) {
          if (other == a) continue;
          const int start = madeAt.count(other) ? madeAt[other] : other;
          if (start <= a && other >= s && (V(other).writeMask & w.writeMask)) safe = false;
        }
        for (int k = s + 1; k < a && safe; ++k) {
          if (V(k).op == Op::Break) safe = false;
        }
        // The source's other readers read the Var's register: before the write, or after it while no other
        // write of the Var came between.
        for (int reader : readers_[static_cast<size_t>(s)]) {
          if (reader <= a) continue;
          if (reader >= static_cast<int>(program_.values.size()) || region_[static_cast<size_t>(reader)] != region_[static_cast<size_t>(a)]) safe = false;
          for (int other : assigns) {
            if (other > a && other < reader) safe = false;
          }
        }
        if (!safe) continue;
        Home& home = homes_[static_cast<size_t>(s)];
        home.slot = homes_[static_cast<size_t>(var)].slot;
        std::memcpy(home.map, map, 4);
        madeAt[a] = s;
        elided_.insert(a);
      }
    }
  }

  // A Construct that keeps some components of a value P where P has them, and writes the others after P's last
  // reader, takes P's register: `r.xyz *= k` becomes one masked instruction instead of a copy of r.w.
  void UpdateInPlace(int c, const std::map<std::pair<int, bool>, std::vector<int>>& groups) {
    const Value& v = V(c);
    const Home home = homes_[static_cast<size_t>(c)];
    int firstWrite = c;
    for (int j = 0; j < v.width; ++j) {
      const int part = v.sources[static_cast<size_t>(j)].value;
      if (coalescedPart_.count({c, j})) firstWrite = std::min(firstWrite, part);
    }
    for (const auto& [key, positions] : groups) {
      const int p = key.first;
      // P writes all of its components, so it must come before anything else written into the register.
      if (key.second || p >= firstWrite || coalescedPart_.count({c, positions[0]}) || !IsInstruction(V(p).op) ||
          region_[static_cast<size_t>(p)] != region_[static_cast<size_t>(c)] ||
          homes_[static_cast<size_t>(p)].slot >= 0) {
        continue;
      }
      // P's components must already sit where the Construct wants them.
      uint8_t map[4] = {0, 1, 2, 3};
      bool inPlace = true;
      for (int q : positions) {
        const int component = v.sources[static_cast<size_t>(q)].swizzle[0];
        if (component != q) inPlace = false;
      }
      for (int j = 0; j < V(p).width && inPlace; ++j) map[j] = home.map[j];
      if (!inPlace || !CanRemap(V(p), map, !slots_[static_cast<size_t>(home.slot)].output.empty())) continue;
      // Every other reader of P runs before the first write into the Construct's other components (or is that
      // write, done by one instruction that reads before it writes).
      // An output register cannot be read, so there P may have no other reader at all.
      const bool output = !slots_[static_cast<size_t>(home.slot)].output.empty();
      bool safe = true;
      for (int reader : readers_[static_cast<size_t>(p)]) {
        if (reader == c) continue;
        if (output) safe = false;
        if (reader > firstWrite || (reader == firstWrite && InstructionCount(reader) != 1)) safe = false;
      }
      if (!safe) continue;
      Home& pHome = homes_[static_cast<size_t>(p)];
      pHome.slot = home.slot;
      std::memcpy(pHome.map, map, 4);
      for (int q : positions) coalescedPart_[{c, q}] = true;
      return;  // one value can stay in place
    }
  }

  // Emitted instructions of a value.
  int InstructionCount(int i) const {
    const Value& v = V(i);
    // Macro instructions expand to several: their destination keeps apart from their sources.
    if (v.op == Op::Nrm || v.op == Op::Pow || v.op == Op::Lrp || v.op == Op::SinCos || (v.op == Op::UniformAt && !v.loopRelative)) return 2;
    if (v.op != Op::Construct) return 1;
    std::map<std::pair<int, bool>, int> groups;
    for (int j = 0; j < v.width; ++j) {
      if (!coalescedPart_.count({i, j})) groups[{v.sources[static_cast<size_t>(j)].value, v.sources[static_cast<size_t>(j)].negate}] = 1;
    }
    return static_cast<int>(groups.size());
  }

  void Allocate() {
    const int n = static_cast<int>(program_.values.size());
    for (int i = 0; i < n; ++i) {
      if (!live_[static_cast<size_t>(i)] || !IsInstruction(V(i).op)) continue;
      if (HasHome(V(i).op) || V(i).op == Op::Assign) {
        Slot& slot = slots_[static_cast<size_t>(homes_[static_cast<size_t>(V(i).op == Op::Assign ? V(i).target : i)].slot)];
        slot.start = std::min(slot.start, i);
        slot.end = std::max(slot.end, i);
      }
      for (const Operand& o : V(i).sources) {
        const Value& source = V(o.value);
        if (!IsInstruction(source.op)) continue;
        Slot& read = slots_[static_cast<size_t>(homes_[static_cast<size_t>(o.value)].slot)];
        read.end = std::max(read.end, i);
      }
    }
    for (size_t k = 0; k < program_.outputs.size(); ++k) {
      const int value = program_.outputs[k].operand.value;
      if (!IsInstruction(V(value).op)) continue;
      Slot& read = slots_[static_cast<size_t>(homes_[static_cast<size_t>(value)].slot)];
      read.end = std::max(read.end, n + static_cast<int>(k));
    }
    // A register made before a loop and read in it is read again by the next pass.
    for (const auto& [start, end] : loops_) {
      for (Slot& slot : slots_) {
        if (slot.start < start && slot.end > start && slot.end < end) slot.end = end;
      }
    }
    std::vector<int> order;
    for (size_t s = 0; s < slots_.size(); ++s) {
      if (slots_[s].output.empty() && slots_[s].end >= 0) order.push_back(static_cast<int>(s));
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return slots_[static_cast<size_t>(a)].start < slots_[static_cast<size_t>(b)].start; });
    std::vector<int> busyUntil;  // per physical register: the last position that reads it
    for (int s : order) {
      Slot& slot = slots_[static_cast<size_t>(s)];
      // A register read last by the instruction that starts this one may be reused when that is one instruction:
      // it reads its sources before it writes.
      const bool single = InstructionCount(slot.start) == 1;
      int chosen = -1;
      for (size_t r = 0; r < busyUntil.size() && chosen < 0; ++r) {
        if (busyUntil[r] < slot.start || (single && busyUntil[r] == slot.start)) chosen = static_cast<int>(r);
      }
      if (chosen < 0) {
        chosen = static_cast<int>(busyUntil.size());
        busyUntil.push_back(0);
      }
      busyUntil[static_cast<size_t>(chosen)] = std::max(slot.end, slot.start);
      slot.physical = chosen;
    }
    generated_.temporaries = static_cast<int>(busyUntil.size());
    const int limit = target_.major >= 3 ? 32 : 12;
    if (generated_.temporaries > limit) {
      Fail(shader_.entryWhere, "needs " + std::to_string(generated_.temporaries) + " temporary registers; " +
                                   target_.Name() + " has " + std::to_string(limit));
    }
  }

  int ConstantLimit() const { return target_.pixel ? (target_.major >= 3 ? 224 : 32) : 256; }

  void PlaceLiterals() {
    std::vector<bool> taken(static_cast<size_t>(ConstantLimit()), false);
    for (const UniformInfo& u : shader_.uniforms) {
      if (!u.used || u.registerSet != 'c') continue;
      for (int r = 0; r < u.registerCount; ++r) {
        const int index = u.registerIndex + r;
        if (index >= ConstantLimit()) {
          Fail(u.where, "'" + u.name + "' needs constant register c" + std::to_string(index) + "; " + target_.Name() +
                            " has c0-c" + std::to_string(ConstantLimit() - 1));
        }
        taken[static_cast<size_t>(index)] = true;
      }
    }
    for (size_t i = 0; i < program_.values.size(); ++i) {
      const Value& v = program_.values[i];
      if (!live_[i] || v.op != Op::Literal) continue;
      // A register that holds or has room for all of this value's numbers.
      Placement placement;
      bool placed = false;
      for (size_t d = 0; d < defs_.size() && !placed && !v.wholeRegister; ++d) {
        std::vector<float> numbers = defs_[d].numbers;
        bool fits = true;
        for (int j = 0; j < v.width && fits; ++j) {
          auto at = std::find_if(numbers.begin(), numbers.end(), [&](float x) { return std::memcmp(&x, &v.literal[j], 4) == 0; });
          if (at == numbers.end()) {
            if (numbers.size() == 4) fits = false;
            else numbers.push_back(v.literal[j]), at = numbers.end() - 1;
          }
          if (fits) placement.map[j] = static_cast<uint8_t>(at - numbers.begin());
        }
        if (fits) {
          defs_[d].numbers = numbers;
          placement.def = static_cast<int>(d);
          placed = true;
        }
      }
      if (!placed) {
        Def def;
        for (int j = 0; j < v.width; ++j) {
          if (v.wholeRegister) {
            def.numbers.push_back(v.literal[j]);
            placement.map[j] = static_cast<uint8_t>(j);
            continue;
          }
          auto at = std::find_if(def.numbers.begin(), def.numbers.end(), [&](float x) { return std::memcmp(&x, &v.literal[j], 4) == 0; });
          if (at == def.numbers.end()) def.numbers.push_back(v.literal[j]), at = def.numbers.end() - 1;
          placement.map[j] = static_cast<uint8_t>(at - def.numbers.begin());
        }
        int index = 0;
        while (index < ConstantLimit() && taken[static_cast<size_t>(index)]) ++index;
        if (index >= ConstantLimit()) {
          Fail(shader_.entryWhere, "needs more than " + std::to_string(ConstantLimit()) + " constant registers; " +
                                       target_.Name() + " has " + std::to_string(ConstantLimit()));
        }
        taken[static_cast<size_t>(index)] = true;
        def.index = index;
        defs_.push_back(def);
        placement.def = static_cast<int>(defs_.size()) - 1;
      }
      literals_[static_cast<int>(i)] = placement;
    }
  }

  std::string InputName(const Value& v) const {
    if (v.registerIndex == kPositionRegister) return "vPos";
    if (v.registerIndex == kFaceRegister) return "vFace";
    if (target_.pixel && target_.major < 3) {
      return v.registerIndex >= 100 ? "v" + std::to_string(v.registerIndex - 100) : "t" + std::to_string(v.registerIndex);
    }
    return "v" + std::to_string(v.registerIndex);
  }

  // The register and where each of the value's components sits in it.
  std::string Where(int value, uint8_t map[4]) const {
    const Value& v = V(value);
    for (int j = 0; j < 4; ++j) map[j] = static_cast<uint8_t>(j);
    switch (v.op) {
      case Op::Input: return InputName(v);
      case Op::Uniform: return "c" + std::to_string(v.registerIndex);
      case Op::Literal: {
        const Placement& p = literals_.at(value);
        std::memcpy(map, p.map, 4);
        return "c" + std::to_string(defs_[static_cast<size_t>(p.def)].index);
      }
      default: {
        const Home& home = homes_[static_cast<size_t>(value)];
        std::memcpy(map, home.map, 4);
        const Slot& slot = slots_[static_cast<size_t>(home.slot)];
        return slot.output.empty() ? "r" + std::to_string(slot.physical) : slot.output;
      }
    }
  }

  static std::string SwizzleText(const uint8_t s[4]) {
    if (s[0] == 0 && s[1] == 1 && s[2] == 2 && s[3] == 3) return "";
    if (s[0] == s[1] && s[1] == s[2] && s[2] == s[3]) return std::string(".") + kComponents[s[0]];
    std::string text = ".";
    for (int i = 0; i < 4; ++i) text += kComponents[s[i]];
    return text;
  }

  // A source whose component at register position p is `positions[p]` of the operand (-1: unused).
  // ps_2_0 reads its sources in these orders only (others need the 2_x models' arbitrary swizzle).
  static bool LimitedSwizzle(const uint8_t swizzle[4]) {
    static const uint8_t kAllowed[][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2},
                                          {3, 3, 3, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0}};
    for (const auto& allowed : kAllowed) {
      if (std::memcmp(allowed, swizzle, 4) == 0) return true;
    }
    return false;
  }

  // Whether a source can be read in one of ps_2_0's orders.
  bool HasOrder(const Operand& o, const int positions[4]) const {
    uint8_t map[4];
    Where(o.value, map);
    static const uint8_t kOrders[][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2},
                                         {3, 3, 3, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0}};
    for (const auto& order : kOrders) {
      bool fits = true;
      for (int p = 0; p < 4; ++p) fits = fits && (positions[p] < 0 || map[o.swizzle[positions[p]]] == order[p]);
      if (fits) return true;
    }
    return false;
  }

  // A source whose component at register position p is `positions[p]` of the operand (-1: unused). In ps_2_0 a
  // swizzle that the model lacks is made with replicate moves into a scratch register first.
  std::string Source(const Operand& o, const int positions[4]) {
    uint8_t map[4];
    const std::string name = Where(o.value, map);
    uint8_t wanted[4];  // register component per position; 4: any
    for (int p = 0; p < 4; ++p) wanted[p] = positions[p] >= 0 ? map[o.swizzle[positions[p]]] : 4;
    const std::string sign = o.negate ? "-" : "";
    // Unused positions take whatever makes a swizzle the model has: the plain order first.
    static const uint8_t kOrders[][4] = {{0, 1, 2, 3}, {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2},
                                         {3, 3, 3, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {3, 2, 1, 0}};
    for (const auto& order : kOrders) {
      bool fits = true;
      for (int p = 0; p < 4; ++p) fits = fits && (wanted[p] == 4 || wanted[p] == order[p]);
      if (fits) return sign + name + SwizzleText(order);
    }
    // Any other order: repeat the last used component into the unused positions.
    uint8_t swizzle[4];
    int first = -1;
    for (int p = 0; p < 4 && first < 0; ++p) if (wanted[p] != 4) first = p;
    uint8_t last = wanted[first];
    for (int p = 0; p < 4; ++p) {
      if (wanted[p] != 4) last = wanted[p];
      swizzle[p] = p < first ? wanted[first] : last;
    }
    if (!(target_.pixel && target_.major < 3) || LimitedSwizzle(swizzle)) return sign + name + SwizzleText(swizzle);
    const std::string scratch = "r" + std::to_string(generated_.temporaries + scratchInUse_++);
    scratchNeeded_ = std::max(scratchNeeded_, scratchInUse_);
    for (uint8_t component = 0; component < 4; ++component) {
      std::string mask;
      for (int p = 0; p < 4; ++p) if (wanted[p] == component) mask += kComponents[p];
      if (!mask.empty()) Line("mov " + scratch + "." + mask + ", " + name + "." + kComponents[component]);
    }
    return sign + scratch;
  }

  std::string ScalarSource(const Operand& o) const {
    uint8_t map[4];
    const std::string name = Where(o.value, map);
    return (o.negate ? "-" : "") + name + "." + kComponents[map[o.swizzle[0]]];
  }

  // The source read at positions 0..width-1 (dp3, dp4, nrm, texld).
  std::string OrderedSource(const Operand& o, int width) {
    int positions[4];
    for (int p = 0; p < 4; ++p) positions[p] = p < width ? p : -1;
    return Source(o, positions);
  }

  void Line(const std::string& text, Op op = Op::Mov) {
    body_ << text << "\n";
    ++generated_.instructions;
    if (op == Op::Tex) ++textureSlots_;
    else arithmeticSlots_ += Slots(op);
  }

  // Instruction slots of the macro instructions in the 2.0 models (one elsewhere; model 3 counts instructions).
  int Slots(Op op) const {
    if (target_.major >= 3) return 1;
    switch (op) {
      case Op::Nrm: case Op::Pow: return 3;
      case Op::Lrp: return 2;
      case Op::SinCos: return 8;
      case Op::Exp: case Op::Log: return target_.pixel ? 1 : 10;
      default: return 1;
    }
  }

  void EmitFlow(const Value& v) {
    static const char* const kCompares[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le"};
    const std::string compare = kCompares[static_cast<int>(v.compare)];
    addressHolds_.clear();  // a0 is unknown where paths join
    switch (v.op) {
      case Op::If:
        if (v.sources.empty()) Line("if b" + std::to_string(v.registerIndex), v.op);
        else Line("if" + compare + " " + ScalarSource(v.sources[0]) + ", " + ScalarSource(v.sources[1]), v.op);
        return;
      case Op::Break:
        if (v.sources.empty()) Line("break", v.op);
        else Line("break" + compare + " " + ScalarSource(v.sources[0]) + ", " + ScalarSource(v.sources[1]), v.op);
        return;
      case Op::Else: Line("else", v.op); return;
      case Op::EndIf: Line("endif", v.op); return;
      case Op::Rep: Line((v.loopRelative ? "loop aL, i" : "rep i") + std::to_string(v.registerIndex), v.op); return;
      case Op::EndRep: Line(v.loopRelative ? "endloop" : "endrep", v.op); return;
      default: return;
    }
  }

  void EmitValue(int i) {
    const Value& v = V(i);
    scratchInUse_ = 0;
    if (v.op == Op::Var) return;
    if (IsFlowControl(v.op)) return EmitFlow(v);
    if (v.op == Op::Assign) {
      addressHolds_.clear();
      if (elided_.count(i)) return;
      uint8_t map[4];
      const std::string destination = Where(v.target, map);
      int positions[4] = {-1, -1, -1, -1};
      std::string mask = ".";
      for (int j = 0; j < V(v.target).width; ++j) {
        if (v.writeMask & (1 << j)) positions[map[j]] = j;
      }
      for (int p = 0; p < 4; ++p) if (positions[p] >= 0) mask += kComponents[p];
      Line("mov " + destination + (mask.size() == 5 ? "" : mask) + ", " + Source(v.sources[0], positions));
      return;
    }
    if (v.op == Op::TexKill) {
      uint8_t where[4];
      Line("texkill " + Where(v.sources[0].value, where));
      return;
    }
    uint8_t map[4];
    const std::string destination = Where(i, map);
    std::string suffix = v.saturate ? "_sat" : "";
    auto mask = [&](const std::vector<int>& components) {
      std::vector<int> sorted;
      for (int j : components) sorted.push_back(map[j]);
      std::sort(sorted.begin(), sorted.end());
      if (sorted.size() == 4) return std::string();
      std::string text = ".";
      for (int p : sorted) text += kComponents[p];
      return text;
    };
    std::vector<int> all;
    for (int j = 0; j < v.width; ++j) all.push_back(j);
    const std::string op = std::string(Mnemonic(v.op)) + suffix;
    if (v.op == Op::UniformAt && v.loopRelative) {
      Line("mov " + destination + ", c[aL + " + std::to_string(v.registerIndex) + "]");
      return;
    }
    if (v.op == Op::UniformAt) {
      // A register of its own in plain order (it is never made into another's): mova rounds to the nearest
      // integer, as an index of whole numbers wants.
      // Registers are reused, so a0.x is known by the value it was loaded from, not by the register's name.
      const Operand& source = v.sources[0];
      const std::string index = ScalarSource(source), held = std::to_string(source.value) + "." +
                                                             std::to_string(source.swizzle[0]) + (source.negate ? "-" : "");
      if (held != addressHolds_) Line("mova a0.x, " + index);
      addressHolds_ = held;
      Line("mov " + destination + ", c[a0.x + " + std::to_string(v.registerIndex) + "]");
      return;
    }
    if (v.op == Op::Construct) {
      std::map<std::pair<int, bool>, std::vector<int>> groups;
      std::vector<std::pair<int, bool>> order;
      for (int j = 0; j < v.width; ++j) {
        if (coalescedPart_.count({i, j})) continue;
        const std::pair<int, bool> key{v.sources[static_cast<size_t>(j)].value, v.sources[static_cast<size_t>(j)].negate};
        if (!groups.count(key)) order.push_back(key);
        groups[key].push_back(j);
      }
      for (const auto& key : order) {
        const std::vector<int>& components = groups[key];
        Operand source = v.sources[static_cast<size_t>(components[0])];
        int positions[4] = {-1, -1, -1, -1};
        uint8_t swizzle[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < components.size(); ++k) {
          swizzle[k] = v.sources[static_cast<size_t>(components[k])].swizzle[0];
          positions[map[components[k]]] = static_cast<int>(k);
        }
        std::memcpy(source.swizzle, swizzle, 4);
        if (target_.pixel && target_.major < 3 && !HasOrder(source, positions)) {
          // ps_2_0: one replicate move per component read, rather than a scratch copy and a move.
          for (size_t k = 0; k < components.size(); ++k) {
            Operand one = source;
            for (int c = 0; c < 4; ++c) one.swizzle[c] = swizzle[k];
            int single[4] = {-1, -1, -1, -1};
            single[map[components[k]]] = 0;
            Line(op + " " + destination + mask({components[k]}) + ", " + Source(one, single));
          }
          continue;
        }
        Line(op + " " + destination + mask(components) + ", " + Source(source, positions));
      }
      return;
    }
    int positions[4] = {-1, -1, -1, -1};
    for (int j = 0; j < v.width; ++j) positions[map[j]] = j;
    std::string line = op + " " + destination + mask(all);
    switch (v.op) {
      case Op::Dp3: case Op::Dp4: {
        const int width = v.op == Op::Dp3 ? 3 : 4;
        line += ", " + OrderedSource(v.sources[0], width) + ", " + OrderedSource(v.sources[1], width);
        break;
      }
      case Op::Dp2Add:
        line += ", " + OrderedSource(v.sources[0], 2) + ", " + OrderedSource(v.sources[1], 2) + ", " + ScalarSource(v.sources[2]);
        break;
      case Op::Rcp: case Op::Rsq: case Op::Exp: case Op::Log: case Op::Pow:
        for (const Operand& o : v.sources) line += ", " + ScalarSource(o);
        break;
      case Op::Nrm:
        line += ", " + OrderedSource(v.sources[0], 3);
        break;
      case Op::SinCos:
        line += ", " + ScalarSource(v.sources[0]);
        for (size_t k = 1; k < v.sources.size(); ++k) {
          uint8_t whole[4];
          line += ", " + Where(v.sources[k].value, whole);
        }
        break;
      case Op::Tex: {
        static const char* const kForms[] = {"texld", "texldp", "texldb", "texldl", "texldd"};
        line = std::string(kForms[v.textureMode]) + suffix + " " + destination + mask(all);
        const Operand& c = v.sources[0];
        if (v.textureMode != 0) {
          line += ", " + OrderedSource(c, 4);
        } else if (target_.major < 3) {
          uint8_t where[4];
          const std::string name = Where(c.value, where);
          line += ", " + name;
        } else {
          line += ", " + OrderedSource(c, v.coordinates);
        }
        line += ", s" + std::to_string(v.sampler);
        for (size_t k = 1; k < v.sources.size(); ++k) line += ", " + OrderedSource(v.sources[k], v.coordinates);  // texldd's gradients
        break;
      }
      default:
        for (const Operand& o : v.sources) line += ", " + Source(o, positions);
        break;
    }
    Line(line, v.op);
  }

  static std::string Usage(const Semantic& s) { return Lower(s.name) + std::to_string(s.index); }
  static std::string Mask(int width) { return width >= 4 ? "" : std::string(".") + std::string("xyzw").substr(0, static_cast<size_t>(width)); }

  std::string ConstantType(const UniformInfo& u) const {
    if (u.sampler) {
      static const char* const kSamplers[] = {"sampler2d", "sampler1d", "sampler2d", "sampler3d", "samplercube"};
      return std::string(kSamplers[u.type.samplerKind]) + (u.type.elements ? "[" + std::to_string(u.type.elements) + "]" : "");
    }
    if (u.registerSet == 'i') return "int";
    if (u.registerSet == 'b') return "bool";
    return TypeText(u.type, u.rowMajor);
  }

  static std::string TypeText(const Type& type, bool rowMajor) {
    std::string text;
    if (type.base == Type::Base::Struct) {
      text = "struct {";
      for (const auto& member : type.structure->members) text += " " + TypeText(member.type, false) + " " + member.name + ";";
      text += " }";
      if (type.elements) text += "[" + std::to_string(type.elements) + "]";
      return text;
    }
    UniformInfo u;
    u.type = type;
    u.rowMajor = rowMajor;
    text = u.type.matrix ? (u.rowMajor ? "row_major " : "column_major ") : "";
    switch (u.type.base) {
      case Type::Base::Bool: text += "bool"; break;
      case Type::Base::Int: text += "int"; break;
      default: text += "float"; break;
    }
    if (u.type.matrix) text += std::to_string(u.type.rows) + "x" + std::to_string(u.type.columns);
    else if (u.type.vector) text += std::to_string(u.type.columns);
    if (u.type.elements) text += "[" + std::to_string(u.type.elements) + "]";
    return text;
  }

  void Emit() {
    std::ostringstream head;
    head << target_.Name() << "\n";
    for (const UniformInfo& u : shader_.uniforms) {
      if (!u.used) continue;
      head << ".constant " << u.name << " " << ConstantType(u) << " " << u.registerSet << u.registerIndex;
      if (!u.defaults.empty()) {
        head << " =";
        for (size_t k = 0; k < u.defaults.size(); ++k) head << (k ? ", " : " ") << FloatText(u.defaults[k]);
      }
      head << "\n";
    }
    // Inputs that the program reads, in register order.
    std::vector<const Value*> inputs;
    for (size_t i = 0; i < program_.values.size(); ++i) {
      if (live_[i] && program_.values[i].op == Op::Input) inputs.push_back(&program_.values[i]);
    }
    std::sort(inputs.begin(), inputs.end(), [](const Value* a, const Value* b) { return a->registerIndex < b->registerIndex; });
    for (const Value* v : inputs) {
      if (!target_.pixel) head << "dcl_" << Usage(v->semantic) << " " << InputName(*v) << "\n";
      else if (target_.major < 3 || v->registerIndex >= kPositionRegister) head << "dcl " << InputName(*v) << (v->registerIndex == kFaceRegister ? "" : Mask(v->width)) << "\n";
      else head << "dcl_" << Usage(v->semantic) << " " << InputName(*v) << Mask(v->width) << "\n";
    }
    // A 1D texture is sampled as a 2D one of one row.
    std::vector<std::pair<int, int>> samplers;
    for (const UniformInfo& u : shader_.uniforms) {
      if (!u.used || !u.sampler) continue;
      for (int index : u.samplerRegisters) samplers.push_back({index, u.type.samplerKind});
    }
    std::sort(samplers.begin(), samplers.end());
    for (const auto& [index, kind] : samplers) {
      head << (kind == 3 ? "dcl_volume" : kind == 4 ? "dcl_cube" : "dcl_2d") << " s" << index << "\n";
    }
    if (!target_.pixel && target_.major >= 3) {
      for (size_t k = 0; k < program_.outputs.size(); ++k) {
        const OutputStore& o = program_.outputs[k];
        head << "dcl_" << Usage(o.semantic) << " o" << k << Mask(o.width) << "\n";
      }
    }
    for (const Def& d : defs_) {
      head << "def c" << d.index;
      for (size_t k = 0; k < 4; ++k) head << ", " << FloatText(k < d.numbers.size() ? d.numbers[k] : 0.0f);
      head << "\n";
    }
    for (const IntegerDef& d : program_.integerDefs) {
      head << "defi i" << d.index;
      for (int k = 0; k < 4; ++k) head << ", " << d.numbers[k];
      head << "\n";
    }
    for (size_t i = 0; i < program_.values.size(); ++i) {
      if (live_[i] && IsInstruction(program_.values[i].op)) EmitValue(static_cast<int>(i));
    }
    for (size_t k = 0; k < program_.outputs.size(); ++k) {
      if (outputHomed_[k]) continue;
      scratchInUse_ = 0;
      const OutputStore& o = program_.outputs[k];
      int positions[4];
      for (int p = 0; p < 4; ++p) positions[p] = p < o.width ? p : -1;
      std::string destination = OutputRegister(o, k);
      if (o.width < 4 && !target_.pixel) destination += Mask(o.width);
      // Pixel outputs take all four components; what the shader leaves out is 0.
      Line("mov " + destination + ", " + Source(o.operand, positions));
    }
    if (scratchNeeded_ > 0) {
      generated_.temporaries += scratchNeeded_;
      if (generated_.temporaries > 12) {
        Fail(shader_.entryWhere, "needs " + std::to_string(generated_.temporaries) + " temporary registers; " +
                                     target_.Name() + " has 12");
      }
    }
    // ps_2_0: 64 arithmetic and 32 texture slots; vs_2_0 256; model 3 at least 512 instructions.
    const int slots = target_.major >= 3 ? 512 : (target_.pixel ? 64 : 256);
    const int used = target_.major >= 3 ? arithmeticSlots_ + textureSlots_ : arithmeticSlots_;
    if (used > slots) {
      Fail(shader_.entryWhere, "needs " + std::to_string(used) + (target_.pixel && target_.major < 3 ? " arithmetic" : "") +
                                   " instruction slots; " + target_.Name() + " has " + std::to_string(slots));
    }
    if (target_.pixel && target_.major < 3 && textureSlots_ > 32) {
      Fail(shader_.entryWhere, "needs " + std::to_string(textureSlots_) + " texture instructions; ps_2_0 has 32");
    }
    generated_.assembly = head.str() + body_.str();
  }

  struct Def {
    int index = 0;
    std::vector<float> numbers;
  };
  struct Placement {
    int def = -1;
    uint8_t map[4] = {0, 0, 0, 0};
  };

  const LoweredShader& shader_;
  Target target_;
  const Program& program_;
  std::vector<bool> live_;
  std::vector<int> uses_;
  std::vector<std::vector<int>> readers_;  // values (or program size + output index) that read each value
  std::vector<Home> homes_;
  std::vector<int> region_;
  std::set<int> elided_;  // Assigns whose source is made in the Var's register
  std::vector<std::pair<int, int>> loops_;  // Rep and EndRep positions
  std::map<std::pair<int, int>, bool> coalescedPart_;
  std::vector<Slot> slots_;
  std::vector<bool> outputHomed_;
  std::vector<Def> defs_;
  std::map<int, Placement> literals_;
  std::ostringstream body_;
  Generated generated_;
  int arithmeticSlots_ = 0;
  int scratchInUse_ = 0;   // ps_2_0 swizzle scratch registers of the instruction being written
  int scratchNeeded_ = 0;
  std::string addressHolds_;  // the value and component a0.x was last loaded from (values never change once made)
  int textureSlots_ = 0;
};

}  // namespace

Generated Generate(const LoweredShader& shader, const Target& target) {
  Generator generator(shader, target);
  return generator.Run();
}

}  // namespace platform::shader::hlsl
