# Installs the build tree into a fresh prefix and checks that every file a
# desktop and a shell look for is where they look, and that each hicolor
# icon has the size its directory names.
#   cmake -DBUILD=<build tree> -DPREFIX=<empty directory> -DDESKTOP=ON|OFF -P InstallTree.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(expected
  bin/velkin-cli
  share/man/man1/velkin-cli.1.gz
  share/doc/velkin/copyright
  share/doc/velkin/changelog.gz
  share/bash-completion/completions/velkin-cli
  share/zsh/vendor-completions/_velkin-cli
  share/fish/vendor_completions.d/velkin-cli.fish)
set(sizes 16 32 48 64 128)
if(DESKTOP)
  list(APPEND expected
    bin/velkin
    share/man/man1/velkin.1.gz
    share/applications/velkin.desktop
    share/metainfo/org.velkin.velkin.metainfo.xml
    share/icons/hicolor/scalable/apps/velkin.svg)
  foreach(size IN LISTS sizes)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/velkin.png)
  endforeach()
endif()

set(problems "")
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    string(APPEND problems "\n  missing ${path}")
  endif()
endforeach()
# Nothing outside the GNU layout: no lib/, no include/, no bare share files.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(path IN LISTS installed)
  if(NOT path IN_LIST expected)
    string(APPEND problems "\n  not expected: ${path}")
  endif()
endforeach()
if(DESKTOP)
  foreach(size IN LISTS sizes)
    set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/velkin.png)
    if(EXISTS ${png})
      # The PNG header's width and height, big-endian, at bytes 16 and 20.
      file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
      string(SUBSTRING ${header} 0 8 width)
      string(SUBSTRING ${header} 8 8 height)
      math(EXPR width "0x${width}")
      math(EXPR height "0x${height}")
      if(NOT width EQUAL size OR NOT height EQUAL size)
        string(APPEND problems "\n  ${size}x${size} icon is ${width}x${height}")
      endif()
    endif()
  endforeach()
endif()
if(problems)
  message(FATAL_ERROR "install tree:${problems}")
endif()
message(STATUS "install tree: all files in place")
