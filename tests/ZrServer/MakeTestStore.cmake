# Makes the test run's CA store: removes the old one, runs the tool.
get_filename_component(dir ${STORE} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(REMOVE ${STORE})
execute_process(COMMAND ${TOOL} ${STORE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zr-make-ca-store failed: ${rc}")
endif()
