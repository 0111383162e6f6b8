# A folder of links for MLT_REPOSITORY: every module of MLT's (FROM) and
# ours (OURS), in TO.  Run by mlt/CMakeLists.txt at build time.
file(REMOVE_RECURSE ${TO})
file(MAKE_DIRECTORY ${TO})
file(GLOB modules ${FROM}/libmlt*.so)
foreach(m ${modules})
  get_filename_component(name ${m} NAME)
  if(NOT name STREQUAL "libmltvelkaro.so")
    file(CREATE_LINK ${m} ${TO}/${name} SYMBOLIC)
  endif()
endforeach()
file(CREATE_LINK ${OURS} ${TO}/libmltvelkaro.so SYMBOLIC)
file(TOUCH ${TO}/.made)
