# The embedded asset table: the record and its lookup (quillet_asset_table), the build-time
# generator (quillet_generate_assets), and the table generated from the build's copy of shell/
# (quillet_embedded_assets).
add_library(quillet_asset_table STATIC asset_table.cpp)
target_include_directories(quillet_asset_table PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quillet_asset_table PUBLIC trellis_base PRIVATE quillet_brotli)
quillet_warnings(quillet_asset_table)

# Key placement and compression, which tests also use to build table fixtures.
add_library(quillet_asset_placement STATIC asset_placement.cpp)
target_link_libraries(quillet_asset_placement PUBLIC quillet_asset_table PRIVATE quillet_brotli)
quillet_warnings(quillet_asset_placement)

# The generator runs on the build machine; a cross build takes it from the build machine's build.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(quillet_asset_generator STATIC asset_generator.cpp)
  target_link_libraries(quillet_asset_generator PUBLIC quillet_asset_placement
                        PRIVATE quillet_brotli OpenSSL::Crypto)
  quillet_warnings(quillet_asset_generator)

  add_executable(quillet_generate_assets generate_assets.cpp)
  target_link_libraries(quillet_generate_assets PRIVATE quillet_asset_generator)
  quillet_warnings(quillet_generate_assets)
endif()
quillet_build_tool(generate_assets quillet_generate_assets)

# The build's copy of the page directory, with the service origin written into the page's URLs,
# and the table generated from it; both are made again whenever a page file changes.
set(QUILLET_PAGE_FILES index.html chrome.css window-chrome.js)
set(page_dir ${CMAKE_CURRENT_BINARY_DIR}/shell)
set(embedded ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
file(MAKE_DIRECTORY ${page_dir} ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(page_sources)
set(page_copies)
foreach(name IN LISTS QUILLET_PAGE_FILES)
  list(APPEND page_sources ${PROJECT_SOURCE_DIR}/shell/${name})
  list(APPEND page_copies ${page_dir}/${name})
endforeach()
add_custom_command(
  OUTPUT ${embedded} ${page_copies}
  COMMAND ${generate_assets} --source ${PROJECT_SOURCE_DIR}/shell --origin ${QUILLET_SERVICE_ORIGIN}
          --page-dir ${page_dir} --output ${embedded} --script window-chrome.js ${QUILLET_PAGE_FILES}
  DEPENDS ${generate_assets_DEPENDS} ${page_sources}
  COMMENT "Generating the embedded asset table from shell/"
  VERBATIM)
add_custom_target(quillet_page DEPENDS ${embedded} ${page_copies})

add_library(quillet_embedded_assets STATIC ${embedded})
target_link_libraries(quillet_embedded_assets PUBLIC quillet_asset_table)
add_dependencies(quillet_embedded_assets quillet_page)
quillet_warnings(quillet_embedded_assets)
# Where tests and benchmarks find the page as the table holds it.
set_target_properties(quillet_embedded_assets PROPERTIES QUILLET_PAGE_DIR ${page_dir})
