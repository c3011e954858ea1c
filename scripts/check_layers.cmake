# Fails when a file includes from a layer above its own. The language core's folders are
# layers in this order, each including only itself and the layers below it:
#   kernel -> types -> collections -> text -> frontend -> session
# and no file of the core includes from an outer library (services, graphics, pi, tui). The
# tests of a folder (src/<folder>/tests) drive it through the whole core and are not checked.
# The link enforces the same order (orvek_layer_check_<folder> in CMakeLists.txt).
# Usage: cmake -DSRC=<source dir> -P check_layers.cmake
set(core_layers kernel types collections text frontend session)
set(outer_folders services graphics pi tui)
set(violations "")

set(below "")
foreach(layer ${core_layers})
  list(APPEND below ${layer})
  string(JOIN "|" allowed ${below})
  file(GLOB files ${SRC}/src/${layer}/*.h ${SRC}/src/${layer}/*.cpp ${SRC}/src/${layer}/*.inc
       ${SRC}/src/${layer}/*.def)
  foreach(path ${files})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if(NOT header MATCHES "^(${allowed})/")
        file(RELATIVE_PATH rel ${SRC} ${path})
        string(APPEND violations "  ${rel}: ${header} (${layer} includes only ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

string(JOIN "|" outer_alternatives ${outer_folders})
foreach(layer ${core_layers})
  file(GLOB_RECURSE files ${SRC}/src/${layer}/*.h ${SRC}/src/${layer}/*.cpp)
  foreach(path ${files})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${outer_alternatives})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SRC} ${path})
      string(STRIP "${line}" line)
      set(violations "${violations}  ${rel}: ${line} (the core includes no outer library)\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes across the layers:\n${violations}")
endif()
