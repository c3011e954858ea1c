# Turns each language text (.ovk, .ovkm) into a raw string literal named after its file, so the
# program carries its own language sources: the core's bootstrap texts and manifest, and the
# files each outer library brings. Usage: cmake -DOUT=file.cpp -DINPUTS="a.ovk;b.ovkm" -P embed.cmake
separate_arguments(INPUT_LIST UNIX_COMMAND "${INPUTS}")
set(body "// Generated at build time from the language texts; do not edit.\n")
string(APPEND body "#include <string_view>\nnamespace orvek::embedded {\n")
foreach(path ${INPUT_LIST})
  get_filename_component(stem ${path} NAME_WE)
  string(MAKE_C_IDENTIFIER ${stem} ident)
  file(READ ${path} content)
  string(APPEND body "extern const std::string_view ${ident};\n")
  string(APPEND body "const std::string_view ${ident} = R\"ovk_embed(${content})ovk_embed\";\n")
endforeach()
string(APPEND body "} // namespace orvek::embedded\n")
file(WRITE ${OUT}.tmp "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
