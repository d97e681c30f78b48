# The program: process entry, start-up routine, context step, window-command dispatcher and the
# window commands. Included by src/CMakeLists.txt when the program or the tests are built.
if(NOT TARGET trellis_thread)
  add_subdirectory(${PROJECT_SOURCE_DIR}/trellis/src/thread ${PROJECT_BINARY_DIR}/trellis/src/thread)
endif()

set(QUILLET_SRC_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

# The dispatcher and the window commands, for the program and for tests on another backend.
set(QUILLET_COMMAND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp
  CACHE INTERNAL "")

# Adds an executable of the program named `name`, built on the platform target `platform`
# (trellis for the real program). Test builds add their fault definitions to it afterwards.
function(quillet_add_program name platform)
  add_executable(${name}
    ${QUILLET_SRC_DIR}/main.cpp
    ${QUILLET_SRC_DIR}/app.cpp
    ${QUILLET_SRC_DIR}/context_thread.cpp
    ${QUILLET_COMMAND_SOURCES})
  target_include_directories(${name} PRIVATE ${QUILLET_SRC_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE
    ${platform} trellis_thread quillet_definition quillet_embedded_assets)
  # gmodule's link flags export every symbol of the program for modules to look up; nothing
  # loaded into this process looks any up, and the table of them is paged in at every start.
  # Given among the libraries, after the flags that pkg-config brings, so that it is the last word.
  if(WIN32)
    # A GUI-subsystem process: no console, and no standard error unless the caller gives one.
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  else()
    target_link_libraries(${name} PRIVATE -Wl,--no-export-dynamic)
  endif()
  quillet_warnings(${name})
endfunction()

# The program itself, where the platform's real backend is built.
if(QUILLET_BUILD_APP AND TARGET trellis)
  quillet_add_program(quillet trellis)
  if(WIN32)
    # Microsoft's WebView2 loader beside the executable, where the program looks for it. The
    # resource block is linked in where it is made (definition/resources, added after this folder).
    add_custom_command(TARGET quillet POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:quillet>
      VERBATIM)
  endif()
endif()
