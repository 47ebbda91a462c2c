# The table logic is an object library of its own so that tests can exercise it on a
# private block without loading the library (which attaches to the shared table).
add_library(vornfeed_table OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/FeedTable.cpp)
target_include_directories(vornfeed_table PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vornfeed_table PRIVATE vorn_common)

# The library: only the four functions are exported, by name; everything else stays hidden.
target_sources(vornfeed PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/FeedLibrary.cpp)
target_link_libraries(vornfeed PRIVATE vornfeed_table)
set_target_properties(vornfeed PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/vornfeed.map)
target_link_options(vornfeed PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/vornfeed.map)
vorn_no_undefined(vornfeed)

# The example program.
add_executable(feed ${CMAKE_CURRENT_SOURCE_DIR}/feed.cpp)
target_link_libraries(feed PRIVATE vorn_common vornfeed vornpm)
