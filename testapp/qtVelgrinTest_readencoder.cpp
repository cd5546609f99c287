// The Read Encoder page: the live counts or angles, position and switches of the open
// device, and in manufacturing mode the encoder extremes and switch transitions that make
// each encoder and switch PASS or FAIL. GUI thread only; the page commands nothing.
#include "qtVelgrinTest.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QTimer>

#include <array>

namespace
{

// Polls the open device and shows its readings, and in manufacturing mode turns them into test
// results. onReadEncoderTab starts the timer and decides from the model and the fitted options
// which controls are shown; updateReadEncoderTab is one refresh. Within a refresh,
// showEncoderReadings has to come first: it feeds encoderExtremes, which checkEncoderPass then
// judges, and checkSwitchPass recolours the indicators it has just set. The verdicts and the
// operator's own marks both end up in testResults.
constexpr double kDegreesPerRadian = 57.2957795;

// Sets both text and colour from the switch state. In manufacturing mode checkSwitchPass later
// replaces the colour with the test result, so there only the text still shows the state.
void SetIndicator(QPushButton* button, bool on)
{
    button->setText(QString::fromLatin1(switchText(on)));
    button->setStyleSheet(QString::fromLatin1(passStyleSheet(on)));
}

} // namespace

void qtVelgrinTest::showEncoderRanges()
{
    const std::optional<std::string> text =
        encoderRangeHelpText(selectedModelType(), tabrelLimits, mollikLimits);
    if (text)
        form.encoderStatus_help_textBox->setPlainText(QString::fromStdString(*text));
}

void qtVelgrinTest::onReadEncoderTab()
{
    const bool manufacturing = manufacturingMode != 0;
    // Each visit starts the switch monitors over. encoderExtremes is not reset here.
    if (manufacturing)
        for (SwitchMonitor& m : switchMonitors)
            m.state = 0;
    // The timer can't fire before this function returns to the event loop, so the first refresh
    // finds the controls already arranged.
    readEncoderTimer->start(20);

    const int h = deviceHandle;
    const int32_t model = selectedModelType();
    const bool pinch = velgrin_check_for_pinch(h) > 0;
    const ReadEncoderVisibility v =
        readEncoderVisibility(model, velgrin_check_for_gimbal(h) > 0, pinch, manufacturing);
    form.label_15->setVisible(v.stylus);
    form.stylusButton_1->setVisible(v.stylus);
    form.stylusButton_2_label->setVisible(v.extra);
    form.stylusButton_2->setVisible(v.extra);
    form.inkwellSwitch_Label->setVisible(v.inkwell);
    form.inkwellSwitch->setVisible(v.inkwell);
    form.safetySwitch_label->setVisible(v.safety);
    form.safetySwitch->setVisible(v.safety);
    form.pinch_label->setVisible(v.pinch);
    form.pinch_value->setVisible(v.pinch);
    // An empty optional leaves the groups as they are, which differs from hiding them. The three
    // group selectors below follow the same rule.
    if (v.gimbalGroups)
    {
        form.groupBox_3->setVisible(*v.gimbalGroups);
        form.groupBox_4->setVisible(*v.gimbalGroups);
    }
    form.encoderStatus_help_textBox->setVisible(v.helpText);
    if (manufacturing)
    {
        auto pair = [](QRadioButton* pass, QRadioButton* fail, bool shown)
        {
            pass->setVisible(shown);
            fail->setVisible(shown);
        };
        pair(form.RB_STYLUS_P, form.RB_STYLUS_F, v.stylusMark);
        pair(form.RB_SAFETY_P, form.RB_SAFETY_F, v.safetyMark);
        pair(form.RB_EXTRA_P, form.RB_EXTRA_F, v.extraMark);
        pair(form.RB_INKWELL_P, form.RB_INKWELL_F, v.inkwellMark);
    }
    if (v.encoderGroup)
        form.encoderStatus_select->setVisible(*v.encoderGroup);
    if (v.gimbalGroup)
        form.gimbalStatus_select->setVisible(*v.gimbalGroup);
    if (v.switchGroup)
        form.switchStatus_select->setVisible(*v.switchGroup);
    // The label is changed only when there is a text for the reported pinch; a null result keeps
    // the old one.
    if (v.pinch)
        if (const char* label = pinchLabelText(velgrin_which_pinch(h)))
            form.pinch_label->setText(QString::fromLatin1(label));
}

