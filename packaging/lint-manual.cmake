# Formats the manual page PAGE with TOOL (mandoc or groff) and fails on any
# message: cmake -DTOOL=... -DPAGE=... -P lint-manual.cmake
get_filename_component(name "${TOOL}" NAME)
if(name MATCHES "mandoc")
	set(command "${TOOL}" -Tlint "${PAGE}")
else()
	set(command "${TOOL}" -ww -z -man "${PAGE}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
	ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
	message(FATAL_ERROR "${name} on ${PAGE}: status ${status}\n${output}")
endif()
