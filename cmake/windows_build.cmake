# The Windows build: the SDK is the platform, so neither the Linux stand-ins nor FFmpeg take
# part. It makes the core (vkcore.dll), the component (MULTIMEDIA.dll, from the same sources
# as on Linux) and the test program that runs under Wine.
find_package(Threads REQUIRED)
# The DLLs and the test program side by side, where Windows looks for a program's DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The component links "vkplatform" like on Linux; here that name stands for DirectShow's
# class ids (strmiids, uuid) and COM (ole32).
add_library(vkplatform INTERFACE)
target_link_libraries(vkplatform INTERFACE strmiids uuid ole32)

add_subdirectory(core)
add_subdirectory(component)
set_target_properties(vkcore PROPERTIES PREFIX "")
set_target_properties(mult_component PROPERTIES OUTPUT_NAME MULTIMEDIA PREFIX "")

if(VK_BUILD_TESTS)
  add_subdirectory(tests/windows)
endif()
