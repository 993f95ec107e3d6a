# Formats the manual page PAGE with TOOL (mandoc, groff or man) and fails on
# any message: cmake -DTOOL=... -DPAGE=... -P lint-manual.cmake
# With TOOL=structure it checks what the formatters take without a word:
# every command of the tool's table (COMMANDS, its source) has its .TP entry,
# and no text runs on after an example (.EE) into the example's paragraph.
get_filename_component(name "${TOOL}" NAME)

if(name STREQUAL "structure")
	file(READ "${PAGE}" page)
	file(STRINGS "${COMMANDS}" rows REGEX "^\t{\"[a-z]+\", (true|false),")
	set(problems "")
	foreach(row IN LISTS rows)
		string(REGEX REPLACE "^\t{\"([a-z]+)\".*" "\\1" command "${row}")
		if(NOT page MATCHES "\n\\.TP\n\\.BI? \"?${command}[ \"\n]")
			string(APPEND problems "the command ${command} has no .TP entry under COMMANDS\n")
		endif()
	endforeach()
	string(REGEX MATCHALL "\n\\.EE\n[^.\n][^\n]*" runOns "${page}")
	foreach(runOn IN LISTS runOns)
		string(REGEX REPLACE "^\n\\.EE\n" "" line "${runOn}")
		string(APPEND problems "text after .EE without a paragraph macro: ${line}\n")
	endforeach()
	if(NOT rows)
		string(APPEND problems "no command found in ${COMMANDS}\n")
	endif()
	if(NOT problems STREQUAL "")
		message(FATAL_ERROR "${PAGE}:\n${problems}")
	endif()
	return()
endif()

if(name MATCHES "mandoc")
	set(command "${TOOL}" -Tlint "${PAGE}")
elseif(name MATCHES "groff")
	set(command "${TOOL}" -ww -z -man "${PAGE}")
else()
	set(command "${TOOL}" --warnings -l "${PAGE}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE rendered
	ERROR_VARIABLE output)
# man writes the page itself on standard output: only its messages count.
if(name MATCHES "mandoc|groff")
	string(APPEND output "${rendered}")
endif()
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
	message(FATAL_ERROR "${name} on ${PAGE}: status ${status}\n${output}")
endif()
