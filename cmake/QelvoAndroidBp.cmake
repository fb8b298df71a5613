# Reading the device build's source lists, so the host can check the very files it compiles.

# qelvo_android_bp_sources(<out> <folder>): the absolute paths of the source files that the one
# module with `srcs` in <folder>/Android.bp compiles ("" for the project root), as Soong expands
# them: `srcs` minus `exclude_srcs`, where `**/` matches any number of folders, `*` part of a
# name, and a plain path names one file that must exist. Re-runs CMake when that file changes.
# A file with no or several `srcs` lists stops the configuration: the check would not know
# which module it stands for.
function(qelvo_android_bp_sources out folder)
  set(dir ${PROJECT_SOURCE_DIR})
  if(folder)
    set(dir ${PROJECT_SOURCE_DIR}/${folder})
  endif()
  set(bp ${dir}/Android.bp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bp})
  file(READ ${bp} text)
  # "[ \t\n]srcs:" leaves out "exclude_srcs:".
  string(REGEX MATCHALL "[ \t\n]srcs: *\\[[^]]*\\]" lists "${text}")
  list(LENGTH lists count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${bp}: expected one module with srcs, found ${count}")
  endif()
  _qelvo_bp_expand(files ${dir} "${lists}")
  string(REGEX MATCHALL "exclude_srcs: *\\[[^]]*\\]" excludes "${text}")
  _qelvo_bp_expand(excluded ${dir} "${excludes}")
  if(excluded)
    list(REMOVE_ITEM files ${excluded})
  endif()
  if(NOT files)
    message(FATAL_ERROR "${bp}: srcs names no file")
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The files named by the quoted patterns in `list_text`, relative to `dir`.
function(_qelvo_bp_expand out dir list_text)
  string(REGEX MATCHALL "\"[^\"]+\"" patterns "${list_text}")
  set(files)
  foreach(pattern ${patterns})
    string(REPLACE "\"" "" pattern ${pattern})
    if(pattern MATCHES "^(.*)\\*\\*/(.*)$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    elseif(pattern MATCHES "\\*")
      file(GLOB found CONFIGURE_DEPENDS ${dir}/${pattern})
    elseif(EXISTS ${dir}/${pattern})
      set(found ${dir}/${pattern})
    else()
      message(FATAL_ERROR "${dir}/Android.bp: ${pattern} does not exist")
    endif()
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()
