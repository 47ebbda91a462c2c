# Sources of vornapp: every M*.cpp of app/ (new files need no edit here).
file(GLOB vornapp_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/M*.cpp)
add_library(vornapp OBJECT ${vornapp_srcs})
target_include_directories(vornapp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vornapp PUBLIC vorncore vornfeed vornpm PRIVATE vorn_common)
# Every script of resources/app (the program's main script and the workbook window's own
# scripts beside it) forms one table set of the program.
file(GLOB vornapp_rc CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/app/*.rc)
if(vornapp_rc)
  vorn_add_resources(TARGET vornapp FILES ${vornapp_rc})
endif()

add_executable(vorn2 ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(vorn2 PRIVATE vorn_common vornapp vorncore vornfeed)

# The help library goes beside the program, where the help instance looks first.
add_custom_command(TARGET vorn2 POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/app/Vorn2.hlp
          $<TARGET_FILE_DIR:vorn2>/Vorn2.hlp
  VERBATIM)
