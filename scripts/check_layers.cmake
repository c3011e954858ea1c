# Fails when a file includes from a layer above its own. The language core's folders are
# layers in this order, each including only itself and the layers below it:
#   kernel -> types -> collections -> text -> frontend -> session
# and no file of the core includes from an outer library (services, graphics, pi, tui). The
# tests of a core folder (src/<folder>/tests) drive it through the whole core and are not
# checked for the order. An outer library, its tests included, includes only the core and
# itself: each is linked alone with the core, so no outer library may lean on another.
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

# Adds to the violations every include, in a folder and its subfolders, of one of the folders
# in `refused`, named with the reason.
function(refuse_includes folder refused reason)
  string(JOIN "|" alternatives ${refused})
  file(GLOB_RECURSE files ${SRC}/src/${folder}/*.h ${SRC}/src/${folder}/*.cpp
       ${SRC}/src/${folder}/*.inc ${SRC}/src/${folder}/*.def)
  foreach(path ${files})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${alternatives})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SRC} ${path})
      string(STRIP "${line}" line)
      string(APPEND violations "  ${rel}: ${line} (${reason})\n")
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

foreach(layer ${core_layers})
  refuse_includes(${layer} "${outer_folders}" "the core includes no outer library")
endforeach()
foreach(outer ${outer_folders})
  set(others ${outer_folders})
  list(REMOVE_ITEM others ${outer})
  refuse_includes(${outer} "${others}" "${outer} includes only the core and itself")
endforeach()

if(violations)
  message(FATAL_ERROR "includes across the layers:\n${violations}")
endif()
