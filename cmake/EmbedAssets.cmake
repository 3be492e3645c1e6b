# Compiles front-end files and the default window icon into a C++ source file at build time.
#
#   morvane_embed_assets(<sources-var>
#                        OUTPUT <generated.cpp>
#                        NAMESPACE <c++ namespace>
#                        ROOT <front-end dir>
#                        FILES <file>...
#                        ICON <icon-32.rgba>)
#
# The shorter positional form is accepted as well:
#
#   morvane_embed_assets(<sources-var> <generated.cpp> <namespace> <root> <file>... ICON <icon>)
#
# The path of the generated source is appended to <sources-var> in the caller's scope; add it to
# a target defined in the same directory (custom command outputs are only visible there). That
# target needs the directory containing <vessa/assets.h> on its include path.
#
# Relative OUTPUT paths are taken below the current binary directory; relative ROOT, FILES and
# ICON paths below the current source directory.

include_guard(GLOBAL)

# Remembered at include time: inside a function CMAKE_CURRENT_LIST_DIR names the caller's file.
set(_MORVANE_EMBED_ASSETS_TOOL_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../tools/embed_assets.cpp")

function(_morvane_embed_assets_tool)
  if(TARGET morvane_embed_assets_tool)
    return()
  endif()

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MORVANE_EMBED_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)

  # The generator runs on the build machine; it is built for it like any other target because
  # this project is never cross-compiled.
  add_executable(morvane_embed_assets_tool "${_MORVANE_EMBED_ASSETS_TOOL_SOURCE}")
  set_target_properties(morvane_embed_assets_tool PROPERTIES
    OUTPUT_NAME embed_assets
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF)
  target_link_libraries(morvane_embed_assets_tool PRIVATE PkgConfig::MORVANE_EMBED_BROTLIENC)
endfunction()

function(morvane_embed_assets sources_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;NAMESPACE;ROOT;ICON" "FILES")

  # Positional form: whatever precedes the first keyword is output, namespace, root, files.
  set(positional ${arg_UNPARSED_ARGUMENTS})
  if(NOT DEFINED arg_OUTPUT AND positional)
    list(POP_FRONT positional arg_OUTPUT)
  endif()
  if(NOT DEFINED arg_NAMESPACE AND positional)
    list(POP_FRONT positional arg_NAMESPACE)
  endif()
  if(NOT DEFINED arg_ROOT AND positional)
    list(POP_FRONT positional arg_ROOT)
  endif()
  list(APPEND arg_FILES ${positional})

  foreach(required OUTPUT NAMESPACE ROOT ICON)
    if(NOT arg_${required})
      message(FATAL_ERROR "morvane_embed_assets: ${required} is missing")
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             NORMALIZE OUTPUT_VARIABLE output)
  cmake_path(ABSOLUTE_PATH arg_ROOT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE OUTPUT_VARIABLE root)
  cmake_path(ABSOLUTE_PATH arg_ICON BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             NORMALIZE OUTPUT_VARIABLE icon)
  set(files "")
  foreach(file IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               NORMALIZE OUTPUT_VARIABLE file)
    list(APPEND files "${file}")
  endforeach()

  _morvane_embed_assets_tool()

  cmake_path(GET output PARENT_PATH output_dir)
  file(MAKE_DIRECTORY "${output_dir}")

  # Depending on the tool target as well as on the inputs regenerates the source when the
  # generator itself changes, not only when an asset does.
  add_custom_command(
    OUTPUT "${output}"
    COMMAND morvane_embed_assets_tool "${output}" "${arg_NAMESPACE}" "${root}" ${files}
            --icon "${icon}"
    DEPENDS morvane_embed_assets_tool ${files} "${icon}"
    COMMENT "Embedding front-end assets into ${output}"
    VERBATIM)

  set(sources ${${sources_var}})
  list(APPEND sources "${output}")
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
