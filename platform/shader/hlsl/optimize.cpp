#include "shader/hlsl/optimize.h"

namespace platform::shader::hlsl {
namespace {

bool IsInstruction(Op op) {
  return op != Op::Input && op != Op::Uniform && op != Op::Literal && op != Op::Var && op != Op::Assign && !IsFlowControl(op);
}

// The operand that reading `outer` of the value `inner` makes (the inner operand's value, composed swizzle).
Operand Compose(const Operand& inner, const Operand& outer) {
  Operand result = inner;
  for (int j = 0; j < 4; ++j) result.swizzle[j] = inner.swizzle[outer.swizzle[j] & 3];
  return result;
}

std::vector<int> Uses(const Program& program, const std::vector<bool>& live) {
  std::vector<int> uses(program.values.size(), 0);
  for (size_t i = 0; i < program.values.size(); ++i) {
    if (!live[i]) continue;
    for (const Operand& o : program.values[i].sources) ++uses[static_cast<size_t>(o.value)];
  }
  for (const OutputStore& o : program.outputs) ++uses[static_cast<size_t>(o.operand.value)];
  return uses;
}

}  // namespace

std::vector<bool> Live(const Program& program) {
  std::vector<bool> live(program.values.size(), false);
  for (const OutputStore& o : program.outputs) live[static_cast<size_t>(o.operand.value)] = true;
  for (size_t i = 0; i < program.values.size(); ++i) {
    if (program.values[i].op == Op::TexKill || IsFlowControl(program.values[i].op)) live[i] = true;
  }
  // A write of a Var counts where the Var is read; in a loop the read may come before the write.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = program.values.size(); i-- > 0;) {
      const Value& v = program.values[i];
      if (!live[i] && v.op == Op::Assign && v.writeMask != 0 && live[static_cast<size_t>(v.target)]) live[i] = changed = true;
      if (!live[i]) continue;
      for (const Operand& o : v.sources) {
        if (!live[static_cast<size_t>(o.value)]) live[static_cast<size_t>(o.value)] = changed = true;
      }
    }
  }
  return live;
}

void Optimize(Program& program) {
  std::vector<bool> live = Live(program);
  std::vector<int> uses = Uses(program, live);
  std::vector<int> replace(program.values.size());
  for (size_t i = 0; i < replace.size(); ++i) replace[i] = static_cast<int>(i);
  for (size_t i = 0; i < program.values.size(); ++i) {
    if (!live[i]) continue;
    Value& v = program.values[i];
    for (Operand& o : v.sources) o.value = replace[static_cast<size_t>(o.value)];
    // saturate(x) of an x read only here: x_sat.
    if (v.op == Op::Mov && v.saturate) {
      const Operand& o = v.sources[0];
      Value& inner = program.values[static_cast<size_t>(o.value)];
      bool identity = !o.negate && !o.absolute && inner.width == v.width;
      for (int j = 0; j < v.width; ++j) identity = identity && o.swizzle[j] == j;
      if (identity && IsInstruction(inner.op) && inner.op != Op::Construct && inner.op != Op::Tex &&
          !inner.saturate && uses[static_cast<size_t>(o.value)] == 1) {
        inner.saturate = true;
        replace[i] = o.value;
        uses[static_cast<size_t>(o.value)] = uses[i];
        live[i] = false;
        continue;
      }
    }
    // a * b + c with a * b read only here: mad.
    if (v.op == Op::Add) {
      for (int k = 0; k < 2; ++k) {
        const Operand product = v.sources[static_cast<size_t>(k)];
        const Value& m = program.values[static_cast<size_t>(product.value)];
        if (m.op != Op::Mul || m.saturate || product.absolute || uses[static_cast<size_t>(product.value)] != 1) continue;
        Operand a = Compose(m.sources[0], product), b = Compose(m.sources[1], product);
        if (product.negate) a.negate = !a.negate;
        const Operand c = v.sources[static_cast<size_t>(1 - k)];
        v.op = Op::Mad;
        v.sources = {a, b, c};
        live[static_cast<size_t>(product.value)] = false;
        break;
      }
    }
  }
  for (OutputStore& o : program.outputs) o.operand.value = replace[static_cast<size_t>(o.operand.value)];
}

}  // namespace platform::shader::hlsl
