// Present: the back buffer becomes the presented frame and is shown in the device window, stretched
// onto its client area as Direct3D 9 does for windowed devices; full-screen devices fill the screen.
#include <SDL.h>
#include <immintrin.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "d3d9/capture.h"
#include "d3d9/device.h"
#include "d3d9/inspect.h"
#include "journal/journal.h"
#include "settings/settings.h"
#include "shader/execute.h"
#include "shader/isa.h"

#include "win32/window_system.h"

namespace platform::d3d9 {
namespace {

SDL_Window* SdlWindow(HWND window) { return win32::SdlWindowOf(window); }

// One destination column or row of the stretch: the two source texels around its centre and the
// weight of the second, in 256ths.
struct Tap {
  int first;
  int second;
  uint32_t weight;
};

std::vector<Tap> Taps(int source, int destination) {
  std::vector<Tap> taps(size_t(std::max(destination, 0)));
  const double scale = double(source) / double(destination);
  for (int i = 0; i < destination; ++i) {
    const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
    const int first = int(centre);
    taps[i] = {first, std::min(first + 1, source - 1), uint32_t((centre - first) * 256.0 + 0.5)};
  }
  return taps;
}

// a and b blended by weight/256 in each of the four 8-bit lanes, two lanes per multiply.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t keep = 256 - weight;
  const uint32_t redBlue = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  const uint32_t alphaGreen = ((((a >> 8) & 0xFF00FF) * keep + ((b >> 8) & 0xFF00FF) * weight + 0x800080) >> 8) & 0xFF00FF;
  return redBlue | (alphaGreen << 8);
}

// The columns of the stretch laid out for the vector loops: the first source column of each
// destination column, and its weight twice in 16-bit halves. The first `paired` columns read their
// second texel right after the first; the rest sit on the last source column with weight 0, where
// the blend gives the first texel itself.
struct Columns {
  std::vector<int32_t> first;
  std::vector<uint32_t> weights;
  int paired = 0;
};

Columns ColumnsOf(const std::vector<Tap>& taps, int sourceWidth) {
  Columns columns;
  columns.first.resize(taps.size());
  columns.weights.resize(taps.size());
  for (size_t x = 0; x < taps.size(); ++x) {
    columns.first[x] = taps[x].first;
    columns.weights[x] = taps[x].weight | (taps[x].weight << 16);
    if (taps[x].first + 1 < sourceWidth) columns.paired = int(x) + 1;
  }
  return columns;
}

// Blend() of four pixel pairs at once: each 8-bit lane widened to 16 bits, where
// a * (256 - w) + b * w + 128 stays below 65536, so no lane carries into the next.
inline __m128i Blend4(__m128i a, __m128i b, __m128i weightLow, __m128i weightHigh) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  const __m128i half = _mm_set1_epi16(128);
  const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(full, weightLow)),
                                                  _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), weightLow)),
                                    half);
  const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(full, weightHigh)),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), weightHigh)),
                                     half);
  return _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
}

// One source row filtered across into `width` destination columns.
void FilterRow(const uint32_t* line, const Columns& columns, int width, uint32_t* out) {
  const int32_t* first = columns.first.data();
  const uint32_t* weights = columns.weights.data();
  int x = 0;
  for (; x + 4 <= columns.paired; x += 4) {
    // Each load takes a pixel and its right neighbour.
    const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[x]));
    const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[x + 1]));
    const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[x + 2]));
    const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[x + 3]));
    const __m128i q01 = _mm_unpacklo_epi32(p0, p1);
    const __m128i q23 = _mm_unpacklo_epi32(p2, p3);
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + x));
    const __m128i blended = Blend4(_mm_unpacklo_epi64(q01, q23), _mm_unpackhi_epi64(q01, q23),
                                   _mm_unpacklo_epi32(w, w), _mm_unpackhi_epi32(w, w));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), blended);
  }
  for (; x < columns.paired; ++x) out[x] = Blend(line[first[x]], line[first[x] + 1], weights[x] & 0xFFFF);
  for (; x < width; ++x) out[x] = line[first[x]];
}

// Two filtered rows blended down by weight/256.
void BlendRows(const uint32_t* upper, const uint32_t* lower, uint32_t weight, int width, uint32_t* out) {
  const __m128i w = _mm_set1_epi16(int16_t(weight));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), Blend4(a, b, w, w));
  }
  for (; x < width; ++x) out[x] = Blend(upper[x], lower[x], weight);
}

// The same eight pixels at a time, for processors with AVX2 (chosen at run time).
__attribute__((target("avx2"))) inline __m256i Blend8(__m256i a, __m256i b, __m256i weightLow, __m256i weightHigh) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i half = _mm256_set1_epi16(128);
  const __m256i low =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_sub_epi16(full, weightLow)),
                                        _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), weightLow)),
                       half);
  const __m256i high =
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_sub_epi16(full, weightHigh)),
                                        _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), weightHigh)),
                       half);
  return _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
}

