#pragma once
// The state of the encoder, amplifier, force, box, friction/capstan and servo-rate pages
// that the window keeps for them. GUI thread only, except `laws`, whose servo halves the
// dispatcher calls on the signaler thread (testapp/page_laws.h).
#include "qtVelgrinTest.h"

#include "testapp/amplifier_test.h"
#include "testapp/force_test.h"
#include "testapp/friction_test.h"
#include "testapp/page_laws.h"
#include "testapp/rate_test.h"

#include <QTimer>

#include <functional>
#include <vector>

// The laws' device calls, made through the C interface.
class LibraryPageDevice final : public testapp::PageLawsDevice
{
public:
    int MotorTemperatures(int h, float celsius[3]) override;
    void RequestCalibrationReset(int h) override;
};

struct qtVelgrinTest::PageState
{
    explicit PageState(testapp::ServoDeviceFace& face) : laws(face, device) {}

    LibraryPageDevice device;
    testapp::TestPageLaws laws;

    // A run that starts once the tick has turned forces on (whenForcesOn).
    QTimer* forcesOnTimer = nullptr;
    testapp::DeviceMailbox::Ticket forcesOnTicket = 0;
    std::function<void(int)> forcesOnThen;
    // Answers of requests whose run was dropped: taken so that their slots come free.
    std::vector<testapp::DeviceMailbox::Ticket> droppedForcesOn;

    // Encoder test: shows why the controller stopped.
    QTimer* encoderWatchTimer = nullptr;

    // Amplifier test: the two switches a step schedules, and the wait for a switch's answer
    // from the tick.
    AmplifierTest amplifier;
    QTimer* amplifierOffTimer = nullptr;
    QTimer* amplifierOnTimer = nullptr;
    QTimer* amplifierAnswerTimer = nullptr;
    enum class PendingSwitch
    {
        kNone,
        kOff,
        kOn
    };
    PendingSwitch pendingSwitch = PendingSwitch::kNone;
    testapp::DeviceMailbox::Ticket switchTicket = 0;
    bool discardSwitchAnswer = false;

    // Test Forces.
    float motorTemperatures[6] = {};
    float normalizedTemperatures[6] = {};
    bool sliderForcesEnabled = false;
    ForcePassTracker forcePass;

    // Friction and capstan.
    FrictionTest friction;
    CapstanTest capstan;

    // Servo-rate chart.
    RateHistogram histogram;
    RateWindow lastWindow;
};

// Result marks of the pages.
inline constexpr char kGreenStyle[] = "* { background-color: rgb(0,200,0) }";
inline constexpr char kPinkStyle[] = "* { background-color: rgb(200,150,150) }";
inline constexpr char kRedStyle[] = "* { background-color: rgb(200,0,0) }";

// A forces on/off request for the device `handle`.
inline testapp::DeviceRequest ForcesRequest(testapp::DeviceRequestKind kind, int handle)
{
    testapp::DeviceRequest r;
    r.kind = kind;
    r.handle = handle;
    return r;
}
