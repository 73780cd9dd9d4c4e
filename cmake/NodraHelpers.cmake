# Collects the sources of a library target from its folder (and sub-folders), so
# adding a file never means editing a CMake list. EXCLUDE names sub-folders that
# belong to another target.
function(nodra_collect_sources out_var dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS
    "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.qrc")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "^${dir}/${excluded}/")
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Records a library target so every test and benchmark executable links it.
function(nodra_register_library target)
  set_property(GLOBAL APPEND PROPERTY NODRA_LIBRARIES ${target})
endfunction()