void qtVelgrinTest::showEncoderReadings()
{
    const int h = deviceHandle;
    long counts[6] = {};
    float angles[6] = {};
    get_encoder_values(h, counts);
    get_velgrin_joint_angles(h, angles);
    QLabel* const labels[6] = {form.encoder_X, form.encoder_Y, form.encoder_Z,
                               form.gimbal_X,  form.gimbal_Y,  form.gimbal_Z};
    // Angles arrive in radians and are shown with four significant digits: 1.5708 becomes 90.
    // Counts are shown whole.
    const bool degrees = form.showDeg_check->isChecked();
    for (int i = 0; i < 6; ++i)
        labels[i]->setText(degrees ? QString::number(angles[i] * kDegreesPerRadian, 'g', 4)
                                   : QString::number(counts[i]));

    float position[3] = {};
    get_velgrin_pos(h, position);
    QLabel* const positions[3] = {form.position_X, form.position_Y, form.position_Z};
    for (int i = 0; i < 3; ++i)
        positions[i]->setText(QString::number(static_cast<double>(position[i]), 'g', 4));

    SetIndicator(form.stylusButton_1, get_stylus_switch(h, 0) != 0);
    SetIndicator(form.stylusButton_2, get_stylus_switch(h, 1) != 0);
    SetIndicator(form.inkwellSwitch, inkwellIndicatorOn(get_inkwell_switch(h)));
    SetIndicator(form.safetySwitch, get_stylus_presence(h) != 0);

    if (selectedModelType() == kModelVantor6DOF && velgrin_check_for_pinch(h) > 0)
        form.pinch_value->setText(QString::number(get_pinch_value(h), 'g', 4));

    if (manufacturingMode)
    {
        // Copied into the array type that track takes. The extremes have to be updated on every
        // refresh, or a short swing to the end of the range could be missed.
        std::array<long, 6> tracked{};
        for (int i = 0; i < 6; ++i)
            tracked[i] = counts[i];
        encoderExtremes.track(tracked);
    }
}

void qtVelgrinTest::updateReadEncoderTab()
{
    // A negative handle means that no device is open, so no library call is made with it.
    if (deviceHandle < 0)
        return;
    showEncoderReadings();
    if (manufacturingMode)
    {
        checkEncoderPass();
        checkSwitchPass();
    }
}

void qtVelgrinTest::checkEncoderPass()
{
    const int32_t model = selectedModelType();
    // One model is judged by mollikLimits and every other by tabrelLimits.
    const TestLimits& limits = model == kModelKestal ? mollikLimits : tabrelLimits;
    // The labels are recoloured only when the check returns true; otherwise they keep their last
    // colours.
    if (checkEncoderRanges(model, encoderExtremes, limits, *testResults))
    {
        QLabel* const labels[6] = {form.encoder_X, form.encoder_Y, form.encoder_Z,
                                   form.gimbal_X,  form.gimbal_Y,  form.gimbal_Z};
        for (int i = 0; i < 6; ++i)
            labels[i]->setStyleSheet(
                QString::fromLatin1(passStyleSheet(testResults->encoderRangePass[i])));
    }
    // Listed in the order of encoderManualPass. The marks are copied on every refresh, whatever
    // the range check returned, and an unchecked pass button is stored as false.
    QRadioButton* const marks[6] = {form.RB_X_P,  form.RB_Y_P,  form.RB_Z_P,
                                    form.RB_GX_P, form.RB_GY_P, form.RB_GZ_P};
    for (int i = 0; i < 6; ++i)
        testResults->encoderManualPass[i] = marks[i]->isChecked();
}

void qtVelgrinTest::checkSwitchPass()
{
    const int h = deviceHandle;
    // Read afresh from the device, not taken from the indicators. The extra switch is stylus
    // switch 1.
    SwitchReadings readings;
    readings.stylus = get_stylus_switch(h, 0);
    readings.presence = get_stylus_presence(h);
    readings.inkwell = get_inkwell_switch(h);
    readings.extra = get_stylus_switch(h, 1);
    checkSwitches(selectedModelType(), readings, switchMonitors, *testResults);

    // The order stylus, safety, inkwell, extra has to match the indices of switchPass, and the
    // marks below keep the same order for switchManualPass. Swapping two entries would put a
    // result on the wrong switch.
    QPushButton* const indicators[4] = {form.stylusButton_1, form.safetySwitch, form.inkwellSwitch,
                                        form.stylusButton_2};
    for (int i = 0; i < 4; ++i)
        indicators[i]->setStyleSheet(
            QString::fromLatin1(passStyleSheet(testResults->switchPass[i])));
    QRadioButton* const marks[4] = {form.RB_STYLUS_P, form.RB_SAFETY_P, form.RB_INKWELL_P,
                                    form.RB_EXTRA_P};
    for (int i = 0; i < 4; ++i)
        testResults->switchManualPass[i] = marks[i]->isChecked();
}
