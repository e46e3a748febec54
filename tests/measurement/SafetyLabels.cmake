# Read by ctest after the discovered tests of measurement_tests.
if(measurement_safety_tests)
  set_tests_properties(${measurement_safety_tests} PROPERTIES LABELS "measurement;safety")
endif()
