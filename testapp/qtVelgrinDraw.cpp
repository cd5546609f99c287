/*
 * A timer requests the repaints; each paintGL puts one state into m_State, and drawArm turns it
 * into nested matrix frames, so that a joint angle moves the parts further out along with its own.
 * initializeGL makes the quadric that drawCylinder needs, and without it no arm is drawn. drawBox
 * and drawCylinder both centre their shape on the current origin, but drawCylinder also leaves the
 * matrix moved, and drawArm builds on that.
 */
#include "qtVelgrinDraw.h"

#include "views_gl.h"

#include <QColor>
#include <QTimer>

namespace
{

constexpr int kRefreshMs = 33;

} // namespace

qtVelgrinDraw::qtVelgrinDraw(int deviceHandle, QWidget* parent)
    : QOpenGLWidget(parent), m_RefreshTimer(new QTimer(this)), m_DeviceHandle(deviceHandle)
{
    useFixedFunctionContext(*this);
    connect(m_RefreshTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_RefreshTimer->start(kRefreshMs);
}

qtVelgrinDraw::~qtVelgrinDraw()
{
    m_RefreshTimer->stop();
    delete m_RefreshTimer;
    // The base class destroys the context after this object is gone: release now, and let
    // the context's last signal find no slot of a destroyed view.
    if (context() != nullptr)
        disconnect(context(), nullptr, this, nullptr);
    releaseGL();
}

void qtVelgrinDraw::setDevice(int handle)
{
    m_DeviceHandle = handle;
}

void qtVelgrinDraw::setStateSource(StateSource source)
{
    m_Source = std::move(source);
}

QSize qtVelgrinDraw::sizeHint() const
{
    return {200, 250};
}

// The quadric belongs to the context: it goes with it (a view moved to another window gets a
// new context and a new initializeGL) and with the view.
void qtVelgrinDraw::releaseGL()
{
    // The first release leaves m_Quadric null, so a later call ends here.
    if (m_Quadric == nullptr || context() == nullptr)
        return;
    makeCurrent();
    gluDeleteQuadric(m_Quadric);
    m_Quadric = nullptr;
    doneCurrent();
}

void qtVelgrinDraw::initializeGL()
{
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &qtVelgrinDraw::releaseGL,
            Qt::UniqueConnection);
    const QColor grey("grey");
    glClearColor(grey.redF(), grey.greenF(), grey.blueF(), grey.alphaF());

    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glClearDepth(1.0);

    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);

    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1.0f};
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);

    const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const GLfloat position[] = {0.0f, -0.4f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);

    const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMateriali(GL_FRONT, GL_SHININESS, 128);

    if (m_Quadric != nullptr)
        gluDeleteQuadric(m_Quadric);
    m_Quadric = gluNewQuadric();
    if (m_Quadric != nullptr)
        gluQuadricNormals(m_Quadric, GLU_SMOOTH);
}

void qtVelgrinDraw::resizeGL(int width, int height)
{
    setViewProjection(*this, width, height, 45.0, 120.0);
}

void qtVelgrinDraw::readDeviceState()
{
    m_State = m_Source ? m_Source() : readArmViewState(m_DeviceHandle);
}

void qtVelgrinDraw::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!m_Source && m_DeviceHandle < 0)
    {
        // Clears the previous arm, so that drawnState() matches the empty picture.
        m_State = ArmViewState{};
        return;
    }
    readDeviceState();
    if (!m_State.valid || m_Quadric == nullptr)
        return;

    glPushMatrix();
    if (m_State.hasGimbal)
    {
        // Button 0 wins when both are pressed. The colour holds for the whole arm, as drawArm sets
        // none.
        if (m_State.button0 > 0)
            glColor3f(0.39999f, 0.8f, 0.5f);
        else if (m_State.button1 > 0)
            glColor3f(1.0f, 1.0f, 0.0f);
        else
            glColor3f(1.0f, 1.0f, 1.0f);
    }
    drawArm(m_State.angles.data(), m_State.button0, m_State.button1);
    glPopMatrix();
}

