# The single-instance channel and the search root chooser, as a library of
# their own so that their tests need not link the whole desktop program.
# Included from shell/CMakeLists.txt and from the tests; defines the target
# once.
if(NOT TARGET velkin_shell_parts)
  add_library(velkin_shell_parts STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchRootDialog.h
    ${CMAKE_CURRENT_LIST_DIR}/SearchRootDialog.cpp
  )
  set_target_properties(velkin_shell_parts PROPERTIES AUTOMOC ON)
  target_include_directories(velkin_shell_parts PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velkin_shell_parts
    PUBLIC Qt6::Widgets Qt6::Network velkin_search velkin_core
    PRIVATE velkin_warnings
  )
endif()
