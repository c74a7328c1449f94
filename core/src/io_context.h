// Image I/O contexts: where a format filter delivers a page (description, attributes, rows).
// Threading: the table is locked; each context serialises its own calls with its mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "handle_table.h"
#include "image_store.h"
#include "vkcore/types.h"

struct IoContext {
  std::mutex mutex;  // guards everything below
  bool hasFileName = false;
  std::string fileName;
  // The page: an image registered in the image table, owned by the context until detached.
  VkImageHandle pageHandle = 0;
  std::shared_ptr<Image> page;
  int64_t rowsDelivered = 0;
  bool hasResolution = false;
  VkResolution resolution{};
  std::map<int64_t, intptr_t> attributes;

  // Deletes a page image still owned here and forgets the page. Caller holds mutex.
  void DropPage();
};

HandleTable<IoContext>& IoContexts();
