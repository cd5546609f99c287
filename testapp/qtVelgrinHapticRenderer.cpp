#include "qtVelgrinHapticRenderer.h"

#include "views_gl.h"

#include <QTimer>

namespace
{

constexpr int kFrameMs = 16;

void setColour(const QColor& c)
{
    glColor4f(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

} // namespace

qtVelgrinHapticRenderer::qtVelgrinHapticRenderer(int deviceHandle, QWidget* parent)
    : QOpenGLWidget(parent), m_FrameTimer(new QTimer(this)), m_DeviceHandle(deviceHandle)
{
    useFixedFunctionContext(*this);
    connect(m_FrameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

qtVelgrinHapticRenderer::~qtVelgrinHapticRenderer()
{
    m_FrameTimer->stop();
    // The base class destroys the context after this object is gone: release now, and let
    // the context's last signal find no slot of a destroyed view.
    if (context() != nullptr)
        disconnect(context(), nullptr, this, nullptr);
    releaseGL();
}

void qtVelgrinHapticRenderer::setDeviceAndMode(int handle, int mode)
{
    m_DeviceHandle = handle;
    m_ViewMode = mode;
}

void qtVelgrinHapticRenderer::startView(bool checkWalls)
{
    m_CheckWalls = checkWalls;
    m_FrameTimer->start(kFrameMs);
}

void qtVelgrinHapticRenderer::resetWalls()
{
    m_Input.wallCounters = {};
    m_Walls.reset();
    m_FrameTimer->stop();
}

bool qtVelgrinHapticRenderer::isRunning() const
{
    return m_FrameTimer->isActive();
}

void qtVelgrinHapticRenderer::setSceneSource(SceneSource source)
{
    m_SceneSource = std::move(source);
}

void qtVelgrinHapticRenderer::setSceneInput(const HapticSceneInput& input)
{
    m_Input = input;
}

void qtVelgrinHapticRenderer::setMatrixSource(MatrixSource source)
{
    m_MatrixSource = std::move(source);
}

QSize qtVelgrinHapticRenderer::sizeHint() const
{
    return {350, 350};
}

// Lists and quadric belong to the context and go with it.
void qtVelgrinHapticRenderer::releaseGL()
{
    if (context() == nullptr)
        return;
    makeCurrent();
    for (unsigned* list : {&m_StylusList, &m_FrameList})
    {
        if (*list != 0 && glIsList(*list))
            glDeleteLists(*list, 1);
        *list = 0;
    }
    if (m_Quadric != nullptr)
        gluDeleteQuadric(m_Quadric);
    m_Quadric = nullptr;
    doneCurrent();
}

void qtVelgrinHapticRenderer::initializeGL()
{
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
            &qtVelgrinHapticRenderer::releaseGL, Qt::UniqueConnection);
    // A new context (the view moved to another window) starts without lists; the wall flags
    // are the test's, not the context's, and stay.
    m_StylusList = m_FrameList = 0;

    const QColor clear = m_BackgroundColour.darker(200);
    glClearColor(clear.redF(), clear.greenF(), clear.blueF(), clear.alphaF());

    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);

    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1.0f};
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);

    const GLfloat diffuse[] = {0.7f, 0.8f, 0.9f, 1.0f};
    const GLfloat position[] = {0.1f, 0.5f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    setSceneMaterial();

    if (m_Quadric != nullptr)
        gluDeleteQuadric(m_Quadric);
    m_Quadric = gluNewQuadric();
    if (m_Quadric != nullptr)
    {
        gluQuadricDrawStyle(m_Quadric, GLU_FILL);
        gluQuadricNormals(m_Quadric, GLU_SMOOTH);
    }
    buildFrameList();
    buildStylusList();
}

// The scene's material: colour material for the front faces' ambient and diffuse, a soft
// specular highlight, face culling on.
void qtVelgrinHapticRenderer::setSceneMaterial()
{
    const GLfloat specular[] = {0.4f, 0.4f, 0.4f, 1.0f};
    glEnable(GL_CULL_FACE);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMateriali(GL_FRONT, GL_SHININESS, 128);
}

void qtVelgrinHapticRenderer::buildStylusList()
{
    m_StylusList = glGenLists(1);
    glNewList(m_StylusList, GL_COMPILE);
    glEnable(GL_CULL_FACE);
    const GLfloat material[] = {0.7f, 0.8f, 0.9f, 1.0f};
    const GLfloat specular[] = {0.4f, 0.4f, 0.4f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, material);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, 128);
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(15.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 15.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 15.0f);
    glEnd();
    setColour(m_StylusColour);
    if (m_Quadric != nullptr)
        gluSphere(m_Quadric, m_SphereRadius, 8, 8);
    glEndList();
}

