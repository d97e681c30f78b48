# The embedded asset table: the record and its lookup (quillet_asset_table), the build-time
# generator (quillet_generate_assets), and the table generated from the build's copy of shell/
# (quillet_embedded_assets).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

add_library(quillet_asset_table STATIC asset_table.cpp)
target_include_directories(quillet_asset_table PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_asset_table PUBLIC trellis_base PRIVATE PkgConfig::BROTLI)
quillet_warnings(quillet_asset_table)

add_library(quillet_asset_generator STATIC asset_generator.cpp)
target_link_libraries(quillet_asset_generator PUBLIC quillet_asset_table PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
quillet_warnings(quillet_asset_generator)

add_executable(quillet_generate_assets generate_assets.cpp)
target_link_libraries(quillet_generate_assets PRIVATE quillet_asset_generator)
quillet_warnings(quillet_generate_assets)

# The build's copy of the page directory, with the service origin written into the page's URLs.
set(QUILLET_PAGE_FILES index.html chrome.css window-chrome.js)
set(page_dir ${CMAKE_CURRENT_BINARY_DIR}/shell)
file(MAKE_DIRECTORY ${page_dir})
set(page_copies)
foreach(name IN LISTS QUILLET_PAGE_FILES)
  add_custom_command(
    OUTPUT ${page_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/shell/${name} -DOUTPUT=${page_dir}/${name}
            -DORIGIN=${QUILLET_SERVICE_ORIGIN} -P ${CMAKE_CURRENT_SOURCE_DIR}/copy_page.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/shell/${name} ${CMAKE_CURRENT_SOURCE_DIR}/copy_page.cmake
    COMMENT "Copying shell/${name} with the service origin"
    VERBATIM)
  list(APPEND page_copies ${page_dir}/${name})
endforeach()
add_custom_target(quillet_page DEPENDS ${page_copies})

set(embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${embedded}
  COMMAND quillet_generate_assets --output ${embedded} --dir ${page_dir} --script window-chrome.js
          ${QUILLET_PAGE_FILES}
  DEPENDS quillet_generate_assets ${page_copies}
  COMMENT "Generating the embedded asset table from the page directory"
  VERBATIM)

add_library(quillet_embedded_assets STATIC ${embedded})
target_link_libraries(quillet_embedded_assets PUBLIC quillet_asset_table)
add_dependencies(quillet_embedded_assets quillet_page)
quillet_warnings(quillet_embedded_assets)
# Where tests and benchmarks find the page as the table holds it.
set_target_properties(quillet_embedded_assets PROPERTIES QUILLET_PAGE_DIR ${page_dir})
