# Provisions the tests' factory roots once per build: ROOT/default as
# `moxsim provision` makes a new root, and ROOT/<model> for each model as
# `moxsim provision --model <model>` does. Tests copy one into their own root
# (testsupport::provisionRoot) instead of provisioning in every case.
#   cmake -DMOXSIM=<moxsim> -DROOT=<folder> -P FactoryRoot.cmake
if(NOT MOXSIM OR NOT ROOT)
  message(FATAL_ERROR "FactoryRoot.cmake needs -DMOXSIM=<moxsim> -DROOT=<folder>")
endif()
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
foreach(model default Halvet Brisol Dorvan Quorin Mirvet Ambrel)
  if(model STREQUAL "default")
    set(args provision --root ${ROOT}/${model})
  else()
    set(args provision --model ${model} --root ${ROOT}/${model})
  endif()
  execute_process(COMMAND ${MOXSIM} ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${ROOT})
    message(FATAL_ERROR "moxsim ${args} failed (${status}): ${out}${err}")
  endif()
endforeach()
file(WRITE ${ROOT}/provisioned "")
