# quelltap.exe record under Wine, on a fake 4-line box driven by the fake
# library's script: line 2 goes off-hook and back; calls.jsonl then holds
# that one call with its record and WAV file. A second session into the same
# folder adds its call under the next number and leaves the first one's files.
#   cmake -DEMULATOR=... -DTOOL=quelltap.exe -DWORK=dir -DFAKES=dir -P tool_record.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
function(record_session)
  # The fake chip libraries are found in the current folder.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "QUELLTAP_FAKE_CH375=box=4;off=2@2500;on=2@5500"
            ${EMULATOR} ${TOOL} record --out ${WORK} --seconds 8
    WORKING_DIRECTORY ${FAKES} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quelltap record failed (${rc}): ${out} ${err}")
  endif()
endfunction()

record_session()
file(STRINGS ${WORK}/calls.jsonl calls)
list(LENGTH calls count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one call in calls.jsonl, found ${count}: ${calls}")
endif()
string(JSON line GET "${calls}" line)
string(JSON wav GET "${calls}" wav)
string(JSON seconds GET "${calls}" seconds)
string(JSON device GET "${calls}" device)
if(NOT line EQUAL 2 OR NOT EXISTS ${WORK}/${wav} OR seconds LESS 1 OR device STREQUAL "")
  message(FATAL_ERROR "unexpected call entry: ${calls}")
endif()
message(STATUS "quelltap record: ${calls}")
file(SHA256 ${WORK}/${wav} first_wav_hash)

record_session()
file(STRINGS ${WORK}/calls.jsonl calls)
list(LENGTH calls count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected two calls after the second session, found ${count}: ${calls}")
endif()
list(GET calls 1 second)
string(JSON number GET "${second}" call)
string(JSON second_wav GET "${second}" wav)
file(SHA256 ${WORK}/${wav} hash_after)
if(NOT number EQUAL 2 OR second_wav STREQUAL wav OR NOT EXISTS ${WORK}/${second_wav}
   OR NOT hash_after STREQUAL first_wav_hash)
  message(FATAL_ERROR "the second session overwrote or misnumbered: ${calls}")
endif()
