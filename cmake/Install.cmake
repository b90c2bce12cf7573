# What `cmake --install` puts under the prefix, and the Debian packages `cpack -G DEB` makes of it:
#   bin/viewer             a launcher that runs the viewer from share/viewer, beside its data/
#   bin/TOOL               every tool in tools/ (frame-bench in a package of its own: it needs Mesa)
#   lib/viewer/viewer      the viewer itself, with the shader kernel module beside it
#   share/viewer/data/     the scene
file(RELATIVE_PATH VIEWER_DATA_FROM_BIN /${VIEWER_INSTALL_BINDIR} /${VIEWER_INSTALL_DATADIR})
file(RELATIVE_PATH VIEWER_BINARY_FROM_BIN /${VIEWER_INSTALL_BINDIR} /${VIEWER_INSTALL_PRIVATEDIR}/viewer)
configure_file(${CMAKE_CURRENT_LIST_DIR}/viewer-launcher.sh.in ${CMAKE_BINARY_DIR}/launcher/viewer @ONLY)

if(TARGET viewer)
  install(TARGETS viewer RUNTIME DESTINATION ${VIEWER_INSTALL_PRIVATEDIR} COMPONENT viewer)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launcher/viewer DESTINATION ${VIEWER_INSTALL_BINDIR} COMPONENT viewer)
endif()
if(TARGET platform_shader_kernels)
  install(TARGETS platform_shader_kernels LIBRARY DESTINATION ${VIEWER_INSTALL_PRIVATEDIR} COMPONENT viewer)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data DESTINATION ${VIEWER_INSTALL_DATADIR} COMPONENT viewer)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/viewer COMPONENT viewer)

# Each tool is the executable named after its folder.
file(GLOB viewer_tool_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
foreach(dir ${viewer_tool_dirs})
  get_filename_component(tool ${dir} NAME)
  if(TARGET ${tool})
    get_target_property(type ${tool} TYPE)
    if(type STREQUAL "EXECUTABLE")
      install(TARGETS ${tool} RUNTIME DESTINATION ${VIEWER_INSTALL_BINDIR} COMPONENT viewer)
    endif()
  endif()
endforeach()
set(viewer_components viewer)
if(TARGET frame-bench)
  install(TARGETS frame-bench RUNTIME DESTINATION ${VIEWER_INSTALL_BINDIR} COMPONENT bench)
  list(APPEND viewer_components bench)
endif()

set(CPACK_PACKAGE_NAME viewer)
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 0.1.0)
endif()
set(CPACK_PACKAGE_CONTACT "viewer developers <viewer@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small real-time 3D viewer on a software Direct3D 9 device")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${viewer_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the binaries link come from dpkg-shlibdeps; SDL2 is opened with dlopen (for a window), so
# it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME viewer)
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS libsdl2-2.0-0)
set(CPACK_COMPONENT_VIEWER_DESCRIPTION "A stone ground and a cat lit by one light, drawn by a Win32/Direct3D 9 \
program on its own software Direct3D 9 device (an SDL2 window, or offscreen), with the tools that make its \
meshes, shaders and textures.")
set(CPACK_DEBIAN_BENCH_PACKAGE_NAME viewer-bench)
set(CPACK_COMPONENT_BENCH_DEPENDS viewer)
set(CPACK_COMPONENT_BENCH_DESCRIPTION
    "frame-bench: the viewer's scene timed on its software renderer and, side by side, on Mesa's OpenGL.")
include(CPack)
