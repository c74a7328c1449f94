// What the platform's own filters need from the graph they joined. The graph manager
// implements it; filters reach it through the weak pointer JoinFilterGraph gives them.
#pragma once

#include "vkplatform/dshow.h"

namespace vkp::dshow {

class GraphSite {
 public:
  // Streaming thread: one stream of the running graph reached the end of its chain (the
  // renderer, or the last filter when nothing follows). The graph posts EC_COMPLETE once
  // every running stream has ended.
  virtual void ReportStreamEnd() = 0;
  // Any thread: queues an event for the application (IMediaEvent).
  virtual void PostEvent(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~GraphSite() = default;
};

}  // namespace vkp::dshow
