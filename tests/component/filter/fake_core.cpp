/*
 * Plays the core library for the filter component, so tests can steer what the core answers and
 * inspect what the component asked of it. Init() loads the component and passes it FakeLookup,
 * which resolves core names to the fakes; the component then registers its control function, and
 * Detect(), Info(), PageRead() and PageCount() fetch its callbacks through that. The fakes take
 * their answers from g_config and note calls and arguments in g_state. Both are process-wide, so a
 * test calls Reset() and sets the configuration before it runs a callback, and reads the record
 * afterwards.
 */
#include "fake_core.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "vkcore/core_functions.h"

namespace fakecore {
namespace {

Config g_config;
State g_state;
// Guards g_state. It is recursive because OpenFile and DibCreate hold it while they call
// RecordError, which locks it again.
std::recursive_mutex g_stateMutex;
std::mutex g_componentLock;  // what OS_sync_cs_enter / leave take for the component
// Kept per thread, so that Log can tell whether the calling thread itself holds the lock, not just
// whether some thread does.
thread_local bool t_holdsLock = false;
VkFilterControlFn g_control = nullptr;
bool g_multOpen = false;
bool g_dibAlive = false;
// Depth of the DIB info made last; it sets the size of the DIB's palette and of its rows.
int64_t g_dibDepth = 0;
std::vector<uint8_t> g_pixels, g_palette, g_dibPaletteStorage;

// Bytes in a row whose bits are rounded up to a multiple of 32: 4 pixels of 24 bits are 96 bits,
// (96 + 31) / 32 = 3 units, so 12 bytes; at 9 bits, 36 bits round up to 8 bytes.
int64_t Padded(int64_t width, int64_t bits) {
  return (width * bits + 31) / 32 * 4;
}

void Log(const char* name, int64_t arg = 0) {
  std::lock_guard lock(g_stateMutex);
  g_state.calls.push_back({name, t_holdsLock, arg});
}

// Returns minus the number of records so far: -1 for the first, -2 for the second. A status seen
// by a test thus names the record it came from.
int64_t RecordError(int64_t line, int64_t code, int64_t level, int64_t value, int64_t value2) {
  std::lock_guard lock(g_stateMutex);
  g_state.records.push_back({line, code, level, value, value2});
  return -static_cast<int64_t>(g_state.records.size());
}

// ---- the fakes -----------------------------------------------------------------------------
int64_t FilterRegister(VkFilterControlFn control) {
  // From here on Callback can ask the component for its functions; after unregistering it returns
  // null again.
  g_control = control;
  return 0;
}
int64_t FilterUnregister(int64_t, int64_t) {
  g_control = nullptr;
  return 0;
}
int64_t CtrlGet(int64_t reserved, int64_t formatId, const char* name, int64_t a, int64_t b,
                int64_t c, char* buffer, uint32_t size) {
  Log("GPb_fltrm_ctrl_get");
  std::lock_guard lock(g_stateMutex);
  g_state.ctrlGetArgs = {reserved, formatId, a, b, c, size};
  g_state.ctrlGetName = name ? name : "";
  std::strncpy(buffer, g_config.filenameValue.c_str(), size);
  // strncpy writes no terminator when the value fills the buffer, so the last byte is set here.
  buffer[size - 1] = '\0';
  return 0;
}
int64_t GetFileName(VkIoContext, const char** name) {
  Log("IO_get_file_name");
  // Without a name the result is 0 and the caller's pointer is left as it was.
  if (!g_config.contextName) return 0;
  *name = g_config.contextName;
  return 1;
}
int64_t ErrRecordSet(const char*, int64_t line, int64_t code, int64_t level, int64_t value,
                     int64_t value2, const char*) {
  Log("AF_err_record_set", line);
  return RecordError(line, code, level, value, value2);
}
int64_t ErrorCheck() {
  Log("AF_error_check");
  std::lock_guard lock(g_stateMutex);
  return static_cast<int64_t>(g_state.records.size());
}
uint32_t UniqueTag(const char*, int64_t) {
  return 5;
}
void* Alloc(uint32_t, uint64_t size, const char*, int64_t) {
  return std::malloc(size);
}
int64_t Free(uint32_t, void* block, const char*, int64_t) {
  std::free(block);
  return 0;
}
// Reports success even when it hands out 0, so a caller can notice the missing lock only by the
// handle.
int64_t CsAllocate(uint32_t, VkLockHandle* handle) {
  *handle = g_config.lockCreated ? kLock : 0;
  return 0;
}
int64_t CsEnter(VkLockHandle handle) {
  // Logged before waiting for the lock, so the call itself counts as made outside it, and a
  // waiting thread's enter can appear among the other thread's calls.
  Log("OS_sync_cs_enter", static_cast<int64_t>(handle));
  g_componentLock.lock();
  t_holdsLock = true;
  return 0;
}
int64_t CsLeave(VkLockHandle handle) {
  // Logged while the lock is still held, so that no call of the next holder can come before it in
  // the list.
  Log("OS_sync_cs_leave", static_cast<int64_t>(handle));
  t_holdsLock = false;
  g_componentLock.unlock();
  return 0;
}
int64_t CsFree(uint32_t, VkLockHandle) {
  return 0;
}
// Serves both registering and unregistering a source; see the table below.
int64_t SourceRegister(CVkMultSource*) {
  return 0;
}
int64_t DetectFileFormat(const char* fileName, int64_t, int32_t* code) {
  Log("iVk_mult_detect_file_format");
  std::lock_guard lock(g_stateMutex);
  g_state.detectedName = fileName;
  *code = g_config.detectCode;
  return g_config.detectStatus;
}
int64_t OpenFile(const char* fileName, VkMultHandle* mult) {
  Log("iVk_mult_open_file");
  std::lock_guard lock(g_stateMutex);
  // The name is noted before the outcome is decided, so a test can also check it for a failed
  // open.
  g_state.openedName = fileName ? fileName : "(null)";
  if (!g_config.opens) {
    // A failed open returns either plain 1 without an error record, or the negative result of
    // recording one.
    return g_config.openRecords ? RecordError(1, -1, 0, 0, 0) : 1;
  }
  *mult = kMult;
  g_multOpen = true;
  // Raises the number of open files and keeps its peak, which exceeds 1 as soon as two reads
  // overlap.
  g_state.maxActive = std::max(g_state.maxActive, ++g_state.active);
  return 0;
}
int64_t IsValid(VkMultHandle mult) {
  Log("iVk_mult_is_valid");
  // The handle is valid only between open and close, so a check after a failed open returns 0.
  return mult == kMult && g_multOpen ? 1 : 0;
}
int64_t Close(VkMultHandle) {
  Log("iVk_mult_close");
  std::lock_guard lock(g_stateMutex);
  g_multOpen = false;
  --g_state.active;
  return 0;
}
// The count is written even when the configured status is a failure, so a caller that ignores the
// status is found out by its result.
int64_t DurationGet(VkMultHandle, int64_t* count, int64_t unit) {
  Log("iVk_mult_duration_get", unit);
  *count = g_config.frameCount;
  return g_config.countStatus;
}
int64_t FrameDurationGet(VkMultHandle, uint32_t index, int64_t* duration) {
  Log("iVk_mult_frame_duration_get", index);
  *duration = g_config.frameDuration;
  return g_config.frameDurationStatus;
}
int64_t FrameImageGet(VkMultHandle, uint64_t index, VkImageHandle* image) {
  Log("iVk_mult_frame_image_get", static_cast<int64_t>(index));
  // Sleeps without holding g_stateMutex; otherwise the fake would hold up other threads itself and
  // hide a missing component lock.
  if (g_config.frameImageDelayMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_config.frameImageDelayMs));
  }
  // Sizes the pixel buffer for the current configuration, since RowPointerGet uses it without
  // checking.
  FramePixels();
  if (g_config.imageValid) *image = kImage;
  return g_config.frameImageStatus;
}
int64_t ImageIsValid(VkImageHandle image) {
  Log("iVk_image_is_valid");
  return image == kImage ? 1 : 0;
}
int64_t DimensionsGet(VkImageHandle, int64_t* width, int64_t* height, int32_t* bits) {
  Log("iVk_image_dimensions_get");
  *width = g_config.width;
  *height = g_config.height;
  *bits = g_config.bitsPerPixel;
  return 0;
}
// With no palette entries the pointer is null and the count 0.
int64_t PalettePntrGet(VkImageHandle, void** entries, int32_t* count) {
  Log("iVk_image_DIB_palette_pntr_get");
  *count = g_config.paletteEntries;
  *entries = g_config.paletteEntries ? g_palette.data() : nullptr;
  return 0;
}
int64_t DibCreate(VkDibInfoHandle* info, int64_t width, int64_t height, int64_t depth,
                  int32_t reserved, const VkResolution* resolution) {
  Log("DIB_info_create_cnvt_res", depth);
  std::lock_guard lock(g_stateMutex);
  // Noted before the configured failure, so a refused creation also leaves its description.
  g_state.dibCreates.push_back({width, height, depth, reserved, *resolution});
  if (g_config.dibCreateRecords) return RecordError(2, -4, 0, 0, 0);
  *info = kDib;
  g_dibAlive = true;
  g_dibDepth = depth;
  // A new DIB starts without a palette; one appears only if the component allocates it.
  g_dibPaletteStorage.clear();
  return 0;
}
int64_t PaletteAlloc(VkDibInfoHandle info) {
  Log("DIB_palette_alloc", static_cast<int64_t>(info));
  // Four bytes for each of 2^depth entries: 8 bytes at depth 1, 64 at 4 and 1024 at 8. Greater
  // depths are held at 1024.
  g_dibPaletteStorage.assign(size_t{4} << std::min<int64_t>(g_dibDepth, 8), 0);
  return 0;
}
void* PalettePointerGet(VkDibInfoHandle info) {
  Log("DIB_palette_pointer_get", static_cast<int64_t>(info));
  return g_dibPaletteStorage.empty() ? nullptr : g_dibPaletteStorage.data();
}
int64_t DibDelete(VkDibInfoHandle info) {
  Log("DIB_info_delete", static_cast<int64_t>(info));
  g_dibAlive = false;
  return 0;
}
int64_t DibRasterSize(VkDibInfoHandle) {
  Log("DIBStd_raster_size_get");
  // Uses the DIB's depth, while FrameRasterSize uses the frame's. The two differ when the
  // component describes a frame at another depth, as with 16 bits described as 24.
  return Padded(g_config.width, g_dibDepth);
}
int64_t IoDibCreate(VkIoContext, VkDibInfoHandle info) {
  Log("IO_DIB_create_ex", static_cast<int64_t>(info));
  return g_config.ioDibStatus;
}
int64_t AttributeSet(VkIoContext, int64_t id, intptr_t value) {
  Log("IO_attribute_set", id);
  std::lock_guard lock(g_stateMutex);
  g_state.attributes.emplace_back(id, value);
  // Attribute 4 passes a pointer. What it points to is copied now, because it need not outlive the
  // call.
  if (id == 4) g_state.resolutionAttribute = *reinterpret_cast<const VkResolution*>(value);
  return 0;
}
int64_t FrameRasterSize(VkImageHandle, int64_t format, int64_t order, int64_t* size) {
  Log("iVk_DIB_raster_size_get_ex", format * 10 + order);
  *size = FrameRowSize();
  return 0;
}
void* RowPointerGet(VkImageHandle, int64_t row) {
  Log("GPb_image_row_pointer_get", row);
  return g_pixels.data() + row * FrameRowSize();
}
int32_t RasterSet(VkIoContext, const void* row, int64_t index, uint32_t size) {
  Log("IO_raster_set", index);
  std::lock_guard lock(g_stateMutex);
  // Keeps the row's address, not its bytes, so a test can see whether the frame's own memory was
  // handed over.
  g_state.rows.push_back({index, row, size});
  auto found = g_config.rasterResults.find(index);
  return found == g_config.rasterResults.end() ? 0 : found->second;
}

