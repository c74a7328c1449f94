// An application of the installed library: loads the component from pkg-config's plugindir,
// counts a video's frames, loads a page and saves it as PNG.
#include <vkcore/vkcore.h>
#include <vkcore/vkio.h>

#include <cstdio>

int main(int argc, char** argv) {
  VkPluginHandle plugin = 0;
  if (argc != 3 || vkCorePluginLoad(PLUGIN_DIR "/libvkmultimedia.so", &plugin)) return 1;
  VkMultHandle mult = 0;
  int64_t frames = 0;
  if (iVk_mult_open_file(argv[1], &mult) || iVk_mult_duration_get(mult, &frames, 0)) return 2;
  iVk_mult_close(mult);
  VkIoContext io = 0;
  VkImageHandle page = 0;
  if (vkIoCreate(argv[1], &io) || vkFormatPageLoad(67, io, nullptr, 3)) return 3;
  if (vkIoPageImageGet(io, &page) || vkImageSavePng(page, argv[2])) return 4;
  std::printf("%lld frames, page 3 saved\n", static_cast<long long>(frames));
  vkIoDelete(io);
  return vkCorePluginUnload(plugin) ? 5 : 0;
}
