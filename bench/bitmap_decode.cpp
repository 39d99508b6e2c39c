// A large JPEG bitmap through decodeBitmap against libjpeg called directly on the same file (as
// djpeg runs it: one scanline at a time into an output image), and against the djpeg program.
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/movie/bitmap.h"
#include "core/render/raster/raster_image.h"
#include "tests/support/jpeg_encode.h"

namespace {

constexpr int kWidth = 2400, kHeight = 1800;

// A photo-like picture: smooth gradients, edges and fine noise.
std::vector<std::uint8_t> makeJpeg() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t seed = 7;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      int noise = (seed >> 24) & 15;
      int band = ((x / 97) ^ (y / 61)) & 1 ? 40 : 0;
      p[0] = static_cast<std::uint8_t>((x * 255 / kWidth + band + noise) & 255);
      p[1] = static_cast<std::uint8_t>((y * 255 / kHeight + noise) & 255);
      p[2] = static_cast<std::uint8_t>(((x + y) * 127 / (kWidth + kHeight) + band * 2) & 255);
    }
  return encodeJpegRgb(pixels, kWidth, kHeight, 85);
}

const std::vector<std::uint8_t>& jpegFile() {
  static const std::vector<std::uint8_t> file = makeJpeg();
  return file;
}

// The file as a complete-JPEG bitmap tag (long header, id).
const std::vector<std::uint8_t>& jpegTag() {
  static const std::vector<std::uint8_t> tag = [] {
    const std::vector<std::uint8_t>& f = jpegFile();
    std::uint32_t body = static_cast<std::uint32_t>(f.size() + 2);
    std::vector<std::uint8_t> t(8 + f.size());
    const std::uint32_t header = 21 << 6 | 0x3f;
    t[0] = static_cast<std::uint8_t>(header);
    t[1] = static_cast<std::uint8_t>(header >> 8);
    for (int i = 0; i < 4; ++i) t[2 + i] = static_cast<std::uint8_t>(body >> (8 * i));
    t[6] = 1;
    t[7] = 0;
    std::copy(f.begin(), f.end(), t.begin() + 8);
    return t;
  }();
  return tag;
}

void decodeBitmapJpeg(benchmark::State& state) {
  const std::vector<std::uint8_t>& tag = jpegTag();
  for (auto _ : state) {
    RasterImage image;
    if (!decodeBitmap(tag.data(), static_cast<std::int32_t>(tag.size()), 8, &image, nullptr)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(image.pixelRows);
    image.free();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(decodeBitmapJpeg)->Unit(benchmark::kMillisecond);

// What djpeg does minus the file output: a fresh output image, rows read one at a time.
void libjpegDirect(benchmark::State& state) {
  const std::vector<std::uint8_t>& f = jpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    auto* out = static_cast<std::uint8_t*>(std::malloc(std::size_t(d.output_width) * d.output_height * 3));
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = out + std::size_t(d.output_scanline) * d.output_width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(libjpegDirect)->Unit(benchmark::kMillisecond);

// The djpeg program on the same file, its output thrown away (includes starting the process).
void djpegProgram(benchmark::State& state) {
  char path[] = "/tmp/bench_bitmap_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  const std::vector<std::uint8_t>& f = jpegFile();
  if (write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size())) state.SkipWithError("write failed");
  close(fd);
  const std::string cmd = std::string("djpeg -pnm -outfile /dev/null ") + path;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("djpeg failed");
      break;
    }
  }
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(djpegProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
