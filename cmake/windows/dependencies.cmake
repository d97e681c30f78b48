# The Windows build's dependencies. Each is made from a source that ./dev installs on the build
# machine, once per build tree, when the tree is configured; nothing of them is kept in the
# repository, and the Linux build uses none of them.
#   brotli      Debian's source package (apt-get source), cross-built with this toolchain
#   GoogleTest  Debian's googletest sources in /usr/src/googletest, cross-built likewise
#   WebView2    Microsoft.Web.WebView2 from NuGet, restored by dotnet in locked mode
#   nlohmann    Debian's header-only package, taken alone from the build machine's /usr/include
# Built results live in ${QUILLET_WINDOWS_DEPS}; deleting a folder there makes it again.

set(QUILLET_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/_deps CACHE PATH
    "Where the Windows build keeps the dependencies it makes for itself")
file(MAKE_DIRECTORY ${QUILLET_WINDOWS_DEPS})
file(SHA256 ${CMAKE_TOOLCHAIN_FILE} _toolchain_hash)

function(_quillet_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Windows dependencies: `${command}` failed (${rc}):\n${out}")
  endif()
endfunction()

# Configures, builds and installs the CMake project in `source` for Windows into
# ${QUILLET_WINDOWS_DEPS}/<name>, unless the same source was already built with this toolchain.
function(_quillet_cross_build name source)
  cmake_parse_arguments(DEP "" "" "OPTIONS;TARGETS" ${ARGN})
  set(prefix ${QUILLET_WINDOWS_DEPS}/${name})
  set(stamp_text "${source}\n${_toolchain_hash}\n${DEP_OPTIONS}\n${DEP_TARGETS}\n")
  if(EXISTS ${prefix}/.built)
    file(READ ${prefix}/.built stamp)
    if(stamp STREQUAL stamp_text)
      return()
    endif()
  endif()
  message(STATUS "Cross-building ${name} for Windows from ${source}")
  set(build ${QUILLET_WINDOWS_DEPS}/${name}-build)
  file(REMOVE_RECURSE ${prefix} ${build})
  _quillet_run(${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=${prefix} ${DEP_OPTIONS})
  set(targets)
  foreach(target IN LISTS DEP_TARGETS)
    list(APPEND targets --target ${target})
  endforeach()
  _quillet_run(${CMAKE_COMMAND} --build ${build} -j4 ${targets})
  if(NOT DEP_TARGETS)
    _quillet_run(${CMAKE_COMMAND} --install ${build})
  endif()
  file(WRITE ${prefix}/.built "${stamp_text}")
endfunction()

# --- brotli ------------------------------------------------------------------------------------
# apt verifies the source package against the archive's signed index; the bookworm suite is named
# because the security suite serves no sources.
set(_brotli_download ${QUILLET_WINDOWS_DEPS}/brotli-source)
file(GLOB _brotli_source LIST_DIRECTORIES true ${_brotli_download}/brotli-*/CMakeLists.txt)
if(NOT _brotli_source)
  message(STATUS "Fetching Debian's brotli source package")
  file(REMOVE_RECURSE ${_brotli_download})
  file(MAKE_DIRECTORY ${_brotli_download})
  execute_process(COMMAND apt-get source --only-source -qq brotli/bookworm
    WORKING_DIRECTORY ${_brotli_download} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(GLOB _brotli_source LIST_DIRECTORIES true ${_brotli_download}/brotli-*/CMakeLists.txt)
  if(NOT rc EQUAL 0 OR NOT _brotli_source)
    message(FATAL_ERROR
      "`apt-get source brotli/bookworm` failed (${rc}). It needs a deb-src line for Debian's main "
      "archive and dpkg-dev; ./dev sets both up.\n${out}")
  endif()
endif()
list(GET _brotli_source 0 _brotli_source)
get_filename_component(_brotli_source ${_brotli_source} DIRECTORY)
# Only the static libraries: the decoder for the program, the encoder for the tests' fixtures.
_quillet_cross_build(brotli ${_brotli_source}
  OPTIONS -DBROTLI_DISABLE_TESTS=ON
  TARGETS brotlicommon-static brotlidec-static brotlienc-static)
set(_brotli_libs ${QUILLET_WINDOWS_DEPS}/brotli-build)
add_library(quillet_brotli_common STATIC IMPORTED)
set_target_properties(quillet_brotli_common PROPERTIES
  IMPORTED_LOCATION ${_brotli_libs}/libbrotlicommon-static.a
  INTERFACE_INCLUDE_DIRECTORIES ${_brotli_source}/c/include)
add_library(quillet_brotli_dec STATIC IMPORTED)
set_target_properties(quillet_brotli_dec PROPERTIES
  IMPORTED_LOCATION ${_brotli_libs}/libbrotlidec-static.a
  INTERFACE_LINK_LIBRARIES quillet_brotli_common)
add_library(quillet_brotli_enc STATIC IMPORTED)
set_target_properties(quillet_brotli_enc PROPERTIES
  IMPORTED_LOCATION ${_brotli_libs}/libbrotlienc-static.a
  INTERFACE_LINK_LIBRARIES quillet_brotli_common)
add_library(quillet_brotli INTERFACE)
target_link_libraries(quillet_brotli INTERFACE quillet_brotli_enc quillet_brotli_dec)

# --- GoogleTest --------------------------------------------------------------------------------
if(QUILLET_BUILD_TESTS)
  set(QUILLET_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Debian's GoogleTest sources")
  if(NOT EXISTS ${QUILLET_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QUILLET_GOOGLETEST_SOURCE}: install Debian's "
                        "googletest package (./dev does)")
  endif()
  _quillet_cross_build(googletest ${QUILLET_GOOGLETEST_SOURCE}
    OPTIONS -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUILLET_WINDOWS_DEPS}/googletest)
endif()

# --- nlohmann-json -----------------------------------------------------------------------------
# Header-only; its directory alone is put on the include path, never the build machine's
# /usr/include, whose C library headers are not Windows's.
find_path(QUILLET_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUILLET_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install Debian's nlohmann-json3-dev (./dev does)")
endif()
set(_nlohmann ${QUILLET_WINDOWS_DEPS}/nlohmann-include)
if(NOT EXISTS ${_nlohmann}/nlohmann)
  file(MAKE_DIRECTORY ${_nlohmann})
  file(CREATE_LINK ${QUILLET_NLOHMANN_INCLUDE}/nlohmann ${_nlohmann}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_nlohmann})

# --- WebView2 SDK ------------------------------------------------------------------------------
# The version is the one pinned in the project file; the lock file beside it holds the package's
# content hash, which a locked restore checks.
set(_wv2_project ${PROJECT_SOURCE_DIR}/cmake/webview2)
file(STRINGS ${_wv2_project}/webview2.csproj _wv2_line REGEX "Microsoft.Web.WebView2")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" _ "${_wv2_line}")
set(WEBVIEW2_SDK_VERSION ${CMAKE_MATCH_1})
set(_wv2_restore ${QUILLET_WINDOWS_DEPS}/webview2)
set(_wv2_package ${QUILLET_WINDOWS_DEPS}/nuget/microsoft.web.webview2/${WEBVIEW2_SDK_VERSION})
if(NOT EXISTS ${_wv2_package}/build/native/include/WebView2.h)
  find_program(QUILLET_DOTNET dotnet)
  if(NOT QUILLET_DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the dotnet client, which was not found")
  endif()
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_SDK_VERSION} from NuGet")
  file(REMOVE_RECURSE ${_wv2_restore})
  file(COPY ${_wv2_project}/webview2.csproj ${_wv2_project}/packages.lock.json
       DESTINATION ${_wv2_restore})
  _quillet_run(${CMAKE_COMMAND} -E env DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
    DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
    ${QUILLET_DOTNET} restore ${_wv2_restore}/webview2.csproj --locked-mode
    --packages ${QUILLET_WINDOWS_DEPS}/nuget)
endif()
add_library(WebView2::sdk INTERFACE IMPORTED GLOBAL)
set_target_properties(WebView2::sdk PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_wv2_package}/build/native/include;${_wv2_project}/include"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_wv2_package}/build/native/include;${_wv2_project}/include")
set(WEBVIEW2_LOADER_DLL ${_wv2_package}/build/native/x64/WebView2Loader.dll)
set(WEBVIEW2_LOADER_DLL ${WEBVIEW2_LOADER_DLL} CACHE INTERNAL "Microsoft's WebView2 loader (x64)")

# --- Build-machine tools -----------------------------------------------------------------------
# The generators that run during the build (the asset table, the window icon's pixels) are the
# build machine's programs, taken from the Linux build, which exports them.
set(QUILLET_HOST_TOOLS ${PROJECT_SOURCE_DIR}/build/default/quillet-host-tools.cmake CACHE FILEPATH
    "The Linux build's export of its build-time tools")
if(NOT EXISTS ${QUILLET_HOST_TOOLS})
  message(FATAL_ERROR "${QUILLET_HOST_TOOLS} is missing: configure and build the default preset "
                      "first (./dev test does), or point QUILLET_HOST_TOOLS at another Linux build")
endif()
include(${QUILLET_HOST_TOOLS})

# --- Running the tests -------------------------------------------------------------------------
# ctest runs Windows programs under Wine, all in one prefix made fresh for each test run.
set(QUILLET_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh
      ${QUILLET_WINE_PREFIX})
endif()
