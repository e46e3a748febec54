# The label printer controller, its printer management client and the
# label-printing window: against a stand-in driver in the test process, and
# end to end with the USB printer driver program and simulated printers on
# the target's USB host, on the larger family's test-group fixture.
add_executable(labels_tests
  ${CMAKE_CURRENT_LIST_DIR}/FakeUpcDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrinterClientTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LabelPrinterTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LabelWindowTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LabelPrintingTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp)
target_link_libraries(labels_tests PRIVATE mox_control_test_fixture mox_usbsim mox_usb GTest::gtest_main)
add_dependencies(labels_tests moxsim MoxUsbPrinter_as)
gtest_discover_tests(labels_tests NO_PRETTY_VALUES PROPERTIES LABELS labels TIMEOUT 120)
