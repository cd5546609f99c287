# The OpenGL device views: the arm view and the haptic scene, a static library that the
# window and the view tests link.
add_library(testapp_views STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qtVelgrinDraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qtVelgrinHapticRenderer.cpp)
set_target_properties(testapp_views PROPERTIES AUTOMOC ON)
target_include_directories(testapp_views PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(testapp_views PUBLIC testapp_core Qt6::OpenGLWidgets Qt6::Widgets
  PRIVATE OpenGL::GL OpenGL::GLU)
velgrin_warnings(testapp_views)
