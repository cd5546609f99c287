#pragma once
// A haptic test scene: the stylus (an axis tripod with a sphere in box mode, a square frame
// of cones in frame mode) placed by the device's stylus transform, and in box mode an 80-unit
// cube whose six walls turn green once they have been broken through often enough. Drawn
// with fixed-function OpenGL, display lists for the stylus and the frame, and GLU, in a
// compatibility-profile context.
//
// Threading: GUI thread only; the servo tick never touches the view. Each frame takes one
// HapticSceneInput (the stylus position the force law clamped to the walls, and the wall
// counters of the box bookkeeping) from the scene source, which the window points at the
// record the tick publishes under its lock; without a source, the input last given with
// setSceneInput. The stylus rotation comes from get_stylus_matrix with the view's handle
// unless a matrix source replaces it. The view turns the counters into wall flags and the
// all-walls flag; the force law's own state (stiffness factor, transition count, break-
// through and over-limit ticks) stays with the tick.
#include "testapp/device_views.h"

#include <QColor>
#include <QOpenGLWidget>

#include <functional>

class QTimer;
struct GLUquadric;

class qtVelgrinHapticRenderer : public QOpenGLWidget
{
    Q_OBJECT

public:
    enum ViewMode
    {
        BoxMode = 0,
        FrameMode = 1,
    };
    using SceneSource = std::function<HapticSceneInput()>;
    // Fills the matrix and answers true, or answers false and leaves it as it was.
    using MatrixSource = std::function<bool(StylusMatrix&)>;

    explicit qtVelgrinHapticRenderer(int deviceHandle, QWidget* parent = nullptr);
    ~qtVelgrinHapticRenderer() override;

    // Any mode other than BoxMode and FrameMode draws the background only.
    void setDeviceAndMode(int handle, int mode);
    // Repaints every 16 ms from now on; with checkWalls the wall flags rise.
    void startView(bool checkWalls);
    // Lowers every wall flag and stops the frames. The window zeroes the tick's wall counters
    // with it, or the next frame of a checking view would raise the flags again.
    void resetWalls();
    bool isRunning() const;

    void setSceneSource(SceneSource source);
    void setSceneInput(const HapticSceneInput& input);
    void setMatrixSource(MatrixSource source);

    bool allWalls() const { return m_Walls.allWalls; }
    const BoxWallFlags& wallFlags() const { return m_Walls; }
    int device() const { return m_DeviceHandle; }
    int viewMode() const { return m_ViewMode; }

    QSize sizeHint() const override;

    // Box bounds; wall numbering in device_views.h.
    static constexpr float kBoxMin = -40.0f;
    static constexpr float kBoxMax = 40.0f;
    // Subtracted from every z of the scene, so the box sits in front of the eye.
    static constexpr double kDepthOffset = 200.0;

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void updateWallStatus();
    void drawBoxWalls();
    void buildFrameList();
    void buildStylusList();
    void setSceneMaterial();
    void releaseGL();

    QTimer* m_FrameTimer;
    int m_DeviceHandle;
    int m_ViewMode = BoxMode;
    bool m_CheckWalls = false;
    HapticSceneInput m_Input;
    SceneSource m_SceneSource;
    MatrixSource m_MatrixSource;
    StylusMatrix m_StylusMatrix = identityStylusMatrix();
    BoxWallFlags m_Walls;

    QColor m_StylusColour{255, 255, 0, 200};
    QColor m_PassedWallColour{100, 255, 100, 200};
    QColor m_OpenWallColour{200, 200, 200, 100};
    QColor m_BackgroundColour = QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f, 1.0f);

    GLUquadric* m_Quadric = nullptr;
    unsigned m_StylusList = 0;
    unsigned m_FrameList = 0;
    double m_SphereScale = 1.0;
    double m_SphereRadius = 2.0;
};
