target_sources(mox_usbsim PRIVATE Devices.cpp)
