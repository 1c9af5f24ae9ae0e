# abc2midi exits 0 on many errors, so its output is checked as well.
execute_process(COMMAND ${ABC2MIDI} ${IN} 1 -o ${OUT}.tmp -silent
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}.tmp OR log MATCHES "Error")
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "abc2midi failed on ${IN}:\n${log}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