// Every other core function: the filter's callbacks must not call it.
template <typename F>
struct Unexpected;
// Splits a function pointer type into result and arguments, so that Call gets the same signature
// as the core function it replaces. It fails the test without ending it and returns a zero value
// to the component.
template <typename R, typename... A>
struct Unexpected<R (*)(A...)> {
  static R Call(A...) {
    ADD_FAILURE() << "unexpected core call";
    return R{};
  }
};

// The static_cast compiles only if the fake has the signature of the declared core function; the
// cast to void* after it would accept anything.
#define FAKE(fn, fake) \
  { "CORE." #fn, reinterpret_cast<void*>(static_cast<decltype(&::fn)>(&fake)) }
#define UNEXPECTED(fn) \
  { "CORE." #fn, reinterpret_cast<void*>(&Unexpected<decltype(&::fn)>::Call) }

const std::map<std::string, void*>& Fakes() {
  static const std::map<std::string, void*> fakes = {
      FAKE(GPb_fltrm_filter_register, FilterRegister),
      FAKE(GPb_fltrm_filter_unregister, FilterUnregister),
      FAKE(GPb_fltrm_ctrl_get, CtrlGet),
      UNEXPECTED(GPr_color_space_level_get),
      FAKE(IO_raster_set, RasterSet),
      FAKE(IO_get_file_name, GetFileName),
      FAKE(AF_error_check, ErrorCheck),
      FAKE(AF_memm_alloc, Alloc),
      UNEXPECTED(AF_memm_realloc),
      FAKE(AF_memm_free, Free),
      UNEXPECTED(AF_memm_free_all),
      FAKE(AF_memm_unique_tag_get, UniqueTag),
      UNEXPECTED(DIB_width_get),
      UNEXPECTED(DIB_height_get),
      FAKE(DIBStd_raster_size_get, DibRasterSize),
      FAKE(DIB_info_delete, DibDelete),
      FAKE(DIB_palette_pointer_get, PalettePointerGet),
      UNEXPECTED(DIB_palette_size_get),
      FAKE(DIB_palette_alloc, PaletteAlloc),
      FAKE(DIB_info_create_cnvt_res, DibCreate),
      FAKE(IO_DIB_create_ex, IoDibCreate),
      FAKE(AF_err_record_set, ErrRecordSet),
      FAKE(IO_attribute_set, AttributeSet),
      FAKE(OS_sync_cs_allocate, CsAllocate),
      FAKE(OS_sync_cs_enter, CsEnter),
      FAKE(OS_sync_cs_leave, CsLeave),
      FAKE(OS_sync_cs_free, CsFree),
      UNEXPECTED(OS_pointer_is_valid),
      FAKE(GPb_mult_source_register, SourceRegister),
      FAKE(GPb_mult_source_unregister, SourceRegister),
      UNEXPECTED(iVk_image_create_DIB),
      UNEXPECTED(iVk_image_delete),
      UNEXPECTED(iVk_DIB_raster_set_ex),
      UNEXPECTED(iVk_IP_swap_red_blue),
      FAKE(iVk_image_DIB_palette_pntr_get, PalettePntrGet),
      FAKE(iVk_image_dimensions_get, DimensionsGet),
      FAKE(iVk_image_is_valid, ImageIsValid),
      FAKE(GPb_image_row_pointer_get, RowPointerGet),
      FAKE(iVk_DIB_raster_size_get_ex, FrameRasterSize),
      FAKE(iVk_mult_detect_file_format, DetectFileFormat),
      FAKE(iVk_mult_frame_image_get, FrameImageGet),
      FAKE(iVk_mult_frame_duration_get, FrameDurationGet),
      FAKE(iVk_mult_close, Close),
      FAKE(iVk_mult_is_valid, IsValid),
      FAKE(iVk_mult_open_file, OpenFile),
      FAKE(iVk_mult_duration_get, DurationGet),
  };
  return fakes;
}

int64_t FakeLookup(const char* name, void* slot, const char*) {
  auto found = Fakes().find(name);
  // An unknown name gives -6 and leaves the slot unwritten.
  if (found == Fakes().end()) return -6;
  *static_cast<void**>(slot) = found->second;
  return 0;
}

struct Exports {
  VkPluginInitFn init = nullptr;
  VkPluginDoneFn done = nullptr;
};

const Exports& Component() {
  // Loaded once per process and not closed, so the tests share one copy of the component and its
  // globals. If the library cannot be opened, both pointers stay null and Init() reports it.
  static const Exports exports = [] {
    Exports loaded;
    const char* path = std::getenv("VK_COMPONENT");
    void* library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library) return loaded;
    loaded.init = reinterpret_cast<VkPluginInitFn>(dlsym(library, "CPb_MULT_init"));
    loaded.done = reinterpret_cast<VkPluginDoneFn>(dlsym(library, "CPb_MULT_done"));
    return loaded;
  }();
  return exports;
}

// Asks the component's control function to write the callback for the request into a local
// pointer. Returns null when nothing is registered or the request is refused.
template <typename Fn>
Fn Callback(uint32_t request) {
  void* callback = nullptr;
  if (!g_control || g_control(0, request, nullptr, 0, &callback, sizeof callback) != 0) {
    return nullptr;
  }
  return reinterpret_cast<Fn>(callback);
}

}  // namespace

