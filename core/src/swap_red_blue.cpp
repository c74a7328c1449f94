#include "swap_red_blue.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_HAVE_SSSE3_PATH 1
#endif

void SwapRedBlueRowScalar(uint8_t* __restrict row, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i, row += 3) {
    const uint8_t first = row[0];
    row[0] = row[2];
    row[2] = first;
  }
}

void CopySwapRedBlueRowScalar(uint8_t* __restrict target, const uint8_t* __restrict source,
                              int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i, target += 3, source += 3) {
    target[0] = source[2];
    target[1] = source[1];
    target[2] = source[0];
  }
}

#if VK_HAVE_SSSE3_PATH
namespace {

// 16 pixels are 48 bytes, three vectors. Output byte j takes input byte 3*(j/3) + 2 - j%3,
// which may lie in a neighbouring vector, so each output vector is the OR of up to three
// shuffles; a mask lane with the top bit set yields zero.
struct ShuffleMasks {
  alignas(16) uint8_t lanes[3][3][16];  // [output vector][input vector][lane]
};

constexpr ShuffleMasks MakeShuffleMasks() {
  ShuffleMasks masks{};
  for (int out = 0; out < 3; ++out) {
    for (int in = 0; in < 3; ++in) {
      for (int lane = 0; lane < 16; ++lane) {
        const int j = out * 16 + lane;
        const int source = 3 * (j / 3) + 2 - j % 3;
        masks.lanes[out][in][lane] =
            source / 16 == in ? static_cast<uint8_t>(source % 16) : uint8_t{0x80};
      }
    }
  }
  return masks;
}

constexpr ShuffleMasks kMasks = MakeShuffleMasks();

// Swaps 16 pixels (48 bytes) from `source` into `target`, which may be the same place.
__attribute__((target("ssse3"))) inline void SwapBlock(uint8_t* target, const uint8_t* source) {
  auto mask = [](int out, int in) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.lanes[out][in]));
  };
  const auto* in = reinterpret_cast<const __m128i*>(source);
  const __m128i a = _mm_loadu_si128(in);
  const __m128i c = _mm_loadu_si128(in + 1);
  const __m128i e = _mm_loadu_si128(in + 2);
  const __m128i out0 =
      _mm_or_si128(_mm_shuffle_epi8(a, mask(0, 0)), _mm_shuffle_epi8(c, mask(0, 1)));
  const __m128i out1 =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(1, 0)), _mm_shuffle_epi8(c, mask(1, 1))),
                   _mm_shuffle_epi8(e, mask(1, 2)));
  const __m128i out2 =
      _mm_or_si128(_mm_shuffle_epi8(c, mask(2, 1)), _mm_shuffle_epi8(e, mask(2, 2)));
  auto* out = reinterpret_cast<__m128i*>(target);
  _mm_storeu_si128(out, out0);
  _mm_storeu_si128(out + 1, out1);
  _mm_storeu_si128(out + 2, out2);
}

__attribute__((target("ssse3"))) void SwapRedBlueRowSsse3(uint8_t* row, int64_t pixels) {
  const int64_t blocks = pixels / 16;
  for (int64_t b = 0; b < blocks; ++b, row += 48) SwapBlock(row, row);
  SwapRedBlueRowScalar(row, pixels - blocks * 16);
}

__attribute__((target("ssse3"))) void CopySwapRedBlueRowSsse3(uint8_t* target,
                                                               const uint8_t* source,
                                                               int64_t pixels) {
  const int64_t blocks = pixels / 16;
  for (int64_t b = 0; b < blocks; ++b, target += 48, source += 48) SwapBlock(target, source);
  CopySwapRedBlueRowScalar(target, source, pixels - blocks * 16);
}

bool CpuHasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();  // may run before libgcc's own constructor
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

}  // namespace
#endif

void SwapRedBlueRow(uint8_t* row, int64_t pixels) {
#if VK_HAVE_SSSE3_PATH
  if (CpuHasSsse3()) {
    SwapRedBlueRowSsse3(row, pixels);
    return;
  }
#endif
  SwapRedBlueRowScalar(row, pixels);
}

void SwapRedBlueRows(uint8_t* first, int64_t width, int64_t height, int64_t stride) {
  if (stride == width * 3) {
    SwapRedBlueRow(first, width * height);  // unpadded rows: one run, no per-row tails
    return;
  }
  for (int64_t r = 0; r < height; ++r) SwapRedBlueRow(first + r * stride, width);
}

void CopySwapRedBlueRow(uint8_t* target, const uint8_t* source, int64_t pixels) {
#if VK_HAVE_SSSE3_PATH
  if (CpuHasSsse3()) {
    CopySwapRedBlueRowSsse3(target, source, pixels);
    return;
  }
#endif
  CopySwapRedBlueRowScalar(target, source, pixels);
}
