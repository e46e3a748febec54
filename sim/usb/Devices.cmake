# The simulated devices: printers (with the raster decoder, PackBits and the
# PNG writer), keyboard, barcode scanner and USB key.
target_sources(mox_usbsim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Printers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RasterDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackBits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MassStorage.cpp)
