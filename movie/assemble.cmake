# Assembles one file the program serves from the movie's sources, so that what is installed and
# updated stays one file each and the program needs nothing but CMake to be built:
#
#   cmake -DSOURCE=<page>.html|<module>.js -DOUTPUT=<file> -P assemble.cmake
#
# A module has the modules it names inlined in its place: each statement `import ... from
# "./x.js";` or `export * from "./x.js";` (relative paths only, starting a line) is replaced by the
# text of x.js, itself assembled, the first time x.js is named, and dropped after that. The modules
# keep their own `export`s, which become the assembled module's: a module that re-exports another
# with `export *` exports the same names once assembled. Assembled, the modules share one scope,
# so their top-level names must differ. Any other import is an error, as the result must stand
# alone.
#
# A page has each `<link rel="stylesheet" href="x.css">` replaced by a <style> element with x.css
# and each `<script type="module" src="x.js"></script>` by a module script with x.js assembled.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<page or module> -DOUTPUT=<file> -P assemble.cmake")
endif()

set(movie_folder "${CMAKE_CURRENT_LIST_DIR}")
# A statement that names another module of the movie; group 3 is its path.
set(module_statement "(^|\n)(import [^;]* from|export \\* from) \"(\\.\\.?/[^\"]*)\";")

# `text` with `part` (which it holds) replaced by `replacement` once. Literal, unlike a regular
# expression's replacement, which would take the backslashes of the sources for its own.
function(replace_once text part replacement result)
  string(FIND "${text}" "${part}" at)
  string(LENGTH "${part}" length)
  string(SUBSTRING "${text}" 0 ${at} before)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${text}" ${after} -1 rest)
  set(${result} "${before}${replacement}${rest}" PARENT_SCOPE)
endfunction()

# The module at `path` with the modules it names inlined.
function(assemble_module path result)
  get_filename_component(folder "${path}" DIRECTORY)
  file(READ "${path}" rest)
  set(text "")
  while(TRUE)
    string(REGEX MATCH "${module_statement}" statement "${rest}")
    if("${statement}" STREQUAL "")
      break()
    endif()
    get_filename_component(module "${CMAKE_MATCH_3}" ABSOLUTE BASE_DIR "${folder}")
    string(FIND "${rest}" "${statement}" at)
    string(LENGTH "${statement}" length)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(APPEND text "${before}${CMAKE_MATCH_1}")
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    get_property(inlined GLOBAL PROPERTY movie_inlined_modules)
    if(NOT module IN_LIST inlined)
      if(NOT EXISTS "${module}")
        message(FATAL_ERROR "${path} names ${module}, which does not exist")
      endif()
      set_property(GLOBAL APPEND PROPERTY movie_inlined_modules "${module}")
      assemble_module("${module}" module_text)
      file(RELATIVE_PATH name "${movie_folder}" "${module}")
      string(APPEND text "// ---- ${name} ----\n${module_text}// ---- end of ${name} ----")
    endif()
  endwhile()
  string(APPEND text "${rest}")
  string(REGEX MATCH "(^|\n)(import[ {*\"']|export[^;\n]* from )[^\n]*" left "${text}")
  if(NOT "${left}" STREQUAL "")
    string(STRIP "${left}" left)
    message(FATAL_ERROR "${path}: cannot inline `${left}`")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# `text` with every element that `pattern` matches replaced by what `make` makes of the file it
# names (group 1, relative to `folder`).
function(inline_elements text pattern folder make result)
  while(TRUE)
    string(REGEX MATCH "${pattern}" element "${text}")
    if("${element}" STREQUAL "")
      break()
    endif()
    cmake_language(CALL ${make} "${folder}/${CMAKE_MATCH_1}" replacement)
    replace_once("${text}" "${element}" "${replacement}" text)
  endwhile()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# What a page's element may hold: nothing that would end it early.
function(check_inlined text end_tag path)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "${end_tag}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${path} holds `${end_tag}`, which would end its element in the page")
  endif()
endfunction()

function(style_element path result)
  file(READ "${path}" css)
  check_inlined("${css}" "</style" "${path}")
  set(${result} "<style>\n${css}</style>" PARENT_SCOPE)
endfunction()

function(script_element path result)
  set_property(GLOBAL PROPERTY movie_inlined_modules "${path}")
  assemble_module("${path}" script)
  check_inlined("${script}" "</script" "${path}")
  set(${result} "<script type=\"module\">\n${script}</script>" PARENT_SCOPE)
endfunction()

get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)
get_filename_component(source_folder "${SOURCE}" DIRECTORY)
if(SOURCE MATCHES "\\.html$")
  file(READ "${SOURCE}" page)
  inline_elements("${page}" "<link rel=\"stylesheet\" href=\"([^\"]+)\">" "${source_folder}"
                  style_element page)
  inline_elements("${page}" "<script type=\"module\" src=\"([^\"]+)\"></script>" "${source_folder}"
                  script_element page)
  if(page MATCHES "<link rel=\"stylesheet\"|<script[^>]* src=")
    message(FATAL_ERROR "${SOURCE} names a style or script this assembly does not inline")
  endif()
  set(assembled "${page}")
else()
  set_property(GLOBAL PROPERTY movie_inlined_modules "${SOURCE}")
  assemble_module("${SOURCE}" assembled)
endif()
file(WRITE "${OUTPUT}" "${assembled}")
