# quelltap.exe convert under Wine: a record file of 100 frames becomes a GSM
# WAV file of 50 blocks (60 + 50 x 65 bytes). The command's output holds its
# own lines only (the DLL prints its diagnostics to standard output), and a
# failure gives the reason the library found, as on Linux.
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

# Words of the library's own lines, which must not reach the command's output.
set(library_words "OK!" "ConvertPcmFileToPcmWaveFile" "PcmFileHead" "Kv_" "Open File")
function(check_own_lines what text)
  foreach(word IN LISTS library_words)
    string(FIND "${text}" "${word}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${what} holds the library's \"${word}\": [${text}]")
    endif()
  endforeach()
endfunction()

string(REPLACE "\r" "" out "${out}")
if(NOT out MATCHES "^call\\.rec -> out.call\\.wav\n$")
  message(FATAL_ERROR "convert printed more than its line: [${out}] [${err}]")
endif()
check_own_lines("convert's stderr" "${err}")

# 16-bit PCM: the library reports each step of this conversion.
file(MAKE_DIRECTORY ${WORK}/pcm)
execute_process(COMMAND ${EMULATOR} ${TOOL} convert --pcm call.rec --out pcm WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" out "${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^call\\.rec -> pcm.call\\.wav\n$" OR NOT EXISTS ${WORK}/pcm/call.wav)
  message(FATAL_ERROR "convert --pcm (${rc}): [${out}] [${err}]")
endif()
check_own_lines("convert --pcm's stderr" "${err}")

# A directory where the WAV file would go, with --force (without it the
# command refuses any existing output itself): the library's reason, not a
# bare "cannot convert".
file(MAKE_DIRECTORY ${WORK}/taken/call.wav)
execute_process(COMMAND ${EMULATOR} ${TOOL} convert --force call.rec --out taken WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}${err}" "taken\\call.wav exists and is not a regular file" at)
if(rc EQUAL 0 OR at EQUAL -1 OR NOT IS_DIRECTORY ${WORK}/taken/call.wav)
  message(FATAL_ERROR "convert onto a directory (${rc}) lost the reason: [${out}] [${err}]")
endif()
check_own_lines("the failure's output" "${out}${err}")
# Without --force: refused, naming the file, in the common form.
execute_process(COMMAND ${EMULATOR} ${TOOL} convert call.rec --out taken WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" err "${err}")
if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR
   NOT err MATCHES "^quelltap convert: call\\.rec: taken.call\\.wav exists \\(--force replaces it\\)\n$")
  message(FATAL_ERROR "convert onto an existing output (${rc}): [${out}] [${err}]")
endif()
message(STATUS "quelltap convert: own lines only, and the library's reason on failure")
