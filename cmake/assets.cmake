# The embedded web interface.
#
#   web/ --(npm run build)--> ${VELLARA_WEB_DIST}
#        --(vellara_embed_assets)--> ${CMAKE_BINARY_DIR}/generated/assets/
#        --> STATIC library vellara_assets (defines embedded_assets())
#
# VELLARA_WEB_DIST_OVERRIDE: a folder to embed as it is, in place of building
# web/ with npm; for building the C++ side without Node and for tests that
# embed a fixture folder.

set(VELLARA_WEB_DIST_OVERRIDE "" CACHE PATH
    "Embed this folder as the web build's output instead of running the npm build in web/")

enable_language(ASM)

if(VELLARA_WEB_DIST_OVERRIDE)
  get_filename_component(VELLARA_WEB_DIST "${VELLARA_WEB_DIST_OVERRIDE}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${VELLARA_WEB_DIST}")
    message(FATAL_ERROR "VELLARA_WEB_DIST_OVERRIDE: \"${VELLARA_WEB_DIST}\" is not a folder")
  endif()
  # Re-embed when a file of the folder changes; CONFIGURE_DEPENDS notices
  # added and removed files.
  file(GLOB_RECURSE VELLARA_WEB_DIST_STAMP CONFIGURE_DEPENDS "${VELLARA_WEB_DIST}/*")
  message(STATUS "Embedding the web interface from ${VELLARA_WEB_DIST} (npm build skipped)")
else()
  set(VELLARA_WEB_DIST "${CMAKE_BINARY_DIR}/web-dist")
  set(VELLARA_WEB_DIR "${CMAKE_SOURCE_DIR}/web")
  find_program(VELLARA_NPM npm REQUIRED)
  # npm starts node through PATH: the node beside the npm found here (the
  # project's own in tools/node where the system's is too old) comes first.
  get_filename_component(VELLARA_NPM_DIR "${VELLARA_NPM}" DIRECTORY)
  if(NOT EXISTS "${VELLARA_WEB_DIR}/node_modules")
    message(WARNING "web/node_modules is missing: run `npm ci` in ${VELLARA_WEB_DIR} before building, "
                    "or configure with -DVELLARA_WEB_DIST_OVERRIDE=<folder> to embed a ready folder")
  endif()
  # The build's inputs; node_modules is left out (its changes come with
  # package-lock.json). CONFIGURE_DEPENDS notices added and removed files.
  file(GLOB_RECURSE VELLARA_WEB_INPUTS CONFIGURE_DEPENDS
       "${VELLARA_WEB_DIR}/src/*"
       "${VELLARA_WEB_DIR}/public/*")
  file(GLOB VELLARA_WEB_TOP_INPUTS CONFIGURE_DEPENDS
       "${VELLARA_WEB_DIR}/*.html"
       "${VELLARA_WEB_DIR}/package.json"
       "${VELLARA_WEB_DIR}/package-lock.json"
       "${VELLARA_WEB_DIR}/vite.config.*"
       "${VELLARA_WEB_DIR}/.env*")
  set(VELLARA_WEB_DIST_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")
  add_custom_command(
    OUTPUT "${VELLARA_WEB_DIST_STAMP}"
    # The interface shows the program's version: PROJECT_VERSION, handed over here.
    COMMAND "${CMAKE_COMMAND}" -E env "VUE_APP_VERSION=${PROJECT_VERSION}" "PATH=${VELLARA_NPM_DIR}:$ENV{PATH}"
            "${VELLARA_NPM}" run build -- --outDir "${VELLARA_WEB_DIST}" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${VELLARA_WEB_DIST_STAMP}"
    WORKING_DIRECTORY "${VELLARA_WEB_DIR}"
    DEPENDS ${VELLARA_WEB_INPUTS} ${VELLARA_WEB_TOP_INPUTS}
    COMMENT "Building the web interface into ${VELLARA_WEB_DIST}"
    USES_TERMINAL
    VERBATIM)
endif()

# Runs on the build machine; links the Brotli encoder.
add_executable(vellara_embed_assets "${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp")
target_link_libraries(vellara_embed_assets PRIVATE PkgConfig::BROTLI)

set(VELLARA_ASSETS_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/assets")
set(VELLARA_ASSETS_OUTPUTS
    "${VELLARA_ASSETS_GENERATED_DIR}/assets.bin"
    "${VELLARA_ASSETS_GENERATED_DIR}/assets_blob.s"
    "${VELLARA_ASSETS_GENERATED_DIR}/assets_table.cpp")
add_custom_command(
  OUTPUT ${VELLARA_ASSETS_OUTPUTS}
  COMMAND vellara_embed_assets "${VELLARA_WEB_DIST}" "${VELLARA_ASSETS_GENERATED_DIR}"
  DEPENDS vellara_embed_assets ${VELLARA_WEB_DIST_STAMP}
  COMMENT "Compressing the web interface into the asset table"
  VERBATIM)

add_library(vellara_assets STATIC
  "${VELLARA_ASSETS_GENERATED_DIR}/assets_table.cpp"
  "${VELLARA_ASSETS_GENERATED_DIR}/assets_blob.s")
# .incbin is invisible to dependency scanning: reassemble when the blob changes.
set_source_files_properties("${VELLARA_ASSETS_GENERATED_DIR}/assets_blob.s" PROPERTIES
  OBJECT_DEPENDS "${VELLARA_ASSETS_GENERATED_DIR}/assets.bin")
# The generated table only needs the AssetEntry type from shell/asset_table.hpp.
target_include_directories(vellara_assets PRIVATE "${CMAKE_SOURCE_DIR}/src")
