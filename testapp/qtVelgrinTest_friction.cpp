// The Kestal's "Test Friction" and "Test Capstan" pages: state machines stepped by 1 ms timers
// here, whose voltage command the servo tick applies while the run's flag is set.
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

namespace
{

constexpr char kFrictionNotAvailable[] =
    "Friction test not available for this model..\n Please click next to go to next test";
constexpr char kCapstanNotAvailable[] =
    "Capstan test not available for this model..\n Please click next to go to next test";

void ShowResult(QPushButton* button, bool pass)
{
    button->setText(pass ? "PASS" : "FAIL");
    button->setStyleSheet(pass ? kGreenStyle : kRedStyle);
}

// Puts result buttons back to the unjudged state with their style sheet removed, so a PASS or FAIL
// from an earlier run cannot be taken for the result of the next one.
void ShowNull(std::initializer_list<QPushButton*> buttons)
{
    for (QPushButton* b : buttons)
    {
        b->setText("NULL");
        b->setStyleSheet(QString());
    }
}

// The library call is given room for six counts, as elsewhere in the program, but the state
// machines here work on the first three only. The other three are dropped.
EncoderCounts3 ReadCounts(int handle)
{
    long counts[6] = {0, 0, 0, 0, 0, 0};
    get_encoder_values(handle, counts);
    return {counts[0], counts[1], counts[2]};
}

std::array<float, 3> ReadVelocity(int handle)
{
    float v[3] = {0, 0, 0};
    get_velgrin_vel(handle, v);
    return {v[0], v[1], v[2]};
}

// The limit file's problems, one line each, or empty when the run may start.
QString LimitProblems(const std::vector<std::string>& problems)
{
    // Each problem ends in a newline, so two problems give two lines. An empty list gives an empty
    // string, which the page setups test with isEmpty() to decide whether the run may start.
    QString text;
    for (const std::string& line : problems)
        text += QString::fromStdString(line) + "\n";
    return text;
}

} // namespace

// With no device selected this is false, so callers treat a missing record just like another
// model.
bool qtVelgrinTest::isKestalSelected() const
{
    const CVELGRINDevice* record = selectedRecord();
    return record != nullptr && record->ModelType == kModelKestal;
}

// Publishes a whole command for the servo tick. All six entries are written under one hold of the
// data lock, so a reader that takes the same lock cannot see some axes from the old command and
// some from the new.
void qtVelgrinTest::setVoltageCommand(const Voltages& command)
{
    std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
    for (int i = 0; i < 6; ++i)
        m_Dispatcher.Exchange().commandVoltages[i] = command[i];
}

void qtVelgrinTest::initFrictionTest()
{
    PageState& p = *pageState;
    // The state machine and the buttons are reset before the page is judged usable, so old results
    // disappear even when the test is then refused.
    p.friction.reset(mollikLimits);
    ShowNull({form.x_friction_result, form.y_friction_result, form.z_friction_result});
    const QString problems = LimitProblems(frictionLimitProblems(mollikLimits));
    // Two reasons can refuse the test, and the model is reported first: another model gets the
    // "not available" text even if the limits also have problems. A Kestal gets the list of limit
    // problems.
    if (!isKestalSelected() || !problems.isEmpty())
    {
        form.startFrictionTest_button->setEnabled(false);
        form.frictionTestGroupBox_2->setEnabled(false);
        form.friction_textBox->clear();
        appendPlain(form.friction_textBox, isKestalSelected() ? problems : kFrictionNotAvailable);
        return;
    }
    form.friction_textBox->setPlainText(
        "The VELGRIN arm must be free to move for the friction tests to take place.  This Test "
        "will move the arm automatically for the next few moments. Please ensure the moving arm "
        "is free of any physical constraints across its entire range of motion in all three "
        "directions.\n");
    appendPlain(form.friction_textBox,
                "Now please move the arm to the center of the workspace. When you are ready to "
                "proceed, press the 'START'  button. Please allow some time for the tests to "
                "complete...");
    form.startFrictionTest_button->setEnabled(true);
    form.frictionTestGroupBox_2->setEnabled(true);
    // Forces are asked for as soon as the page is set up, but the run does not count on this
    // request: the start button goes through whenForcesOn and waits for its answer.
    requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::EnableForces, deviceHandle));
}

void qtVelgrinTest::showForcesOnFailure(QTextEdit* box, int answer)
{
    appendPlain(box, QString("Forces could not be turned on (the VELGRIN library reported "
                             "error %1): the test did not start.")
                         .arg(answer));
}

