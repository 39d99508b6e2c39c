// assemble-actions IN OUT
// Assembles the action-code text in IN (syntax in docs/action-assembler.md) and writes the raw
// action bytes to OUT, exactly as the text gives them (end a list with the "end" action). On any
// error it prints "IN:line: message" for each and writes nothing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/action_assembler/action_assembler.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: assemble-actions IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "assemble-actions: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ActionAssembly a = assembleActions(source);
  if (!a.ok()) {
    for (const AssemblyError& e : a.errors) std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.message.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "assemble-actions: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
