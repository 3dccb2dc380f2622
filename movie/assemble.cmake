# Assembles one file the program serves from the movie's sources, so that what is installed and
# updated stays one file each and the program needs nothing but CMake to be built:
#
#   cmake -DSOURCE=<page>.html|<module>.js -DOUTPUT=<file> -P assemble.cmake
#
# Assembled, each module keeps a scope of its own, as it has in a browser. The given module stays
# at the top level; every module it imports, directly or through others, comes before it once, in
# the order in which a browser evaluates them, as
#
#   const module$page$link = (() => { <the module>; return { <its exports> }; })();
#
# (named after its path in this folder), and each import becomes a declaration bound to what the
# named module exports: `import { a, b as c } from "./x.js";` becomes
# `const { a, b: c } = module$x;`, and `import * as x from "./x.js";` becomes
# `const x = module$x;`. `export * from "./x.js";` passes x's exports on, and in the given module
# becomes `export const { <each of them> } = module$x;`, so the assembled module exports what its
# sources do.
#
# What a browser would refuse or do otherwise is refused: importing a name the module does not
# export, a name exported twice, modules that import each other (assembled, one would run before
# the other's exports exist), `export let` and `export var` (the module's result is taken once, so
# their later values would never be seen), and any other form of import or export, or an import of
# anything but another file of this folder by a relative path. Statements start a line, imports
# stand before the code that uses them, a module has no top-level await, the names it imports and
# exports are ASCII, files are named with letters, digits and underscores, and names starting with
# `module$` are the assembly's.
#
# A page has each `<link rel="stylesheet" href="x.css">` replaced by a <style> element with x.css
# and each `<script type="module" src="x.js"></script>` by a module script with x.js assembled.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED SOURCE OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<page or module> -DOUTPUT=<file> -P assemble.cmake")
endif()

set(movie_folder "${CMAKE_CURRENT_LIST_DIR}")
set(identifier "[A-Za-z_$][A-Za-z0-9_$]*")
set(reserved_prefix "module$")

# The name of the module at `path` in the assembly, and its path in this folder for messages.
function(module_names path variable_result name_result)
  file(RELATIVE_PATH name "${movie_folder}" "${path}")
  if(NOT name MATCHES "^[A-Za-z0-9_/]+\\.js$" OR name MATCHES "^\\.\\./")
    message(FATAL_ERROR "${path} is no module this assembly can name: it must lie in "
                        "${movie_folder} and be named with letters, digits and underscores")
  endif()
  string(REGEX REPLACE "\\.js$" "" variable "${name}")
  string(REPLACE "/" "$" variable "${variable}")
  set(${variable_result} "${reserved_prefix}${variable}" PARENT_SCOPE)
  set(${name_result} "${name}" PARENT_SCOPE)
endfunction()

# The module that `specifier` names from the module at `from`.
function(resolve_module specifier from result)
  if(NOT specifier MATCHES "^\\.\\.?/")
    message(FATAL_ERROR "${from} imports \"${specifier}\": only other files of the movie, by a "
                        "relative path, can be assembled into it")
  endif()
  get_filename_component(folder "${from}" DIRECTORY)
  get_filename_component(module "${specifier}" ABSOLUTE BASE_DIR "${folder}")
  if(NOT EXISTS "${module}")
    message(FATAL_ERROR "${from} names ${module}, which does not exist")
  endif()
  set(${result} "${module}" PARENT_SCOPE)
endfunction()

# `names` with `added` appended, refusing a name that `names` already holds.
function(add_exports names added path result)
  foreach(name IN LISTS added)
    if(name IN_LIST names)
      message(FATAL_ERROR "${path} exports ${name} twice")
    endif()
    list(APPEND names "${name}")
  endforeach()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# `text`, the module at `path`, with its imports bound to the modules they name, each of which is
