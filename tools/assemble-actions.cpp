// assemble-actions IN OUT
// assemble-actions --class-library IN OUT.cpp
// Assembles the action-code text in IN (syntax in docs/action-assembler.md) and writes the raw
// action bytes to OUT, exactly as the text gives them (end a list with the "end" action). On any
// error it prints "IN:line: message" for each and writes nothing.
// With --class-library the bytes become the one frame-action tag of a one-frame plain movie
// stream, which is zlib-compressed and written as C++ source: the bytes, their count and the
// size of the stream once inflated (core/script/class_library.h).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/action_assembler/action_assembler.h"

namespace {

void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  putU16(out, v & 0xffff);
  putU16(out, v >> 16);
}

std::vector<std::uint8_t> oneFrameMovie(const std::vector<std::uint8_t>& actions) {
  std::vector<std::uint8_t> m = {'Q', 'V', 'M', 7, 0, 0, 0, 0};
  m.push_back(0);          // an empty frame rectangle
  putU16(m, 12 << 8);      // 12 frames per second
  putU16(m, 1);            // one frame
  putU16(m, (12 << 6) | 0x3f);  // the frame-action tag, long form
  putU32(m, static_cast<std::uint32_t>(actions.size()));
  m.insert(m.end(), actions.begin(), actions.end());
  putU16(m, 1 << 6);  // frame end
  putU16(m, 0);       // stream end
  std::uint32_t total = static_cast<std::uint32_t>(m.size());
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  return m;
}

bool writeClassLibrary(const char* path, const std::vector<std::uint8_t>& movie) {
  uLongf size = compressBound(static_cast<uLong>(movie.size()));
  std::vector<std::uint8_t> z(size);
  if (compress2(z.data(), &size, movie.data(), static_cast<uLong>(movie.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  z.resize(size);
  std::ofstream out(path, std::ios::trunc);
  out << "// Made by assemble-actions --class-library; do not edit.\n"
         "#include \"core/script/class_library.h\"\n\n"
         "extern const std::uint8_t kClassLibraryMovie[] = {";
  for (std::size_t i = 0; i < z.size(); ++i) out << (i % 16 ? " " : "\n    ") << static_cast<int>(z[i]) << ",";
  out << "\n};\nextern const std::size_t kClassLibraryMovieSize = " << z.size()
      << ";\nextern const std::size_t kClassLibraryInflatedSize = " << movie.size() << ";\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  bool library = argc == 4 && std::strcmp(argv[1], "--class-library") == 0;
  if (argc != 3 && !library) {
    std::fprintf(stderr, "usage: assemble-actions [--class-library] IN OUT\n");
    return 2;
  }
  const char* inPath = argv[library ? 2 : 1];
  const char* outPath = argv[library ? 3 : 2];
  std::ifstream in(inPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "assemble-actions: cannot read %s\n", inPath);
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ActionAssembly a = assembleActions(source);
  if (!a.ok()) {
    for (const AssemblyError& e : a.errors) std::fprintf(stderr, "%s:%d: %s\n", inPath, e.line, e.message.c_str());
    return 1;
  }
  if (library) {
    if (!writeClassLibrary(outPath, oneFrameMovie(a.bytes))) {
      std::fprintf(stderr, "assemble-actions: cannot write %s\n", outPath);
      return 1;
    }
    return 0;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(a.bytes.data()), static_cast<std::streamsize>(a.bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "assemble-actions: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}
