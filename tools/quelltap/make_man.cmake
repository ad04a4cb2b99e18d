# Writes the command's manual pages from its help texts:
#   cmake -DQUELLTAP=path/to/quelltap -DVERSION=x.y.z -DOUT=dir
#         [-DEXPECTED="agc;convert;..."] -P make_man.cmake
# quelltap.1 from `quelltap --help`, quelltap-CMD.1 from `quelltap help CMD`
# for every command the program lists, which must be the EXPECTED ones when
# given (the build installs those).

# Text for roff: backslashes and minus signs escaped, no line taken for a request.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  execute_process(COMMAND ${QUELLTAP} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "quelltap ${ARGN} failed: ${result}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
run_help(top --help)
# The commands: the lines "  NAME   summary" after "commands:", up to a blank line.
string(REGEX MATCH "commands:\n(  [a-z]+ [^\n]*\n)+" list "${top}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${list}")
set(COMMANDS "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  list(APPEND COMMANDS ${name})
endforeach()
if(NOT COMMANDS)
  message(FATAL_ERROR "no commands in the output of quelltap --help")
endif()
if(DEFINED EXPECTED AND NOT "${COMMANDS}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "quelltap lists the commands ${COMMANDS}, the build expects ${EXPECTED}")
endif()
set(see_also "")
foreach(command IN LISTS COMMANDS)
  run_help(help help ${command})
  string(TOUPPER "${command}" upper)
  # The summary from the top-level list: "  convert    convert record files ...".
  string(REGEX MATCH "\n  ${command} +([^\n]*)" line "${top}")
  set(summary "${CMAKE_MATCH_1}")
  # Description, the usage line, the options, the closing paragraph; a help
  # of one paragraph is all description.
  string(FIND "${help}" "Usage: " usage_at)
  if(usage_at LESS 0)
    string(STRIP "${help}" description)
    string(REPLACE "\n" " " description "${description}")
    roff_escape("${summary}" summary)
    roff_escape("${description}" description)
    file(WRITE ${OUT}/quelltap-${command}.1
".TH QUELLTAP\\-${upper} 1 \"\" \"quelltap ${VERSION}\" \"User Commands\"
.SH NAME
quelltap\\-${command} \\- ${summary}
.SH SYNOPSIS
.B quelltap ${command}
.SH DESCRIPTION
${description}
.SH SEE ALSO
.BR quelltap (1)
")
    string(APPEND see_also ".BR quelltap\\-${command} (1)\n")
    continue()
  endif()
  string(SUBSTRING "${help}" 0 ${usage_at} description)
  string(SUBSTRING "${help}" ${usage_at} -1 rest)
  string(FIND "${rest}" "\n" usage_end)
  math(EXPR usage_length "${usage_end} - 7")
  string(SUBSTRING "${rest}" 7 ${usage_length} usage)
  math(EXPR usage_end "${usage_end} + 1")
  string(SUBSTRING "${rest}" ${usage_end} -1 rest)
  # The options end with the last indented line; then the command's own
  # closing words, if any, and the exit status.
  string(FIND "${rest}" "\nExit status:" footer_at)
  if(footer_at LESS 0)
    string(LENGTH "${rest}" footer_at)
  endif()
  string(SUBSTRING "${rest}" 0 ${footer_at} body)
  string(SUBSTRING "${rest}" ${footer_at} -1 footer)
  string(REGEX MATCH "^(.*\n  [^\n]*)" options "${body}")
  string(LENGTH "${options}" options_length)
  string(SUBSTRING "${body}" ${options_length} -1 notes)
  string(STRIP "${description}" description)
  string(STRIP "${usage}" usage)
  string(STRIP "${options}" options)
  string(STRIP "${notes}" notes)
  string(STRIP "${footer}" footer)
  string(REGEX REPLACE "^Exit status: *" "" footer "${footer}")
  string(REPLACE "\n" " " description "${description}")
  string(REPLACE "\n" " " notes "${notes}")
  string(REPLACE "\n" " " footer "${footer}")
  set(notes_section "")
  if(notes)
    roff_escape("${notes}" notes)
    set(notes_section ".SH NOTES\n${notes}\n")
  endif()
  set(exit_section "")
  if(footer)
    roff_escape("${footer}" footer)
    set(exit_section ".SH EXIT STATUS\n${footer}\n")
  endif()
  foreach(part summary description usage options)
    roff_escape("${${part}}" ${part})
  endforeach()
  file(WRITE ${OUT}/quelltap-${command}.1
".TH QUELLTAP\\-${upper} 1 \"\" \"quelltap ${VERSION}\" \"User Commands\"
.SH NAME
quelltap\\-${command} \\- ${summary}
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
${description}
.SH OPTIONS
.nf
${options}
.fi
${notes_section}${exit_section}.SH SEE ALSO
.BR quelltap (1)
")
  string(APPEND see_also ".BR quelltap\\-${command} (1)\n")
endforeach()

roff_escape("${top}" top_text)
file(WRITE ${OUT}/quelltap.1
".TH QUELLTAP 1 \"\" \"quelltap ${VERSION}\" \"User Commands\"
.SH NAME
quelltap \\- record, convert and examine telephone recordings with the quelltap library
.SH SYNOPSIS
.B quelltap
.I command
[options]
.SH DESCRIPTION
.nf
${top_text}
.fi
.SH SEE ALSO
${see_also}")

# The installed pages, compressed as Debian wants them (no name or time in the
# header, so the same pages give the same bytes).
find_program(GZIP gzip REQUIRED)
file(GLOB pages ${OUT}/*.1)
foreach(page IN LISTS pages)
  execute_process(COMMAND ${GZIP} -9nc ${page} OUTPUT_FILE ${page}.gz RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