// Four pixels and their right neighbours from four loads, as two vectors of four.
__attribute__((target("avx2"))) inline void LoadPairs(const uint32_t* line, const int32_t* first, __m128i& a, __m128i& b) {
  const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[0]));
  const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[1]));
  const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[2]));
  const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + first[3]));
  const __m128i q01 = _mm_unpacklo_epi32(p0, p1);
  const __m128i q23 = _mm_unpacklo_epi32(p2, p3);
  a = _mm_unpacklo_epi64(q01, q23);
  b = _mm_unpackhi_epi64(q01, q23);
}

__attribute__((target("avx2"))) void FilterRowAvx2(const uint32_t* line, const Columns& columns, int width, uint32_t* out) {
  const int32_t* first = columns.first.data();
  const uint32_t* weights = columns.weights.data();
  int x = 0;
  for (; x + 8 <= columns.paired; x += 8) {
    __m128i a0, b0, a1, b1;
    LoadPairs(line, first + x, a0, b0);
    LoadPairs(line, first + x + 4, a1, b1);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + x));
    // Within each 128-bit half the pixels widen two by two, and so do their weights here.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        Blend8(_mm256_set_m128i(a1, a0), _mm256_set_m128i(b1, b0), _mm256_unpacklo_epi32(w, w),
                               _mm256_unpackhi_epi32(w, w)));
  }
  for (; x < columns.paired; ++x) out[x] = Blend(line[first[x]], line[first[x] + 1], weights[x] & 0xFFFF);
  for (; x < width; ++x) out[x] = line[first[x]];
}

__attribute__((target("avx2"))) void BlendRowsAvx2(const uint32_t* upper, const uint32_t* lower, uint32_t weight,
                                                   int width, uint32_t* out) {
  const __m256i w = _mm256_set1_epi16(int16_t(weight));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), Blend8(a, b, w, w));
  }
  for (; x < width; ++x) out[x] = Blend(upper[x], lower[x], weight);
}

struct RowFunctions {
  void (*filter)(const uint32_t* line, const Columns& columns, int width, uint32_t* out);
  void (*blend)(const uint32_t* upper, const uint32_t* lower, uint32_t weight, int width, uint32_t* out);
};

// The renderer's instruction set level decides, so that PLATFORM_ISA lowers the stretch too.
RowFunctions ChosenRowFunctions() {
  if (isa::Current() >= isa::Level::kAvx2) return {FilterRowAvx2, BlendRowsAvx2};
  return {FilterRow, BlendRows};
}

// Destination rows [y0, y1) of the stretch.
void StretchRows(const Picture& source, const Columns& across, const std::vector<Tap>& down, uint32_t* target,
                 int width, int pitch, int y0, int y1) {
  const RowFunctions functions = ChosenRowFunctions();
  // The two source rows around the current destination row, already filtered across.
  std::vector<uint32_t> rows[2] = {std::vector<uint32_t>(width), std::vector<uint32_t>(width)};
  int rowSource[2] = {-1, -1};
  auto filtered = [&](int sourceRow, int slot) -> const uint32_t* {
    if (rowSource[slot] != sourceRow) {
      functions.filter(source.pixels.data() + size_t(sourceRow) * source.width, across, width, rows[slot].data());
      rowSource[slot] = sourceRow;
    }
    return rows[slot].data();
  };
  for (int y = y0; y < y1; ++y) {
    const Tap& tap = down[y];
    // Keep each source row in the slot of its parity, so that moving down one row reuses the other.
    const uint32_t* upper = filtered(tap.first, tap.first & 1);
    uint32_t* out = target + size_t(y) * pitch;
    if (tap.first == tap.second || tap.weight == 0) {
      std::memcpy(out, upper, size_t(width) * 4);
    } else {
      functions.blend(upper, filtered(tap.second, tap.second & 1), tap.weight, width, out);
    }
  }
}

// PLATFORM_FIRST_FRAME: when the process's first frame was presented, on the system's monotonic clock, so that
// whoever started the process can tell how long the start took.
void NoteFirstFrame() {
  static std::atomic<bool> noted{false};
  const std::string& path = settings::Get().firstFrame;
  if (path.empty() || noted.exchange(true)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr || std::fprintf(file, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec) < 0 ||
      std::fclose(file) != 0)
    std::fprintf(stderr, "platform: cannot write %s\n", path.c_str());
}

}  // namespace

