#pragma once
// The two views' common set-up: a compatibility-profile context (they draw with the fixed
// pipeline and display lists) with a depth buffer.
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

inline void useFixedFunctionContext(QOpenGLWidget& view)
{
    QSurfaceFormat format = view.format();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    view.setFormat(format);
}

// The perspective both views set up on a resize. A window squeezed to no height keeps an
// aspect of its width, never a division by zero.
inline void setViewProjection(QOpenGLWidget& view, int width, int height, double fieldOfView,
                              double eyeZ)
{
    const double ratio = view.devicePixelRatioF();
    glViewport(0, 0, static_cast<GLsizei>(width * ratio), static_cast<GLsizei>(height * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fieldOfView, static_cast<double>(width) / std::max(height, 1), 0.1, 1000.5);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0.0, 0.0, eyeZ, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
}
