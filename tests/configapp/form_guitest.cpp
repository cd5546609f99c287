// The dialog's form as the user sees it, started in a folder that has nothing of the
// utility's: every picture is found, every caption fits at the form's fixed geometry in the
// utility's font, and entering the LAN page shows its items. With VELGRIN_SCREENSHOT_DIR set,
// a picture of every page is saved there.
#include "dlg_velgrin_config.h"
#include "scripted_prompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

namespace
{

template <typename T> T* child(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

void screenshot(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("VELGRIN_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(dir + "/" + name);
}

// What a caption needs beyond its text's width: the frame of a sunken label, the indicator of
// a check box or radio button, the bevel of a push button, as the style says.
QStringList captionsCut(QWidget* page)
{
    QStringList cut;
    for (QWidget* w : page->findChildren<QWidget*>())
    {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->pixmap().isNull())
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        if (text.isEmpty() || Qt::mightBeRichText(text))
            continue;
        // A push button's hint has a minimum width of the style's; its text needs less.
        const int needs = qobject_cast<QPushButton*>(w)
                              ? w->fontMetrics().horizontalAdvance(text) + 12
                              : w->sizeHint().width();
        if (needs > w->width())
            cut << QString("%1 \"%2\" needs %3, has %4")
                       .arg(w->objectName(), text)
                       .arg(needs)
                       .arg(w->width());
    }
    for (auto* c : page->findChildren<QComboBox*>())
    {
        // The arrow and the frame take about as much as the style's minimum for an empty box.
        const int room = c->width() - 30;
        for (int i = 0; i < c->count(); ++i)
            if (c->fontMetrics().horizontalAdvance(c->itemText(i)) > room)
                cut << QString("%1 entry \"%2\"").arg(c->objectName(), c->itemText(i));
    }
    return cut;
}

} // namespace

class FormTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configDir;
    QTemporaryDir elsewhere; // the folder the program is started in
    QString startFolder;

private slots:
    void initTestCase()
    {
        QVERIFY(configDir.isValid() && elsewhere.isValid());
        qputenv("VELGRIN_CONFIG_DIRECTORY", configDir.path().toLocal8Bit());
        qunsetenv("KWX_PROLIFERATING");
        startFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        setConfigUtilityFont();
    }
    void cleanupTestCase() { QDir::setCurrent(startFolder); }

    void everyPictureIsFoundFromAnUnrelatedFolder()
    {
        QVERIFY(!QDir("Resources").exists());
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        QVERIFY(!d.windowIcon().isNull());
        QVERIFY(!d.windowIcon().availableSizes().isEmpty());
        auto* list = child<QListWidget>(d, "listWidget_content");
        for (int row = 0; row < list->count(); ++row)
        {
            const QIcon icon = list->item(row)->icon();
            QVERIFY2(!icon.isNull() && !icon.pixmap(100, 100).isNull(),
                     qPrintable(list->item(row)->text()));
        }
        for (const char* name : {"label_eLAN_paired", "label_eLAN_unpaired"})
            QVERIFY2(!child<QLabel>(d, name)->pixmap().isNull(), name);
        // The About page's logo comes through its style sheet.
        const QString look = child<QLabel>(d, "label_logo")->styleSheet();
        const QString logo = look.section("url(", 1).section(')', 0, 0);
        QVERIFY2(QImageReader(logo).canRead(), qPrintable(look));
    }

    void everyCaptionFitsOnEveryPage()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        auto* stack = child<QStackedWidget>(d, "stackedWidget");
        const char* shots[] = {"config-hardware.png", "config-reset.png", "config-advance.png",
                               "config-lan.png", "config-about.png"};
        for (int page = 0; page < stack->count(); ++page)
        {
            // The Advance page's items show once unlocked; the others show as entered.
            if (page == 2)
                for (QWidget* w : stack->widget(page)->findChildren<QWidget*>())
                    w->show();
            stack->setCurrentIndex(page);
            screenshot(d, shots[page]);
            const QStringList cut = captionsCut(stack->widget(page));
            QVERIFY2(cut.isEmpty(),
                     qPrintable(stack->widget(page)->objectName() + ": " + cut.join("; ")));
        }
        // Every row of the page list, picture and caption, shows without scrolling.
        auto* list = child<QListWidget>(d, "listWidget_content");
        for (int row = 0; row < list->count(); ++row)
            QVERIFY2(list->viewport()->rect().contains(list->visualItemRect(list->item(row))),
                     qPrintable(list->item(row)->text()));
        const QStringList common = captionsCut(&d);
        QVERIFY2(common.isEmpty(), qPrintable(common.join("; ")));
    }

    void theNoDevicesCaptionFits()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        auto* label = child<QLabel>(d, "label_cfgtext_adapter");
        label->setText("No devices available");
        QVERIFY2(label->sizeHint().width() <= label->width(),
                 qPrintable(QString::number(label->sizeHint().width())));
    }

    void enteringTheLanPageShowsItsItems()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        d.show();
        QWidget* page = child<QWidget>(d, "page_evelgrinlan");
        const QList<QWidget*> items = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(items.size(), 34);
        for (QWidget* w : items)
            w->hide();
        auto* list = child<QListWidget>(d, "listWidget_content");
        list->setCurrentRow(3);
        QCOMPARE(child<QStackedWidget>(d, "stackedWidget")->currentWidget(), page);

        // Shown, but for what the entry hides: the pairing progress, the firmware load of a
        // user below Administrator, and the picture of the state the device is not in.
        const QStringList hidden = {"progressBar_eLAN_pair", "push_eLAN_Load", "label_eLAN_paired"};
        for (QWidget* w : items)
            QVERIFY2(w->isVisibleTo(&d) == !hidden.contains(w->objectName()),
                     qPrintable(w->objectName()));
        screenshot(d, "config-lan-entered.png");
        list->setCurrentRow(4);
        list->setCurrentRow(3);
        QVERIFY(child<QLabel>(d, "label_eLAN_unpaired")->isVisibleTo(&d));
    }
};

QTEST_MAIN(FormTest)
#include "form_guitest.moc"