void StretchPicture(const Picture& source, uint32_t* target, int width, int height, int pitch, int parts,
                    const PartRunner& run) {
  if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return;
  parts = std::clamp(parts, 1, height);
  const int rowsPerPart = (height + parts - 1) / parts;
  parts = (height + rowsPerPart - 1) / rowsPerPart;
  std::function<void(int)> part;
  Columns across;
  std::vector<Tap> down;
  if (source.width == width && source.height == height) {
    part = [&](int index) {
      for (int y = index * rowsPerPart; y < std::min(height, (index + 1) * rowsPerPart); ++y)
        std::memcpy(target + size_t(y) * pitch, source.pixels.data() + size_t(y) * width, size_t(width) * 4);
    };
  } else {
    across = ColumnsOf(Taps(source.width, width), source.width);
    down = Taps(source.height, height);
    part = [&](int index) {
      StretchRows(source, across, down, target, width, pitch, index * rowsPerPart,
                  std::min(height, (index + 1) * rowsPerPart));
    };
  }
  if (parts == 1 || !run) {
    for (int index = 0; index < parts; ++index) part(index);
  } else {
    run(parts, part);
  }
}

bool WindowClientSize(HWND window, UINT& width, UINT& height) {
  int clientWidth = 0;
  int clientHeight = 0;
  if (!win32::ClientSizeOf(window, &clientWidth, &clientHeight)) return false;
  width = UINT(std::max(clientWidth, 0));
  height = UINT(std::max(clientHeight, 0));
  return true;
}

// A full-screen device covers the screen with its window, as Direct3D 9 does with its focus window: the
// window loses its frame and takes the whole screen in the mode nearest the back buffer, and Present
// stretches the back buffer over it. Releasing the device gives the window back its style and place.
void Device::EnterFullScreen() {
  fullScreenWindow_ = win32::EnterFullScreen(present_.hDeviceWindow, int(present_.BackBufferWidth),
                                             int(present_.BackBufferHeight));
}

void Device::LeaveFullScreen() {
  if (fullScreenWindow_) win32::LeaveFullScreen(present_.hDeviceWindow);
  fullScreenWindow_ = false;
}

void Device::ShowOnWindow(HWND window) {
  SDL_Window* sdlWindow = SdlWindow(window);
  if (sdlWindow == nullptr) return;  // headless: the frame is only kept
  // The previous frame has left the surface, and the events that came meanwhile are in.
  win32::FinishScreenUpdate();
  SDL_Surface* target = SDL_GetWindowSurface(sdlWindow);
  if (target == nullptr) return;
  // The whole back buffer onto the whole client area, filtered bilinearly as a windowed Present does.
  // Bands of rows, one per worker of the renderer, which is idle between frames; a small client area
  // in fewer, as waking a worker costs more than stretching a few rows.
  constexpr int kPixelsPerBand = 1 << 17;
  const int parts = std::clamp(target->w * target->h / kPixelsPerBand, 1, renderer_->Workers());
  const PartRunner run = [this](int count, const std::function<void(int)>& job) { renderer_->ParallelFor(count, job); };
  const Uint32 format = target->format->format;
  if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_LockSurface(target) != 0) return;
    StretchPicture(presented_, static_cast<uint32_t*>(target->pixels), target->w, target->h, target->pitch / 4, parts,
                   run);
    SDL_UnlockSurface(target);
  } else {
    // Another window format: stretch into our own layout, then let SDL convert.
    std::vector<uint32_t> stretched(size_t(target->w) * target->h);
    StretchPicture(presented_, stretched.data(), target->w, target->h, target->w, parts, run);
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(stretched.data(), target->w, target->h, 32,
                                                             target->w * 4, SDL_PIXELFORMAT_RGB888);
    if (source == nullptr) return;
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
  }
  // On its way while the next frame is drawn.
  win32::UpdateWindowSurfaceLater(sdlWindow);
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                        const void* dirtyRegion) {
  journal::Record("IDirect3DDevice9::Present", sourceRect, destRect, destWindowOverride,
                  dirtyRegion);
  if (journal::ShouldFail("IDirect3DDevice9::Present"))
    return Fail(D3DERR_DEVICELOST, "Present: failure injected by the fault plan");
  if (sourceRect != nullptr || destRect != nullptr)
    return Fail(D3DERR_INVALIDCALL, "Present: source and destination rectangles are not supported");
  FinishDrawing();
  presented_.width = int(present_.BackBufferWidth);
  presented_.height = int(present_.BackBufferHeight);
  if (present_.SwapEffect == D3DSWAPEFFECT_COPY) {
    presented_.pixels = backBuffer_;  // the back buffer keeps its contents
  } else {
    // Discard and flip leave the back buffer's contents undefined after Present: swap instead of copying.
    presented_.pixels.resize(backBuffer_.size());
    std::swap(presented_.pixels, backBuffer_);
  }
  ++presentCount_;
  capture::FramePresented(this);
  ShowOnWindow(destWindowOverride != nullptr ? destWindowOverride : present_.hDeviceWindow);
  NoteFirstFrame();
  shader::FirstFrameShown();
  return D3D_OK;
}

}  // namespace platform::d3d9