void qtVelgrinTest::onClickStartFrictionTest()
{
    // Disabled before the wait for forces, so a second click cannot ask for a second start
    // meanwhile. Only the failure branch below turns it on again.
    form.startFrictionTest_button->setEnabled(false);
    whenForcesOn(
        [this](int answer)
        {
            if (answer != 0)
            {
                showForcesOnFailure(form.friction_textBox, answer);
                form.startFrictionTest_button->setEnabled(true);
                return;
            }
            // The zero command must be in place before the flag is set, or the tick could apply a
            // voltage left over from an earlier run. The timer may start before the flag because a
            // QTimer fires from the event loop, so the first step comes after this function has
            // returned.
            setVoltageCommand(Voltages{});
            frictionTimer->start(1);
            m_Dispatcher.flags.frictionTestActive.store(true);
        });
}

int qtVelgrinTest::runFrictionTest()
{
    const FrictionTest::Step step = pageState->friction.step(ReadCounts(deviceHandle));
    // The command is published only when it changes; between changes the last one stays in the
    // exchange for the tick to use.
    if (step.commandChanged)
        setVoltageCommand(step.command);
    if (step.event == FrictionTest::Event::kFinished)
    {
        // The flag is cleared first, so the tick is told to stop applying the voltage command
        // before forces are asked to go off.
        m_Dispatcher.flags.frictionTestActive.store(false);
        requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::DisableForces, deviceHandle));
        frictionTimer->stop();
        showFrictionResult();
        // A finished run leaves the button disabled; initFrictionTest enables it again when it
        // sets the page up for a new run.
        form.startFrictionTest_button->setEnabled(false);
        appendPlain(form.friction_textBox,
                    "Friction Test Complete..\n Click 'Next'to continue testing..");
    }
    return 0;
}

void qtVelgrinTest::showFrictionResult()
{
    const FrictionTest& f = pageState->friction;
    // Model 0 stands for "not a Kestal" in the calls below. The torque labels are left alone in
    // that case.
    const int model = isKestalSelected() ? kModelKestal : 0;
    f.store(*testResults, model);
    QPushButton* const buttons[3] = {form.x_friction_result, form.y_friction_result,
                                     form.z_friction_result};
    QLabel* const torques[3] = {form.x_voltage, form.y_voltage, form.z_voltage};
    for (int i = 0; i < 3; ++i)
    {
        ShowResult(buttons[i], f.axisPasses(i, model));
        if (model == kModelKestal)
            torques[i]->setText(
                QString::number(static_cast<double>(frictionTorque(f.breakawayVoltage()[i]))));
        // An axis that timed out gets this line in addition to its button, so the operator can
        // tell a missing measurement from a measured value. The index picks the letter: i = 1
        // gives "Y".
        if (f.timedOut(i))
            appendPlain(form.friction_textBox,
                        QString("The %1 axis never came to rest: it was not measured.")
                            .arg(QChar("XYZ"[i])));
    }
}

// Unlike the friction page, this one does not ask for forces during setup; they are first
// requested when a run is started.
void qtVelgrinTest::initCapstanPage()
{
    PageState& p = *pageState;
    p.capstan.reset(mollikLimits);
    ShowNull({form.x_capstan_result, form.y_capstan_result, form.z_capstan_result});
    for (QLabel* l : {form.x_capstan_volt, form.y_capstan_volt, form.z_capstan_volt})
        l->hide();
    const QString problems = LimitProblems(capstanLimitProblems(mollikLimits));
    if (!isKestalSelected() || !problems.isEmpty())
    {
        form.startCapstanTest_button->setEnabled(false);
        form.verifyCapstanTest_button->setEnabled(false);
        form.capstanTestGroupBox->setEnabled(false);
        form.capstan_textBox->clear();
        appendPlain(form.capstan_textBox, isKestalSelected() ? problems : kCapstanNotAvailable);
        return;
    }
    form.capstan_textBox->setPlainText("Move the VELGRIN to the center of the workspace.\n");
    appendPlain(form.capstan_textBox,
                "Warning: Please ensure that the arm is free of any physical constraints across "
                "its entire range of motion in all three directions. \n");
    appendPlain(form.capstan_textBox,
                "When you are ready to proceed, press the 'RUN REFERENCE' button.");
    form.startCapstanTest_button->setEnabled(true);
    form.capstanTestGroupBox->setEnabled(true);
    // Verify stays disabled until the reference run reports kReferenceDone, which fixes the order
    // of the two runs.
    form.verifyCapstanTest_button->setEnabled(false);
}

