# quelltap.exe record under Wine, on a fake 4-line box driven by the fake
# library's script: line 2 goes off-hook and back; calls.jsonl then holds
# that one call with its record and WAV file. A second session into the same
# folder adds its call under the next number and leaves the first one's files.
# The library's own lines go to library.log (and with -v to stderr), never
# among the command's. Without the chip libraries the command says which are
# missing and where they were looked for, and ends; with them and no box yet,
# it waits.
#   cmake -DEMULATOR=... -DTOOL=quelltap.exe -DWORK=dir -DFAKES=dir -P tool_record.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Wine's sound on a null device: no ALSA complaints on stderr.
set(quiet_sound "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:${CMAKE_CURRENT_LIST_DIR}/asound-null.conf")

# Runs quelltap.exe record in `dir` with `script` for the fake box library;
# sets rc, out and err (carriage returns dropped) in the caller.
function(record_in dir script)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "QUELLTAP_FAKE_CH375=${script}" ${quiet_sound}
            ${EMULATOR} ${TOOL} record ${ARGN}
    WORKING_DIRECTORY ${dir} TIMEOUT 40 RESULT_VARIABLE code OUTPUT_VARIABLE text
    ERROR_VARIABLE errors)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\r" "" errors "${errors}")
  set(rc "${code}" PARENT_SCOPE)
  set(out "${text}" PARENT_SCOPE)
  set(err "${errors}" PARENT_SCOPE)
endfunction()

function(expect_in what text needle)
  string(FIND "${text}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what} lacks \"${needle}\": [${text}]")
  endif()
endfunction()

function(expect_not_in what text needle)
  string(FIND "${text}" "${needle}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${what} holds \"${needle}\": [${text}]")
  endif()
endfunction()

function(record_session)
  # The fake chip libraries are found in the current folder.
  record_in(${FAKES} "box=4;off=2@2500;on=2@5500" --out ${WORK} --seconds 8 ${ARGN})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "quelltap record failed (${rc}): ${out} ${err}")
  endif()
  # The command's own lines: the events and the count.
  expect_in("record's output" "${out}" "line 2: off-hook, recording call-")
  expect_in("record's output" "${out}" "1 call(s) written to ")
  foreach(word "DLL OK" "CH375GetVersion" "card_type_x")
    expect_not_in("record's output" "${out}" "${word}")
  endforeach()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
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
file(READ ${WORK}/library.log log)
expect_in("library.log" "${log}" "CH375GetVersion=")
expect_not_in("record's stderr" "${err}" "CH375GetVersion=")

# -v: the library's lines on stderr too, each on a line of its own.
record_in(${FAKES} "box=4" -v --out ${WORK}/verbose --seconds 2)
foreach(word "DLL OK" "CH375GetVersion" "card_type_x")
  expect_not_in("record -v's output" "${out}" "${word}")
endforeach()
if(NOT rc EQUAL 0 OR NOT err MATCHES "\nCH375GetVersion=[0-9a-f ]+\n")
  message(FATAL_ERROR "-v did not show the library's lines on stderr: [${err}]")
endif()
message(STATUS "quelltap record: the library's lines in library.log, with -v on stderr")

# No chip library at all (the folder of the fakes is neither the current one
# nor the program's): the reason and the folders, exit code 1, no waiting
# for the 60 seconds asked.
file(MAKE_DIRECTORY ${WORK}/none)
record_in(${WORK}/none "box=4" --out ${WORK}/none/out --seconds 60)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "record without chip libraries: exit ${rc}: [${out}] [${err}]")
endif()
expect_in("stderr" "${err}"
          "quelltap record: CH375DLL.DLL (USB boxes) and CH365DLL.DLL (PCI cards) cannot be loaded: ")
expect_in("stderr" "${err}" "quelltap record: looked for in the program's folder (")
expect_in("stderr" "${err}" "the current folder (")
expect_not_in("stderr" "${err}" "waiting")
if(NOT out STREQUAL "")
  message(FATAL_ERROR "record without chip libraries printed [${out}]")
endif()

# The PCI library alone, and no card: a box could never be taken up.
file(MAKE_DIRECTORY ${WORK}/pci-only)
file(COPY ${FAKES}/CH365DLL.DLL DESTINATION ${WORK}/pci-only)
record_in(${WORK}/pci-only "box=4" --out ${WORK}/pci-only/out --seconds 60)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "record without CH375DLL.DLL: exit ${rc}: [${out}] [${err}]")
endif()
expect_in("stderr" "${err}" "quelltap record: CH375DLL.DLL (USB boxes) cannot be loaded: ")
expect_in("stderr" "${err}" "CH365DLL.DLL found no PCI card")
expect_not_in("stderr" "${err}" "CH365DLL.DLL (PCI cards) cannot be loaded")

# Both libraries, no box plugged in yet: it waits for one, for the time asked.
record_in(${FAKES} "" --out ${WORK}/waiting --seconds 2)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "record waiting for a box: exit ${rc}: [${out}] [${err}]")
endif()
expect_in("stderr" "${err}" "quelltap record: no box or card found; waiting for a USB box")
expect_in("stdout" "${out}" "0 call(s) written to ")
message(STATUS "quelltap record: missing chip libraries named, waits only for a box")