void qtVelgrinHapticRenderer::resizeGL(int width, int height)
{
    setViewProjection(*this, width, height, 40.0, 5.0);
}

void qtVelgrinHapticRenderer::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (m_MatrixSource)
        m_MatrixSource(m_StylusMatrix);
    else
        readStylusMatrix(m_DeviceHandle, m_StylusMatrix);
    if (m_SceneSource)
        m_Input = m_SceneSource();

    StylusMatrix placed = m_StylusMatrix;
    placed[12] = m_Input.stylusPosition[0];
    placed[13] = m_Input.stylusPosition[1];
    placed[14] = static_cast<float>(m_Input.stylusPosition[2] - kDepthOffset);

    // The stylus's material is undone by hand, not with an attribute push and pop: after
    // such a pop Mesa's colour material no longer follows a colour that equals the restored
    // one, and walls kept the colour of an earlier frame.
    glPushMatrix();
    glMultMatrixf(placed.data());
    setColour(m_StylusColour);
    if (m_ViewMode == BoxMode)
        glCallList(m_StylusList);
    else if (m_ViewMode == FrameMode)
        glCallList(m_FrameList);
    glPopMatrix();
    setSceneMaterial();

    updateWallStatus();

    if (m_ViewMode == BoxMode)
    {
        glPushMatrix();
        drawBoxWalls();
        glPopMatrix();
    }
}

void qtVelgrinHapticRenderer::updateWallStatus()
{
    if (!m_CheckWalls)
        return;
    m_Walls.update(m_Input.wallCounters, true);
}

// Drawn afresh every frame, as the flags may change on any frame.
void qtVelgrinHapticRenderer::drawBoxWalls()
{

    glPushAttrib(GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_LIGHTING_BIT);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_CULL_FACE);
    const GLfloat specular[] = {0.1f, 0.1f, 0.1f, 0.5f};
    glMaterialf(GL_FRONT, GL_SHININESS, 0.1f);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);

    const float x0 = kBoxMin, y0 = kBoxMin, x1 = kBoxMax, y1 = kBoxMax;
    const float z0 = static_cast<float>(kBoxMin - kDepthOffset);
    const float z1 = static_cast<float>(kBoxMax - kDepthOffset);
    auto wallColour = [this](int wall)
    { setColour(m_Walls.passed[wall] ? m_PassedWallColour : m_OpenWallColour); };
    auto quad = [](float nx, float ny, float nz, const float(&v)[4][3])
    {
        glBegin(GL_QUADS);
        glNormal3f(nx, ny, nz);
        for (const auto& p : v)
            glVertex3fv(p);
        glEnd();
    };
    auto cornerSphere = [this](float x, float y, float z)
    {
        glPushMatrix();
        glTranslatef(x, y, z);
        glScaled(m_SphereScale, m_SphereScale, m_SphereScale);
        if (m_Quadric != nullptr)
            gluSphere(m_Quadric, m_SphereRadius, 8, 8);
        glPopMatrix();
    };

    wallColour(0);
    quad(1, 0, 0, {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}});
    wallColour(1);
    quad(1, 0, 0, {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}});
    wallColour(2);
    quad(0, 1, 0, {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}});
    cornerSphere(x1, y1, z1);
    wallColour(3);
    quad(0, 1, 0, {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}});
    wallColour(5);
    quad(0, 0, 1, {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}});
    // The front wall faces the viewer and is never drawn; its corner sphere stands for it.
    wallColour(4);
    cornerSphere(x0, y0, z1);

    glPopAttrib();
}

void qtVelgrinHapticRenderer::buildFrameList()
{
    GLUquadric* quadric = gluNewQuadric();
    if (quadric == nullptr)
        return;
    gluQuadricDrawStyle(quadric, GLU_FILL);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    if (m_FrameList != 0 && glIsList(m_FrameList))
        glDeleteLists(m_FrameList, 1);
    m_FrameList = glGenLists(1);
    glNewList(m_FrameList, GL_COMPILE);
    // Four spikes of 60 with a cone tip each, turned a quarter about y after the first three:
    // a square whose tips overshoot its corners.
    for (int side = 0; side < 4; ++side)
    {
        gluCylinder(quadric, 0.0, 7.0, 60.0, 15, 15);
        glTranslated(0.0, 0.0, 60.0);
        gluCylinder(quadric, 7.0, 0.0, 12.0, 15, 15);
        if (side < 3)
            glRotated(-90.0, 0.0, 1.0, 0.0);
    }
    glEndList();
    gluDeleteQuadric(quadric);
}
