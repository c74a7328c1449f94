// A fake core for the format filter's callbacks: the component is initialised with a lookup
// that binds recording fakes instead of the real core, so a test chooses what every core call
// answers (frame size and depth, counts, failures) and reads back what the component did:
// each call in order, whether the calling thread held the component lock, the DIB info it
// described, the attributes it set and the rows it handed over.
// Threading: the fakes may be called from several threads; the recorded state is locked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vkcore/plugin.h"
#include "vkcore/types.h"

namespace fakecore {

// Handles the fakes hand out.
inline constexpr VkMultHandle kMult = 7;
inline constexpr VkImageHandle kImage = 9;
inline constexpr VkDibInfoHandle kDib = 11;
inline constexpr VkLockHandle kLock = 13;

struct Config {
  const char* contextName = "clip.avi";  // the I/O context's file name; null: none
  std::string filenameValue;             // what GPb_fltrm_ctrl_get answers for FILENAME
  int64_t detectStatus = 0;
  int32_t detectCode = 1;
  bool opens = true;
  bool openRecords = false;  // a failing open leaves an error record, as the real core does
  int64_t countStatus = 0;
  int64_t frameCount = 10;
  int64_t frameDurationStatus = 0;
  int64_t frameDuration = 400000;  // 100 ns
  int64_t frameImageStatus = 0;
  bool imageValid = true;
  int64_t width = 4;
  int64_t height = 3;
  int32_t bitsPerPixel = 24;
  int32_t paletteEntries = 0;
  bool dibCreateRecords = false;  // DIB_info_create_cnvt_res fails with a record
  int64_t ioDibStatus = 0;
  std::map<int64_t, int32_t> rasterResults;  // row index -> IO_raster_set result
  int frameImageDelayMs = 0;
  bool lockCreated = true;
};

struct Call {
  std::string name;
  bool underLock;  // the calling thread held the fake component lock
  int64_t arg;     // the one argument worth checking (index, id, depth), else 0
};

struct Record {
  int64_t line, code, level, value, value2;
};

struct Row {
  int64_t index;
  const void* address;
  uint32_t size;
};

struct DibCreate {
  int64_t width, height, depth;
  int32_t reserved;
  VkResolution resolution;
};

struct State {
  std::vector<Call> calls;
  std::vector<Record> records;
  std::string detectedName, openedName;
  std::vector<int64_t> ctrlGetArgs;  // reserved, format id, a, b, c, size
  std::string ctrlGetName;
  std::vector<DibCreate> dibCreates;
  std::vector<std::pair<int64_t, intptr_t>> attributes;
  VkResolution resolutionAttribute{};
  std::vector<Row> rows;
  int active = 0, maxActive = 0;  // files open at once
};

// Set before a call into the component; read after it.
Config& Configure();
State& Recorded();
void Reset();  // config and recorded state back to their defaults

// The fake frame image's pixels and palette (distinct bytes, so copies can be traced).
const uint8_t* FramePixels();
int64_t FrameRowSize();  // the frame image's row size: the padded DIB row of its depth
const uint8_t* FramePalette();
// The palette the component allocated for the DIB info (and copied into); empty: none.
const std::vector<uint8_t>& DibPalette();
bool DibAlive();  // a DIB info was created and not deleted

// Names of the calls recorded so far, in order.
std::vector<std::string> CallNames();

// The component, opened once per program (VK_COMPONENT) and initialised with the fakes for
// each test: Init returns CPb_MULT_init's status; Done calls CPb_MULT_done.
int64_t Init();
void Done();
// The callbacks the component handed out through its registered control callback.
VkFilterDetectFn Detect();
VkFilterInfoFn Info();
VkFilterPageReadFn PageRead();
VkFilterPageCountFn PageCount();

}  // namespace fakecore
