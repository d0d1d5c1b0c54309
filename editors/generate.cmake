# Writes the editor syntax files from the language's name tables, so that
# they know every command word, function and system variable:
#
#   cmake -DSOURCE_DIR=<source tree> -DOUT_DIR=<folder> -DVERSION=<x.y.z>
#         -P editors/generate.cmake
#
# Reads engine/commands.def, engine/functions.def and engine/sysvars.def
# (rows X(ID, "NAME", token, interp, sys)) and fills the templates of
# editors/vim and editors/textmate: OUT_DIR/vim/syntax/veldar.vim,
# OUT_DIR/vim/ftdetect/veldar.vim and OUT_DIR/textmate/ (a TextMate grammar
# with the manifest that makes its folder a VS Code extension).
cmake_minimum_required(VERSION 3.20)

foreach(var SOURCE_DIR OUT_DIR VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate.cmake needs -D${var}=...")
  endif()
endforeach()

# The names of one table, longest first, so that an alternation tries
# LIST% before LIST.
function(read_names def out)
  file(STRINGS "${SOURCE_DIR}/engine/${def}" rows REGEX "^X\\(")
  set(keyed "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^X\\([A-Za-z0-9_]+, *\"([^\"]*)\"")
      message(FATAL_ERROR "${def}: cannot read the row ${row}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name STREQUAL "")
      continue()  # token-only rows (label line, procedure call)
    endif()
    string(LENGTH "${name}" len)
    math(EXPR key "100 - ${len}")
    string(LENGTH "${key}" klen)
    if(klen EQUAL 1)
      set(key "0${key}")
    endif()
    list(APPEND keyed "${key} ${name}")
  endforeach()
  list(SORT keyed)
  list(REMOVE_DUPLICATES keyed)
  list(TRANSFORM keyed REPLACE "^[0-9]+ " "")
  set(${out} "${keyed}" PARENT_SCOPE)
endfunction()

read_names(commands.def commands)
read_names(functions.def functions)
read_names(sysvars.def sysvars)

# Block and call words get their own colour; REM starts a comment and "@"
# is the statement that calls a function, which both grammars show as
# such; every other word is a command.
set(control_words IF IFNOT ELSEIF ELSE ENDIF WHILE WHILENOT WEND CASE CASENOT
    GOTO GOSUB RETURN PROC ENDPROC END DEF PARAMETERS)
set(control "")
set(plain "")
foreach(name IN LISTS commands)
  if(name STREQUAL "REM" OR name STREQUAL "@")
    continue()
  elseif(name IN_LIST control_words)
    list(APPEND control "${name}")
  else()
    list(APPEND plain "${name}")
  endif()
endforeach()

# Vim: "syn keyword" lines of eight names each.
function(vim_keywords group names out)
  set(text "")
  set(line "")
  set(n 0)
  foreach(name IN LISTS names)
    string(APPEND line " ${name}")
    math(EXPR n "${n} + 1")
    if(n EQUAL 8)
      string(APPEND text "syn keyword ${group}${line}\n")
      set(line "")
      set(n 0)
    endif()
  endforeach()
  if(NOT line STREQUAL "")
    string(APPEND text "syn keyword ${group}${line}\n")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# TextMate: one alternation per group, "$" escaped for the regular
# expression and its backslash for JSON.
function(textmate_alternation names out)
  set(escaped "")
  foreach(name IN LISTS names)
    string(REPLACE "$" "\\\\$" name "${name}")
    list(APPEND escaped "${name}")
  endforeach()
  list(JOIN escaped "|" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(prefixed "")
foreach(name IN LISTS functions)
  list(APPEND prefixed "@${name}")
endforeach()
vim_keywords(veldarControl "${control}" VIM_CONTROL)
vim_keywords(veldarCommand "${plain}" VIM_COMMANDS)
vim_keywords(veldarFunction "${prefixed}" VIM_FUNCTIONS)
vim_keywords(veldarSysVar "${sysvars}" VIM_SYSVARS)
textmate_alternation("${control}" TM_CONTROL)
textmate_alternation("${plain}" TM_COMMANDS)
textmate_alternation("${functions}" TM_FUNCTIONS)
textmate_alternation("${sysvars}" TM_SYSVARS)

# Fills a template: each @NAME@ stands for the variable NAME.
function(fill template output)
  file(READ "${SOURCE_DIR}/editors/${template}" text)
  set(vars VERSION VIM_CONTROL VIM_COMMANDS VIM_FUNCTIONS VIM_SYSVARS
           TM_CONTROL TM_COMMANDS TM_FUNCTIONS TM_SYSVARS)
  set(rest "${text}")
  foreach(var IN LISTS vars)
    string(REPLACE "@${var}@" "" rest "${rest}")
  endforeach()
  if(rest MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${template}: unknown placeholder ${CMAKE_MATCH_0}")
  endif()
  foreach(var IN LISTS vars)
    string(REPLACE "@${var}@" "${${var}}" text "${text}")
  endforeach()
  file(WRITE "${OUT_DIR}/${output}" "${text}")
endfunction()

fill(vim/syntax/veldar.vim.in vim/syntax/veldar.vim)
fill(vim/ftdetect/veldar.vim vim/ftdetect/veldar.vim)
fill(textmate/veldar.tmLanguage.json.in textmate/veldar.tmLanguage.json)
fill(textmate/package.json.in textmate/package.json)
fill(textmate/language-configuration.json textmate/language-configuration.json)
