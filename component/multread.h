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
// Handed out by requests 10, 11, 12 and 14. Each runs under the component lock
// (ComponentLockHold) and refuses its work when the component has no lock.
int32_t MultDetect(VkIoContext io);
int64_t MultInfo(VkIoContext io, VkDibInfoHandle* info, intptr_t unused, const char* fileName);
int64_t MultPageRead(VkIoContext io, const char* fileName, uint32_t page, intptr_t unused);
int64_t MultPageCount(VkIoContext io, const char* fileName, int32_t* pageCount, intptr_t unused);

// Records -1000 (the component could not be initialised) for the failure site `line` and
// returns the recording's nonzero status. For callbacks called after CPb_MULT_init stopped
// with -1000, when there is no component lock to take.
int64_t RefuseWithoutComponentLock(int64_t line);
