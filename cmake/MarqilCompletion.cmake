# Writes the shell completion the program makes from its option table: DIR/marqil for bash,
# DIR/_marqil for zsh.
#
#   cmake -DPROGRAM=path/to/marqil -DDIR=path/to/folder -P MarqilCompletion.cmake
file(MAKE_DIRECTORY ${DIR})
foreach(shell bash zsh)
  if(shell STREQUAL bash)
    set(out ${DIR}/marqil)
  else()
    set(out ${DIR}/_marqil)
  endif()
  execute_process(COMMAND ${PROGRAM} --completion=${shell} OUTPUT_FILE ${out}.new RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --completion=${shell}: ${status}")
  endif()
  file(RENAME ${out}.new ${out})
endforeach()
