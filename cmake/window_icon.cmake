# Compiles icons/32x32.png into the executable as the window icon.
set(VELLARA_ICON_PNG ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(VELLARA_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELLARA_ICON_PNG})
if(EXISTS ${VELLARA_ICON_PNG})
  file(READ ${VELLARA_ICON_PNG} VELLARA_ICON_HEX HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VELLARA_ICON_BYTES "${VELLARA_ICON_HEX}")
else()
  set(VELLARA_ICON_BYTES "")
endif()
file(CONFIGURE OUTPUT ${VELLARA_ICON_SOURCE} CONTENT
"#include \"shell/window_icon.hpp\"
namespace vellara::shell {
namespace {
const unsigned char icon_bytes[] = {@VELLARA_ICON_BYTES@ 0};
}
std::span<const unsigned char> window_icon_png() { return {icon_bytes, sizeof icon_bytes - 1}; }
}  // namespace vellara::shell
" @ONLY)
