// Makes the DirectShow classes known to CoCreateInstance when the library loads.
#include "dshow/filter_graph.h"
#include "dshow/sample_grabber.h"

namespace vkp::dshow {
namespace {

const bool kClassesRegistered = [] {
  VkRegisterClass(CLSID_FilterGraph, &FilterGraph::CreateInstance);
  VkRegisterClass(CLSID_SampleGrabber, &SampleGrabber::CreateInstance);
  VkRegisterClass(CLSID_NullRenderer, &NullRenderer::CreateInstance);
  return true;
}();

}  // namespace
}  // namespace vkp::dshow
