// The MULTIMEDIA format filter: the control callback through which the core learns the
// format, its control parameter FILENAME, and the four work callbacks it hands out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vkcore/plugin.h"
#include "vkcore/types.h"

// Format id under which the core registers the filter (and CPb_MULT_done unregisters it).
inline constexpr int64_t kMultFormatId = 67;

// Source path named by every error record of the filter.
inline constexpr const char kMultreadSourcePath[] =
    "..\\..\\..\\..\\Common\\Components\\MULT\\multread";

// The filter control callback (VkFilterControlFn), registered by CPb_MULT_init. Answers
// numbered requests with constants, callback addresses and the FILENAME parameter; refused
// requests leave an error record and return its status, writing nothing.
// Threading: any host thread, no lock taken. It writes only the caller's output buffer
// and, for requests 33 and 37, the caller's input record or the copy destination; keeping
// a concurrent change of the FILENAME value apart from its readers is the caller's duty.
int64_t MultFilterControl(intptr_t context, uint32_t request, void* input, intptr_t reserved,
                          void* output, uint32_t outputSize);

// ---- control parameters (multread_params.cpp) ----------------------------------------------
// Bytes of the FILENAME value storage and of any request-37 destination: 259 characters and
// the terminator.
inline constexpr size_t kControlValueCapacity = 260;

// Request 35: the parameter count, then one name pointer per slot, as far as whole
// pointer-sized slots fit in outputSize. Returns 0.
int64_t AnswerParameterNames(void* output, uint32_t outputSize);
// Request 36: writes a VkCtrlParamDescription to output for the parameter named in the
// VkCtrlValueRecord `input`, or refuses an unknown name (output untouched).
int64_t DescribeParameter(const void* input, void* output);
// Request 37: copies a value text to the record's target, or refuses an unknown name or a
// text that does not fit kControlValueCapacity (the destination is then left untouched).
int64_t CopyParameterValue(const void* input);

// ---- work callbacks (multread_pages.cpp) --------------------------------------------------
// Handed out by requests 10, 11, 12 and 14. Each holds the component lock (ComponentLockHold)
// from before it resolves the file name until it has closed what it opened, so these
// callbacks of the whole process run one at a time. Without a component lock (CPb_MULT_init
// stopped with -1000) detect answers 0 and the others record -1000 and return that status.
// The file name is the I/O context's (IO_get_file_name), else the `fileName` argument; detect
// falls back to the FILENAME control value instead. Threading: any host thread.

// 1 when a multimedia source recognises the file, else 0. Records nothing.
int32_t MultDetect(VkIoContext io);
// Describes frame 0 as a new DIB info in *info (the caller owns it; untouched on failure),
// with the frame's palette. Returns the error count (AF_error_check) at its end.
int64_t MultInfo(VkIoContext io, VkDibInfoHandle* info, intptr_t unused, const char* fileName);
// Loads page `page` (frame page - 1; page 0 is frame 0) into the context: its DIB
// description, attributes 4 (resolution record) and 2 (frame delay in ms), then every row by
// address. 0 on success; 1 when the file does not open, the page does not exist (-2005 at
// 512) or the row sizes differ (-1005 at 587); a recording's status for a bilevel frame
// (-2413 at 560) or a refused description (-1013 at 568); else the failing call's status or
// the sum of the IO_raster_set results.
int64_t MultPageRead(VkIoContext io, const char* fileName, uint32_t page, intptr_t unused);
// Stores the frame count in *pageCount. A null pageCount returns 0 at once, without the
// lock; a file that does not open returns 1; a failing count returns its status (*pageCount
// untouched in both).
int64_t MultPageCount(VkIoContext io, const char* fileName, int32_t* pageCount, intptr_t unused);

// The DIB-info builder of the information and page-read callbacks: writes the resolution
// record (0, 1, 0, 1, 2 for the callers' zero resolutions) into header->resolution, maps 9 to
// 16 and 32 bits to 24 (header->biBitCount itself unchanged) and creates the DIB info in
// *info. Returns the error count (AF_error_check).
int64_t BuildDibInfo(VkDibHeader* header, VkDibInfoHandle* info);
// Copies the frame image's palette (4-byte entries) into a palette allocated for `info`;
// nothing for an image without palette.
void CopyFramePalette(VkImageHandle image, VkDibInfoHandle info);

// Records -1000 (the component could not be initialised) for the failure site `line` and
// returns the recording's nonzero status. For callbacks called after CPb_MULT_init stopped
// with -1000, when there is no component lock to take.
int64_t RefuseWithoutComponentLock(int64_t line);
