# The views' folders build on each other: app (the window, the shared controls and theme) <- mine
# (the wizard) <- review (the review and audit pages). A folder's C++ includes its own headers and
# those of the folders below it, never one above. The three build into one library, where every
# folder's headers can be found, so only this check keeps a loop from growing between them.
#
# The views' build runs it over the sources (and again whenever one of them changes); by hand:
#   cmake -DORELO_VIEWS_ROOT=<folder holding app, mine, review> -P ViewLayers.cmake
function(orelo_check_view_layers root)
  set(_layers app mine review)
  set(_refused "")
  foreach(_folder IN LISTS _layers)
    list(FIND _layers ${_folder} _level)
    file(GLOB_RECURSE _files RELATIVE ${root} ${root}/${_folder}/*.cpp ${root}/${_folder}/*.h)
    foreach(_file IN LISTS _files)
      get_filename_component(_dir ${root}/${_file} DIRECTORY)
      file(STRINGS ${root}/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" _header "${_line}")
        # Found as the compiler finds it: beside the file, then on the views' include path (the
        # sources' root and, for the generated type registrations, each folder).
        set(_found "")
        foreach(_base ${_dir} ${root} ${root}/mine ${root}/review)
          if(EXISTS ${_base}/${_header} AND NOT IS_DIRECTORY ${_base}/${_header})
            get_filename_component(_found ${_base}/${_header} ABSOLUTE)
            break()
          endif()
        endforeach()
        if(NOT _found)
          continue()
        endif()
        file(RELATIVE_PATH _relative ${root} ${_found})
        string(REGEX MATCH "^[^/]+" _owner "${_relative}")
        list(FIND _layers "${_owner}" _owner_level)
        if(_owner_level GREATER _level)
          string(APPEND _refused "  ${_file} includes ${_relative}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(_refused)
    message(FATAL_ERROR "A views folder includes a header of a folder above it (they build on each other as "
                        "app <- mine <- review; move what both need into the lower one):\n${_refused}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ORELO_VIEWS_ROOT)
    message(FATAL_ERROR "Give the views' folder as -DORELO_VIEWS_ROOT=<folder>")
  endif()
  orelo_check_view_layers(${ORELO_VIEWS_ROOT})
endif()