void qtVelgrinDraw::drawBox(double depth, double height, double width)
{
    const double x = width / 2, y = height / 2, z = depth / 2;
    struct Face
    {
        double normal[3];
        double corner[4][3]; // counter-clockwise seen from outside
    };
    const Face faces[6] = {
        {{0, 0, 1}, {{-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}}},
        {{0, 0, -1}, {{x, -y, -z}, {-x, -y, -z}, {-x, y, -z}, {x, y, -z}}},
        {{-1, 0, 0}, {{-x, -y, -z}, {-x, -y, z}, {-x, y, z}, {-x, y, -z}}},
        {{1, 0, 0}, {{x, -y, z}, {x, -y, -z}, {x, y, -z}, {x, y, z}}},
        {{0, 1, 0}, {{-x, y, z}, {x, y, z}, {x, y, -z}, {-x, y, -z}}},
        {{0, -1, 0}, {{-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}}},
    };
    glBegin(GL_TRIANGLES);
    for (const Face& f : faces)
    {
        glNormal3dv(f.normal);
        // Triangles 0-1-2 and 0-2-3 keep the corners' winding, on which back-face culling depends.
        for (int v : {0, 1, 2, 0, 2, 3})
            glVertex3dv(f.corner[v]);
    }
    glEnd();
}

// The axis lies along y, but the matrix is left at the lower end with z pointing down the axis: a
// height of 8 runs from y = 4 to y = -4, and the caller continues from -4.
void qtVelgrinDraw::drawCylinder(double radius, double height)
{
    glTranslated(0.0, height / 2, 0.0);
    glRotated(90.0, 1.0, 0.0, 0.0);
    gluCylinder(m_Quadric, radius, radius, height, 24, 24);
    glPushMatrix();
    // gluDisk faces along +z; unturned, this cap would face into the cylinder and be culled from
    // outside.
    glRotated(180.0, 1.0, 0.0, 0.0);
    gluDisk(m_Quadric, 0.0, radius, 24, 24);
    glPopMatrix();
    glTranslated(0.0, 0.0, height);
    gluDisk(m_Quadric, 0.0, radius, 24, 24);
}

void qtVelgrinDraw::drawArm(const float angles[6], int button0, int button1)
{
    glPushMatrix(); // base plate
    glTranslated(0.0, -15.0, 0.0);
    drawBox(40.0, 5.0, 50.0);

    glPushMatrix(); // turret foot
    glTranslated(0.0, 4.0, 0.0);
    drawCylinder(15.0, 8.0);

    glPushMatrix(); // turret, turning with joint 0
    // With z now pointing down, -23 goes up: from the foot's lower end at y = -15 to y = 8, where
    // the drum of radius 15 touches the foot's top at y = -7.
    glTranslated(0.0, 0.0, -23.0);
    glRotated(90.0, 0.0, 0.0, 1.0);
    glRotated(angles[0], 0.0, 0.0, 1.0);
    drawCylinder(15.0, 13.0);

    glPushMatrix(); // first link
    glRotated(angles[1], 0.0, 0.0, 1.0);
    // 17 is half the link's length of 34, so the link turns about its end; -6.5 goes back to the
    // middle of the 13-long drum.
    glTranslated(17.0, 0.0, -6.5);
    glRotated(-90.0, 0.0, 1.0, 0.0);
    glRotated(90.0, 0.0, 0.0, 1.0);
    drawBox(34.0, 4.0, 9.0);

    glPushMatrix(); // elbow
    glTranslated(0.0, 0.0, -17.0);
    drawCylinder(5.0, 6.0);

    glPushMatrix(); // second link
    glRotated(angles[2], 0.0, 0.0, 1.0);
    glTranslated(17.0, 0.0, -3.0);
    glRotated(90.0, 0.0, 0.0, 1.0);
    drawCylinder(1.5, 34.0);

    glPushMatrix(); // gimbal
    // The second link's cylinder left the origin at its far tip, so the gimbal turns there, each
    // rotation in the frame of the one before.
    glRotated(angles[3], 0.0, 0.0, 1.0);
    glRotated(angles[4], 0.0, 1.0, 0.0);
    glRotated(angles[5], 1.0, 0.0, 0.0);
    if (m_State.hasGimbal)
    {
        glTranslated(-7.5, 0.0, 0.0);
        glRotated(90.0, 0.0, 0.0, 1.0);
        drawCylinder(1.3, 15.0); // stylus
        glPushMatrix();
        // The button value sinks the box into the stylus of radius 1.3: at 0 it spans y from -2.3
        // to -0.3 and stands out by 1, at 1 it spans -1.3 to 0.7 and ends level with the surface.
        glTranslated(0.0, button0 - 1.3, -5.0);
        drawBox(2.0, 2.0, 2.0);
        glPopMatrix();
        if (button1 != -1)
        {
            glPushMatrix();
            glTranslated(0.0, button1 - 1.3, -8.0);
            drawBox(2.0, 2.0, 2.0);
            glPopMatrix();
        }
    }
    // Undoes the seven nested pushes from base plate to gimbal; a part added to the chain must
    // raise this count.
    for (int i = 0; i < 7; ++i)
        glPopMatrix();
}
