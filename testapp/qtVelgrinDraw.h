#pragma once
// The arm view: a schematic of the device (base plate, turret, links, gimbal and stylus
// buttons) posed by its joint and gimbal angles and coloured by the stylus buttons, drawn
// with fixed-function OpenGL and GLU in a compatibility-profile context.
//
// Threading: GUI thread only. The view repaints every 33 ms for its whole life and takes one
// ArmViewState per repaint: from its state source when one is set (for example a snapshot
// the window copies out of the servo tick's exchange under its lock), otherwise through the
// library getters with its device handle. An invalid state (no handle, a closed one) draws
// the grey background only.
#include "testapp/device_views.h"

#include <QOpenGLWidget>

#include <functional>

class QTimer;
struct GLUquadric;

class qtVelgrinDraw : public QOpenGLWidget
{
    Q_OBJECT

public:
    using StateSource = std::function<ArmViewState()>;

    explicit qtVelgrinDraw(int deviceHandle, QWidget* parent = nullptr);
    ~qtVelgrinDraw() override;

    // The next repaint draws that device; negative: none.
    void setDevice(int handle);
    int device() const { return m_DeviceHandle; }
    // Replaces the library reads of each repaint; an empty source restores them.
    void setStateSource(StateSource source);
    // What the last repaint drew.
    const ArmViewState& drawnState() const { return m_State; }

    QSize sizeHint() const override;

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void readDeviceState();
    void drawArm(const float angles[6], int button0, int button1);
    void drawCylinder(double radius, double height);
    void drawBox(double depth, double height, double width);
    void releaseGL();

    QTimer* m_RefreshTimer;
    int m_DeviceHandle;
    GLUquadric* m_Quadric = nullptr;
    ArmViewState m_State;
    StateSource m_Source;
};
