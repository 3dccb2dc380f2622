# The movie and the client library as the program serves them, each assembled into one file from
# its sources here by assemble.cmake at build time: the page beside the executable under the name
# the program looks for (flash.swf), and the library beside it (tremolynx.js). Included by the
# folder that builds the executable; TREMOLYNX_MOVIE_FILES names the two files, which the target
# tremolynx_movie makes.
file(GLOB_RECURSE movie_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.html
     ${CMAKE_CURRENT_LIST_DIR}/*.css ${CMAKE_CURRENT_LIST_DIR}/*.js)
set(movie_assembler ${CMAKE_CURRENT_LIST_DIR}/assemble.cmake)

# `output` in the current binary folder, assembled from `source` in movie/.
function(assemble_movie_file source output)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/movie/${source}
            -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${output} -P ${movie_assembler}
    DEPENDS ${movie_sources} ${movie_assembler}
    COMMENT "Assembling ${output} from movie/${source}"
    VERBATIM)
endfunction()

assemble_movie_file(page/index.html flash.swf)
assemble_movie_file(tremolynx.js tremolynx.js)
set(TREMOLYNX_MOVIE_FILES ${CMAKE_CURRENT_BINARY_DIR}/flash.swf
    ${CMAKE_CURRENT_BINARY_DIR}/tremolynx.js)
add_custom_target(tremolynx_movie ALL DEPENDS ${TREMOLYNX_MOVIE_FILES})