// Returned without a lock, so set it before starting threads that run callbacks; likewise, read
// Recorded() after they have been joined.
Config& Configure() {
  return g_config;
}
State& Recorded() {
  return g_state;
}

// Leaves the registered control function and the pixel and palette buffers alone. The DIB palette
// is emptied by the next DIB info that is created.
void Reset() {
  std::lock_guard lock(g_stateMutex);
  g_config = {};
  g_state = {};
  g_multOpen = g_dibAlive = false;
  g_dibDepth = 0;
}

int64_t FrameRowSize() {
  return Padded(g_config.width, g_config.bitsPerPixel);
}

const uint8_t* FramePixels() {
  const size_t size = static_cast<size_t>(FrameRowSize() * std::max<int64_t>(g_config.height, 0));
  // Refills only when the size changes, so the address stays the same between a page read and the
  // test's comparison.
  if (g_pixels.size() != size) {
    g_pixels.resize(size);
    for (size_t i = 0; i < size; ++i) g_pixels[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  return g_pixels.data();
}

const uint8_t* FramePalette() {
  if (g_palette.empty()) {
    // Room for 256 entries of 4 bytes. The values count down from 255 and start again after 256
    // bytes.
    g_palette.resize(1024);
    for (size_t i = 0; i < g_palette.size(); ++i) g_palette[i] = static_cast<uint8_t>(255 - i);
  }
  return g_palette.data();
}

bool DibAlive() {
  return g_dibAlive;
}

const std::vector<uint8_t>& DibPalette() {
  return g_dibPaletteStorage;
}

std::vector<std::string> CallNames() {
  std::lock_guard lock(g_stateMutex);
  std::vector<std::string> names;
  for (const Call& call : g_state.calls) names.push_back(call.name);
  return names;
}

int64_t Init() {
  if (!Component().init) {
    ADD_FAILURE() << "cannot open the component (VK_COMPONENT)";
    return -1;
  }
  // Fills both buffers up front: PalettePntrGet hands out the palette's storage directly and would
  // otherwise give an empty one.
  FramePixels();
  FramePalette();
  return Component().init(&FakeLookup);
}

void Done() {
  if (Component().done) Component().done();
}

VkFilterDetectFn Detect() {
  return Callback<VkFilterDetectFn>(VK_FLTR_DETECT_FN);
}
VkFilterInfoFn Info() {
  return Callback<VkFilterInfoFn>(VK_FLTR_INFO_FN);
}
VkFilterPageReadFn PageRead() {
  return Callback<VkFilterPageReadFn>(VK_FLTR_PAGE_READ_FN);
}
VkFilterPageCountFn PageCount() {
  return Callback<VkFilterPageCountFn>(VK_FLTR_PAGE_COUNT_FN);
}

}  // namespace fakecore