# assembled first. Sets `body_result` to the text, `exports_result` to every name it exports,
# `own_result` to those it declares and `passed_result` to the modules whose exports it passes on
# (`export *`). An `entry` keeps its exports; any other module's become its result.
function(transform_module path text entry body_result exports_result own_result passed_result)
  string(FIND "${text}" "${reserved_prefix}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${path} holds `${reserved_prefix}`, which starts the names of the "
                        "assembly's own modules")
  endif()
  set(body "")
  set(exports "")
  set(own "")
  set(passed "")
  set(rest "${text}")
  while(TRUE)
    string(REGEX MATCH "(^|\n)(import|export)[ {*]" found "${rest}")
    if("${found}" STREQUAL "")
      break()
    endif()
    string(FIND "${rest}" "${found}" at)
    if(found MATCHES "^\n")
      math(EXPR at "${at} + 1")
    endif()
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(APPEND body "${before}")
    string(SUBSTRING "${rest}" ${at} -1 rest)

    set(replacement "")
    if(rest MATCHES "^import ([{][^}]*[}]|[*] as ${identifier}) from \"([^\"]*)\";")
      set(statement "${CMAKE_MATCH_0}")
      set(clause "${CMAKE_MATCH_1}")
      resolve_module("${CMAKE_MATCH_2}" "${path}" module)
      require_module("${module}" variable)
      get_property(offered GLOBAL PROPERTY "movie_exports_${variable}")
      if(clause MATCHES "^[*] as (${identifier})$")
        set(replacement "const ${CMAKE_MATCH_1} = ${variable};")
      else()
        string(REGEX REPLACE "[{}\n ]+" " " clause "${clause}")
        string(REPLACE "," ";" items "${clause}")
        set(bindings "")
        foreach(item IN LISTS items)
          string(STRIP "${item}" item)
          if(item STREQUAL "")
            continue()
          endif()
          if(NOT item MATCHES "^(${identifier})( as (${identifier}))?$")
            message(FATAL_ERROR "${path}: cannot assemble the import of `${item}`")
          endif()
          if(NOT CMAKE_MATCH_1 IN_LIST offered)
            module_names("${module}" unused module_name)
            message(FATAL_ERROR "${path} imports ${CMAKE_MATCH_1}, which ${module_name} does "
                                "not export")
          endif()
          if(NOT "${CMAKE_MATCH_3}" STREQUAL "")
            list(APPEND bindings "${CMAKE_MATCH_1}: ${CMAKE_MATCH_3}")
          else()
            list(APPEND bindings "${CMAKE_MATCH_1}")
          endif()
        endforeach()
        list(JOIN bindings ", " bindings)
        set(replacement "const { ${bindings} } = ${variable};")
      endif()
    elseif(rest MATCHES "^export [*] from \"([^\"]*)\";")
      set(statement "${CMAKE_MATCH_0}")
      resolve_module("${CMAKE_MATCH_1}" "${path}" module)
      require_module("${module}" variable)
      get_property(offered GLOBAL PROPERTY "movie_exports_${variable}")
      add_exports("${exports}" "${offered}" "${path}" exports)
      if(entry)
        list(JOIN offered ", " names)
        set(replacement "export const { ${names} } = ${variable};")
      else()
        list(APPEND passed "${variable}")
      endif()
    elseif(rest MATCHES "^export (const|class|function|async function)[ *]+(${identifier})")
      set(statement "export ")
      add_exports("${exports}" "${CMAKE_MATCH_2}" "${path}" exports)
      list(APPEND own "${CMAKE_MATCH_2}")
      if(entry)
        set(replacement "${statement}")
      endif()
    else()
      string(REGEX MATCH "^[^\n]*" line "${rest}")
      message(FATAL_ERROR "${path}: cannot assemble `${line}`")
    endif()
    string(APPEND body "${replacement}")
    string(LENGTH "${statement}" length)
    string(SUBSTRING "${rest}" ${length} -1 rest)
  endwhile()
  string(APPEND body "${rest}")
  set(${body_result} "${body}" PARENT_SCOPE)
  set(${exports_result} "${exports}" PARENT_SCOPE)
  set(${own_result} "${own}" PARENT_SCOPE)
  set(${passed_result} "${passed}" PARENT_SCOPE)
endfunction()

# Assembles the module at `path` into the modules before the given one, unless it already is, and
# sets `variable_result` to the name of its result.
function(require_module path variable_result)
  module_names("${path}" variable name)
  set(${variable_result} "${variable}" PARENT_SCOPE)
  get_property(done GLOBAL PROPERTY movie_done)
  if(path IN_LIST done)
    return()
  endif()
  get_property(open GLOBAL PROPERTY movie_open)
  if(path IN_LIST open)
    set(cycle "")
    foreach(module IN LISTS open ITEMS "${path}")
      file(RELATIVE_PATH module "${movie_folder}" "${module}")
      list(APPEND cycle "${module}")
    endforeach()
    list(JOIN cycle " imports " cycle)
    message(FATAL_ERROR "${cycle}: modules that import each other cannot be assembled")
  endif()
  set_property(GLOBAL APPEND PROPERTY movie_open "${path}")
  file(READ "${path}" text)
  transform_module("${path}" "${text}" FALSE body exports own passed)
  set_property(GLOBAL PROPERTY movie_open "${open}")

  set_property(GLOBAL PROPERTY "movie_exports_${variable}" "${exports}")
  set(result "")
  foreach(module IN LISTS passed)
    list(APPEND result "...${module}")
  endforeach()
  list(APPEND result ${own})
  list(JOIN result ", " result)
  if(NOT body MATCHES "\n$")
    string(APPEND body "\n")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY movie_assembled
               "\n// ---- ${name} ----\nconst ${variable} = (() => {\n${body}return { ${result} };\n})();\n")
  set_property(GLOBAL APPEND PROPERTY movie_done "${path}")
endfunction()

# The module at `path` with every module it imports before it: the text of one module that stands
# alone. Its leading comment stays at the top.
function(assemble_module path result)
  set_property(GLOBAL PROPERTY movie_done "")
  set_property(GLOBAL PROPERTY movie_open "${path}")
  set_property(GLOBAL PROPERTY movie_assembled "")
  file(READ "${path}" text)
  set(lead "")
  if(text MATCHES "^(//[^\n]*\n)+")
    set(lead "${CMAKE_MATCH_0}")
  endif()
  string(LENGTH "${lead}" length)
  string(SUBSTRING "${text}" ${length} -1 text)
  transform_module("${path}" "${text}" TRUE body exports own passed)
  get_property(modules GLOBAL PROPERTY movie_assembled)
  set(${result} "${lead}${modules}${body}" PARENT_SCOPE)
endfunction()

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
  get_filename_component(path "${path}" ABSOLUTE)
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
  assemble_module("${SOURCE}" assembled)
endif()
file(WRITE "${OUTPUT}" "${assembled}")
