# Training run of the profile-guided build (cmake -P, called by the build).
#
# Runs every NAME.vls of TRAINING with the instrumented programs in BIN:
# veldlx on the source, then vldrcomp and vldrrun on the compiled program,
# each in a scratch folder under WORK, without a terminal. A program that
# fails, writes to standard error or prints other than NAME.out stops the
# build. Then the counts in COUNTS_FROM (the instrumented objects' folder)
# go to the same places under COUNTS_TO (veldar_engine's objects' folder),
# for each engine source of SOURCES (separated by "|"); STAMPS/SOURCE.stamp
# is touched when the counts of SOURCE changed, STAMPS/training.stamp always.

foreach(var TRAINING BIN WORK SOURCES COUNTS_FROM COUNTS_TO STAMPS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "train.cmake: ${var} not set")
  endif()
endforeach()
string(REPLACE "|" ";" SOURCES "${SOURCES}")

# Counts left by an earlier run would add up with this one's.
file(GLOB_RECURSE old_counts "${COUNTS_FROM}/*.gcda")
if(old_counts)
  file(REMOVE ${old_counts})
endif()

file(GLOB programs RELATIVE "${TRAINING}" "${TRAINING}/*.vls")
if(NOT programs)
  message(FATAL_ERROR "No training programs in ${TRAINING}")
endif()
file(REMOVE_RECURSE "${WORK}")

# run(DIR NAME EXPECTED COMMAND...): runs COMMAND in DIR with standard input
# from /dev/null and standard output into DIR/NAME.stdout; fails unless it
# exits with 0, writes nothing to standard error and, when EXPECTED is not
# empty, its output equals the file EXPECTED.
function(run dir name expected)
  execute_process(COMMAND ${ARGN}
    WORKING_DIRECTORY "${dir}"
    INPUT_FILE /dev/null
    OUTPUT_FILE "${dir}/${name}.stdout"
    ERROR_VARIABLE err
    RESULT_VARIABLE rc
    TIMEOUT 300)
  list(JOIN ARGN " " command)
  if(NOT rc STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "Training program failed: ${command} (in ${dir}) ended with ${rc}\n${err}")
  endif()
  if(NOT expected STREQUAL "")
    file(READ "${dir}/${name}.stdout" got)
    file(READ "${expected}" want)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "Training program gave a wrong result: ${command} (in ${dir})\n"
        "expected (${expected}):\n${want}\ngot (${dir}/${name}.stdout):\n${got}")
    endif()
  endif()
endfunction()

foreach(program IN LISTS programs)
  string(REGEX REPLACE "\\.vls$" "" name "${program}")
  set(expected "${TRAINING}/${name}.out")
  if(NOT EXISTS "${expected}")
    message(FATAL_ERROR "Training program ${program} has no ${name}.out beside it")
  endif()
  set(source_run "${WORK}/veldlx/${name}")
  set(compiled_run "${WORK}/vldrrun/${name}")
  file(MAKE_DIRECTORY "${source_run}" "${compiled_run}")
  file(COPY "${TRAINING}/${program}" DESTINATION "${source_run}")
  file(COPY "${TRAINING}/${program}" DESTINATION "${compiled_run}")
  run("${source_run}" veldlx "${expected}" "${BIN}/veldlx" "${program}")
  run("${compiled_run}" vldrcomp "" "${BIN}/vldrcomp" "${program}")
  run("${compiled_run}" vldrrun "${expected}" "${BIN}/vldrrun" "${name}.vlc")
endforeach()

foreach(source IN LISTS SOURCES)
  set(from "${COUNTS_FROM}/${source}.gcda")
  set(to "${COUNTS_TO}/${source}.gcda")
  set(stamp "${STAMPS}/${source}.stamp")
  set(changed FALSE)
  if(EXISTS "${from}")
    if(NOT EXISTS "${to}")
      set(changed TRUE)
    else()
      file(SHA256 "${from}" a)
      file(SHA256 "${to}" b)
      if(NOT a STREQUAL b)
        set(changed TRUE)
      endif()
    endif()
    if(changed)
      get_filename_component(dir "${to}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      configure_file("${from}" "${to}" COPYONLY)
    endif()
  elseif(EXISTS "${to}")
    # The training no longer reaches this source: its old counts must go.
    file(REMOVE "${to}")
    set(changed TRUE)
  endif()
  if(changed OR NOT EXISTS "${stamp}")
    get_filename_component(dir "${stamp}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(TOUCH "${stamp}")
  endif()
endforeach()
file(TOUCH "${STAMPS}/training.stamp")
