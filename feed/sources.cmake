# The table logic is an object library of its own so that tests can exercise it on a
# private block without loading the library (which attaches to the shared table).
add_library(vornfeed_table OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/FeedTable.cpp)
target_include_directories(vornfeed_table PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vornfeed_table PRIVATE vorn_common)
