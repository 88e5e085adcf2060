// Window sizes and places on the screens there are, without a screen: the numbers of a
// 1366x768 laptop at 125 % scaling and of a second monitor that is gone.
#include "screen_fit.h"

#include <QTest>

using invoice_renamer_gui::first_size;
using invoice_renamer_gui::fit_on_screens;
using invoice_renamer_gui::TYPICAL_FRAME;

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    void the_first_window_fits_the_available_area_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        // 1920x1080 at 100 %, taskbar 40 px: the window as designed.
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << QSize(1100, 700) << QSize(900, 600);
        // 1366x768 at 125 %: 1093x614 in the window's pixels, the taskbar's 32 off.
        QTest::newRow("laptop at 125 %")
            << QRect(0, 0, 1093, 582) << QSize(1077, 543) << QSize(900, 543);
        // 1280x720 at 150 %.
        QTest::newRow("small at 150 %")
            << QRect(0, 0, 853, 453) << QSize(837, 414) << QSize(837, 414);
        QTest::newRow("no screen known") << QRect() << QSize(1100, 700) << QSize(900, 600);
    }
    void the_first_window_fits_the_available_area() {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        const auto got = first_size({1100, 700}, {900, 600}, available, TYPICAL_FRAME);
        QCOMPARE(got.size, size);
        QCOMPARE(got.minimum, minimum);
        if (available.isValid()) {
            // Frame and all: the status line at the bottom is on the screen.
            QVERIFY(available.size().shrunkBy(TYPICAL_FRAME).width() >= got.size.width());
            QVERIFY(available.size().shrunkBy(TYPICAL_FRAME).height() >= got.size.height());
        }
    }

    void a_remembered_place_comes_back_onto_a_screen_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("expected");
        // On the screen: stays as it is.
        QTest::newRow("on the screen") << QRect(100, 100, 1116, 739) << QRect(100, 100, 1116, 739);
        // Its second monitor to the right is gone: in the middle of the one there is.
        QTest::newRow("monitor gone") << QRect(2200, 150, 1116, 739) << QRect(402, 150, 1116, 739);
        // Above the screen (title bar out of reach): back in the middle.
        QTest::newRow("title bar above")
            << QRect(300, -500, 1116, 739) << QRect(402, 150, 1116, 739);
        // Hangs over the bottom right corner: pulled in, the size kept.
        QTest::newRow("over the corner")
            << QRect(1500, 800, 1116, 739) << QRect(804, 301, 1116, 739);
        // Remembered from a larger screen: made to fit this one.
        QTest::newRow("larger than the screen")
            << QRect(0, 0, 2500, 1400) << QRect(0, 0, 1920, 1040);
    }
    void a_remembered_place_comes_back_onto_a_screen() {
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        const QRect screen(0, 0, 1920, 1040);
        QCOMPARE(fit_on_screens(frame, {screen}, screen, {900, 600}), expected);
    }

    void a_window_on_a_second_screen_stays_there() {
        const QRect left(0, 0, 1920, 1040), right(1920, 0, 1366, 728);
        const QRect frame(2000, 50, 1116, 650);
        QCOMPARE(fit_on_screens(frame, {left, right}, left), frame);
        // The right one is smaller: no larger than it.
        QCOMPARE(fit_on_screens(QRect(2000, 50, 1600, 900), {left, right}, left),
                 QRect(1920, 0, 1366, 728));
        // The laptop at 125 % cannot hold the minimum: the screen wins.
        const QRect laptop(0, 0, 1093, 582);
        QCOMPARE(fit_on_screens(QRect(3000, 0, 1116, 739), {laptop}, laptop, {900, 600}).size(),
                 QSize(1093, 582));
    }
};

QTEST_GUILESS_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
