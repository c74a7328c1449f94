// Where the frame index of a media file came from in this process, for tools that report it.
// The toolkit core looks this query up at run time (it has no link-time dependency on the
// platform), so its name and values are fixed.
#pragma once

#include "vkplatform/win32.h"

#define VK_INDEX_SOURCE_UNKNOWN 0    // no open of the file in this process numbered its frames
#define VK_INDEX_SOURCE_CONTAINER 1  // the container's own index (AVI idx1/OpenDML, MP4 tables)
#define VK_INDEX_SOURCE_CACHE 2      // the index an earlier process's pass kept on disk
#define VK_INDEX_SOURCE_PASS 3       // a pass over the file now

// The source of the last whole index built for (or found again for) the file at `utf8Path` as
// it is now; VK_INDEX_SOURCE_UNKNOWN for a null path, a file never opened, or one changed
// since. Any thread.
VKPLATFORM_API int VkPlatformIndexSource(const char* utf8Path);
