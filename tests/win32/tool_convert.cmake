# quelltap.exe convert under Wine: a record file of 100 frames becomes a GSM
# WAV file of 50 blocks (60 + 50 x 65 bytes).
#   cmake -DEMULATOR=... -DTOOL=quelltap.exe -DWORK=dir -P tool_convert.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
# One record frame: a GSM frame (signature nibble 0xD, zero parameters) and the hook byte.
string(REPEAT "00" 33 rest)
string(REPEAT "d8${rest}" 100 frames)
file(WRITE ${WORK}/call.hex "${frames}")
file(READ ${WORK}/call.hex hex)
# file(WRITE) writes text only: the host's printf writes the bytes.
find_program(PRINTF printf REQUIRED)
string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
execute_process(COMMAND ${PRINTF} "${escaped}" OUTPUT_FILE ${WORK}/call.rec RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the record file")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} convert call.rec --out out WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quelltap convert failed (${rc}): ${out} ${err}")
endif()
file(SIZE ${WORK}/out/call.wav size)
if(NOT size EQUAL 3310)
  message(FATAL_ERROR "call.wav has ${size} bytes, expected 3310")
endif()
message(STATUS "quelltap convert: call.wav of ${size} bytes")