// Prepares the state machine for a verify run. On another model it also locks the page and says
// why, but it returns no status, so the caller has to check the model itself.
void qtVelgrinTest::reinitCapstanTest()
{
    pageState->capstan.reinit(mollikLimits);
    if (isKestalSelected())
    {
        form.capstanTestGroupBox->setEnabled(true);
        return;
    }
    form.startCapstanTest_button->setEnabled(false);
    form.verifyCapstanTest_button->setEnabled(false);
    form.capstanTestGroupBox->setEnabled(false);
    appendPlain(form.capstan_textBox, kCapstanNotAvailable);
}

void qtVelgrinTest::onClickStartCapstanTest()
{
    form.startCapstanTest_button->setEnabled(false);
    whenForcesOn(
        [this](int answer)
        {
            if (answer != 0)
            {
                showForcesOnFailure(form.capstan_textBox, answer);
                form.startCapstanTest_button->setEnabled(true);
                return;
            }
            setVoltageCommand(Voltages{});
            // As in the friction test, the command is zeroed before the flag lets the tick apply
            // it.
            m_Dispatcher.flags.capstanRefActive.store(true);
            capstanRefTimer->start(1);
        });
}

void qtVelgrinTest::onClickVerifyCapstanTest()
{
    reinitCapstanTest();
    if (!isKestalSelected())
        return;
    form.verifyCapstanTest_button->setEnabled(false);
    whenForcesOn(
        [this](int answer)
        {
            if (answer != 0)
            {
                showForcesOnFailure(form.capstan_textBox, answer);
                // Only verify is offered again, so the operator can retry it without repeating the
                // reference run.
                form.verifyCapstanTest_button->setEnabled(true);
                return;
            }
            setVoltageCommand(Voltages{});
            m_Dispatcher.flags.capstanVerifyActive.store(true);
            capstanVerifyTimer->start(1);
        });
}

// Shared end of both runs. Clearing both flags is harmless because the one that was not in use is
// already false, so the caller only has to name its own timer.
void qtVelgrinTest::endCapstanRun(QTimer* timer)
{
    m_Dispatcher.flags.capstanRefActive.store(false);
    m_Dispatcher.flags.capstanVerifyActive.store(false);
    requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::DisableForces, deviceHandle));
    timer->stop();
}

int qtVelgrinTest::runCapstanTest_ref()
{
    const CapstanTest::Step step =
        pageState->capstan.stepReference(ReadCounts(deviceHandle), ReadVelocity(deviceHandle));
    if (step.commandChanged)
        setVoltageCommand(step.command);
    if (step.event == CapstanTest::Event::kReferenceDone)
    {
        endCapstanRun(capstanRefTimer);
        form.startCapstanTest_button->setEnabled(false);
        appendPlain(form.capstan_textBox,
                    "Reference complete. Now, press the 'RUN VERIFY' button.");
        form.verifyCapstanTest_button->setEnabled(true);
    }
    else if (step.event == CapstanTest::Event::kTimedOut)
    {
        // No reference was completed, so verify is left disabled here.
        endCapstanRun(capstanRefTimer);
        appendPlain(form.capstan_textBox,
                    "The arm never came to rest against its stops: the reference run stopped.");
    }
    return 0;
}

int qtVelgrinTest::runCapstanTest_verify()
{
    const CapstanTest::Step step =
        pageState->capstan.stepVerify(ReadCounts(deviceHandle), ReadVelocity(deviceHandle));
    if (step.commandChanged)
        setVoltageCommand(step.command);
    if (step.event == CapstanTest::Event::kVerifyDone)
    {
        // Results are shown and stored only when the run completes. After a timeout the result
        // buttons and testResults keep what they held before.
        showCapstanResult();
        endCapstanRun(capstanVerifyTimer);
        appendPlain(form.capstan_textBox,
                    "\nCapstan Test complete..\n Please press the next button to proceed.");
    }
    else if (step.event == CapstanTest::Event::kTimedOut)
    {
        endCapstanRun(capstanVerifyTimer);
        appendPlain(form.capstan_textBox,
                    "The arm never came to rest against its stops: the verify run stopped.");
    }
    return 0;
}

void qtVelgrinTest::showCapstanResult()
{
    const CapstanTest& c = pageState->capstan;
    const int model = isKestalSelected() ? kModelKestal : 0;
    c.store(*testResults, model);
    QPushButton* const buttons[3] = {form.x_capstan_result, form.y_capstan_result,
                                     form.z_capstan_result};
    for (int i = 0; i < 3; ++i)
        ShowResult(buttons[i], c.axisPasses(i, model));
}
