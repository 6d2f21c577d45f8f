# Checks the direction of use between the folders of src/ and of the local
# API server. Run as: cmake -DROOT=<checkout> -P scripts/check-layers.cmake
#
# Each folder of src/ may include only itself and the folders listed before
# it below. Every include of a source header is written from src/
# ("core/Logger.h"), so the layer shows in each include line. tools/devserver
# may use core only. Nothing outside src/platform includes X11, xcb
# or POSIX system headers.

if(NOT ROOT)
  message(FATAL_ERROR "check-layers: ROOT is not set")
endif()

set(order platform core data html net widgets chatclient webchannel dialogs webhost mainwindow app)
set(system_only_in_platform
    "xcb/" "X11/" "unistd.h" "sys/" "fcntl.h" "signal.h" "pthread.h" "dirent.h" "pwd.h" "dlfcn.h" "poll.h")

function(report text)
  set_property(GLOBAL APPEND_STRING PROPERTY layer_errors "\n  ${text}")
endfunction()

# Reports the includes of one file that leave the allowed folders.
# allowed: folders it may name; local_dir: where bare names may be found
# ("" when every include must name its folder).
function(check_file file allowed local_dir check_system)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^([A-Za-z0-9_]+)/")
        set(folder "${CMAKE_MATCH_1}")
        list(FIND allowed "${folder}" found)
        if(found EQUAL -1)
          list(FIND order "${folder}" known)
          if(NOT known EQUAL -1 OR local_dir STREQUAL "")
            report("${rel}: may not include \"${target}\"")
          endif()
        endif()
      elseif(local_dir STREQUAL "" OR NOT EXISTS "${local_dir}/${target}")
        report("${rel}: \"${target}\" must be written from src/ (folder/${target})")
      endif()
    elseif(check_system AND line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      foreach(prefix IN LISTS system_only_in_platform)
        string(FIND "${target}" "${prefix}" at)
        if(at EQUAL 0)
          report("${rel}: <${target}> belongs in src/platform")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

set(allowed "")
foreach(folder IN LISTS order)
  list(APPEND allowed "${folder}")
  file(GLOB_RECURSE sources "${ROOT}/src/${folder}/*.h" "${ROOT}/src/${folder}/*.cpp")
  set(check_system TRUE)
  if(folder STREQUAL "platform")
    set(check_system FALSE)
  endif()
  foreach(source IN LISTS sources)
    check_file("${source}" "${allowed}" "" ${check_system})
  endforeach()
endforeach()

# Folders of src/ that the order above does not name.
file(GLOB entries LIST_DIRECTORIES true "${ROOT}/src/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}")
    get_filename_component(name "${entry}" NAME)
    list(FIND order "${name}" known)
    if(known EQUAL -1)
      report("src/${name}: a folder without a place in the order of folders")
    endif()
  endif()
endforeach()

file(GLOB devserver "${ROOT}/tools/devserver/*.h" "${ROOT}/tools/devserver/*.cpp")
foreach(source IN LISTS devserver)
  check_file("${source}" "core" "${ROOT}/tools/devserver" TRUE)
endforeach()

get_property(errors GLOBAL PROPERTY layer_errors)
if(errors)
  message(FATAL_ERROR "check-layers: includes against the direction of use:${errors}")
endif()
